#include "bus_request.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "audit_log.h"

namespace {

struct CredsUnref {
    void operator()(sd_bus_creds *creds) const noexcept { sd_bus_creds_unref(creds); }
};
using CredsPtr = std::unique_ptr<sd_bus_creds, CredsUnref>;

}  // namespace

int getSenderPid(sd_bus_message *call) {
    sd_bus_creds *raw = nullptr;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID, &raw) < 0) {
        return 0;
    }
    CredsPtr creds(raw);
    pid_t pid = 0;
    if (sd_bus_creds_get_pid(creds.get(), &pid) < 0) {
        return 0;
    }
    return static_cast<int>(pid);
}

int checkSessionPid(ModuleContext *context, int sid, int pid) {
    if (context->sessionManager == nullptr) {
        return 1;
    }
    const auto session = findSession(context->sessionManager, sid);
    if (!session) {
        return 3;
    }
    if (session->pid == pid) {
        ydr_audit(kAuditAuth, "session pid check pass\n");
        return 0;
    }
    ydr_audit(kAuditAuth, "session pid check fail\n");
    return 1;
}

int replyErrorCode(sd_bus_message *call, int code) { return sd_bus_reply_method_errnof(call, code, "%d", code); }

int replyParseFailure(sd_bus_message *call, int readResult) {
    std::printf("fail to parse parameters: %s\n", std::strerror(-readResult));
    return replyErrorCode(call, kBusBadParameters);
}

bool refuseBelowStatus(sd_bus_message *call, const ModuleContext *context, int minimum, int code, int *replyResult) {
    const int status = getYdrStatus(context);
    if (status >= minimum) {
        return false;
    }
    ydr_auditf(kAuditAuth, "ydr unavailable, status:%d\n", status);
    *replyResult = replyErrorCode(call, code);
    return true;
}
