// The device-event thread: follows token insertion and removal and moves
// the module status accordingly.
#pragma once

#include <atomic>

#include "module_context.h"

// Device events as the token layer's wait reports them.
inline constexpr int kDeviceInserted = 1;
inline constexpr int kDeviceRemoved = 2;
inline constexpr int kDeviceOtherEvent = 3;

// The token connection failed (result: the token layer's code): status
// YdrError, device not present, with the status line and audit record.
void markConnectionFailed(ModuleContext *context, int result);

// Applies one device event of the reader `deviceName` (null: the event
// names none); the caller holds moduleMutex. An event of a reader other
// than the token in use leaves the module alone: a removal while a token is
// in use, and an insertion while the token in use is connected and working
// (status YdrInit or YdrWork).
int handleDeviceEvent(ModuleContext *context, int event, const char *deviceName = nullptr);

// What a token arrival does: forgets the sessions' handles of the connection
// before, connects the named token (null: "ES3000GM VCR 1"), runs the
// self-test (which logs in) and sets the status from its outcome, with the
// status lines and audit records of an arrival. The caller holds
// moduleMutex. 0 when the token was connected (whatever the self-test
// found), else the token layer's code of the failed connection.
int connectAndTestToken(ModuleContext *context, const char *deviceName);

// Ends the verified state of every session (roles back to none, the token
// layer's administrator flag cleared): after it, no role verified on one
// token is left for another.
void endVerifiedState(ModuleContext *context);

// connectAndTestToken for a token that becomes the one in use. Unless it is
// the token connected now, every verified state ends first, before the
// connection changes.
int connectTokenInUse(ModuleContext *context, const char *deviceName);

// Stop request and end report of the device-event thread; the thread
// checks the request before every wait.
struct DeviceEventThreadControl {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
};

// Body of the device-event thread: waits for events and applies them
// until a stop is requested.
void deviceEventThread(ModuleContext *context, DeviceEventThreadControl *control);
