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

// Stop request and end report of the device-event thread; the thread
// checks the request before every wait.
struct DeviceEventThreadControl {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
};

// Body of the device-event thread: waits for events and applies them
// until a stop is requested.
void deviceEventThread(ModuleContext *context, DeviceEventThreadControl *control);
