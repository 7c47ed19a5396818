#include "module_context.h"

#include <cstdlib>
#include <new>

std::mutex moduleMutex;

namespace {

// The idle time-out: the default, or a positive whole number of seconds
// from the test-only environment setting.
unsigned sessionTimeoutSeconds() {
    const char *value = std::getenv(kSessionTimeoutEnv);
    if (value == nullptr || *value == '\0') {
        return kSessionTimeoutSeconds;
    }
    char *end = nullptr;
    const unsigned long seconds = std::strtoul(value, &end, 10);
    if (*end != '\0' || seconds == 0 || seconds > 86400) {
        return kSessionTimeoutSeconds;
    }
    return static_cast<unsigned>(seconds);
}

}  // namespace

ModuleContext *newModuleContext() {
    auto context = std::unique_ptr<ModuleContext>(new (std::nothrow) ModuleContext);
    if (!context) {
        return nullptr;
    }
    context->devicePresent.reset(new (std::nothrow) std::atomic<int>(0));
    context->sessionManager = createSessionManager(sessionTimeoutSeconds(), kSessionTokenLength, kMaxSessions);
    if (!context->devicePresent) {
        return nullptr;
    }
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

void setYdrStatus(ModuleContext *context, int status) { context->ydrStatus.store(status); }

bool isDeviceAbsent(const ModuleContext *context) { return context->devicePresent->load() != 1; }
