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

// Applies one device event; the caller holds moduleMutex.
int handleDeviceEvent(ModuleContext *context, int event);

// What a token arrival does: forgets the sessions' handles of the connection
// before, connects the named token (null: "ES3000GM VCR 1"), runs the
// self-test (which logs in) and sets the status from its outcome, with the
// status lines and audit records of an arrival. The caller holds
// moduleMutex. 0 when the token was connected (whatever the self-test
// found), else the token layer's code of the failed connection.
int connectAndTestToken(ModuleContext *context, const char *deviceName);

// Stop request and end report of the device-event thread; the thread
// checks the request before every wait.
struct DeviceEventThreadControl {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
};

// Body of the device-event thread: waits for events and applies them
// until a stop is requested.
void deviceEventThread(ModuleContext *context, DeviceEventThreadControl *control);
