// The daemon's one module record, handed to every bus handler, the
// device-event thread and the periodic self-test.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "pin_try_guard.h"
#include "session_manager.h"
#include "ydr_status.h"

struct ModuleContext {
    // 1 while an initialised token that passed the self-test is connected.
    std::unique_ptr<std::atomic<int>> devicePresent;
    SessionManager *sessionManager = nullptr;
    std::atomic<int> ydrStatus{YdrError};
    // Set by a bus method whose poker or conformance test failed: the
    // module's self-test is to run once that call has been answered.
    std::atomic<bool> selfTestRequested{false};
    // What the bus may still spend of each PIN's tries.
    PinTryGuard pinTries;
    // Set while the module is held at YdrInit because the self-test could
    // not log in with the stored user PIN (locked, or refused): the
    // administrator may unblock it there (UnlockUser).
    std::atomic<bool> userPinBlocked{false};
};

// Session defaults of the module.
inline constexpr unsigned kSessionTimeoutSeconds = 90;
inline constexpr unsigned kSessionTokenLength = 8;
inline constexpr int kMaxSessions = 1;
// Test-only override of the session idle time-out, read once at start-up.
inline constexpr const char *kSessionTimeoutEnv = "QIV_CORVANE_SESSION_TIMEOUT";

// Serialises what connects the token anew (device events, token switches,
// Initialize's provisioning) with one another and with the module's
// self-tests, so that none of them meets another's token handles.
extern std::mutex moduleMutex;

// A new context (status YdrError, no device) with its session manager (none
// when the manager cannot be made), or null when memory runs out.
ModuleContext *newModuleContext();
void freeModuleContext(ModuleContext *context);

int getYdrStatus(const ModuleContext *context);
// Sets the status; the hold for a user-PIN unblock ends with it.
void setYdrStatus(ModuleContext *context, int status);
// True unless the token is marked present.
bool isDeviceAbsent(const ModuleContext *context);
