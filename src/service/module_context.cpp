/*
 * Creates and frees the one ModuleContext and wraps its status and device-present flag in small
 * accessors; setYdrStatus also ends the user-PIN unblock hold, so every status change clears it.
 */
#include "module_context.h"

#include <new>

#include "seconds_override.h"

std::mutex moduleMutex;

ModuleContext *newModuleContext() {
    // On each early null return, unique_ptr deletes the partly built context.
    auto context = std::unique_ptr<ModuleContext>(new (std::nothrow) ModuleContext);
    if (!context) {
        return nullptr;
    }
    context->devicePresent.reset(new (std::nothrow) std::atomic<int>(0));
    if (!context->devicePresent) {
        return nullptr;
    }
    // kSessionTimeoutEnv may override the 90-second default.
    const unsigned timeoutSeconds = secondsOverride(kSessionTimeoutEnv, kSessionTimeoutSeconds);
    context->sessionManager = createSessionManager(timeoutSeconds, kSessionTokenLength, kMaxSessions);
    context->ydrStatus.store(YdrError);
    return context.release();
}

void freeModuleContext(ModuleContext *context) {
    if (context == nullptr) {
        return;
    }
    destroySessionManager(context->sessionManager);
    delete context;
}

int getYdrStatus(const ModuleContext *context) { return context->ydrStatus.load(); }

void setYdrStatus(ModuleContext *context, int status) {
    context->ydrStatus.store(status);
    context->userPinBlocked.store(false);
}

// Any value but 1 counts as absent, including the starting 0.
bool isDeviceAbsent(const ModuleContext *context) { return context->devicePresent->load() != 1; }
