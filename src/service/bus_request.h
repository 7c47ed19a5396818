// Checks and replies shared by the bus method handlers.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

#include "module_context.h"

struct BusMessageUnref {
    void operator()(sd_bus_message *message) const noexcept { sd_bus_message_unref(message); }
};
// A reply under construction, released when it goes out of scope.
using BusMessagePtr = std::unique_ptr<sd_bus_message, BusMessageUnref>;

// Process id of the caller from the bus's sender credentials; 0 when it
// cannot be had.
int getSenderPid(sd_bus_message *call);

// 0 the session exists and was opened by pid; 1 no session table, or the
// session belongs to another process; 3 unknown session.
int checkSessionPid(ModuleContext *context, int sid, int pid);

// Errno-style error reply carrying the code as errno and as "%d" text.
int replyErrorCode(sd_bus_message *call, int code);

// The arguments could not be read (readResult is the negative read
// result): "fail to parse parameters: <description>" and reply 4097.
int replyParseFailure(sd_bus_message *call, int readResult);

// True when the status is below `minimum`; then audits the refusal and
// sends the error reply `code` (its result in *replyResult).
bool refuseBelowStatus(sd_bus_message *call, const ModuleContext *context, int minimum, int code, int *replyResult);
