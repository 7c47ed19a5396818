// The Session object: open and close sessions, and verify a PIN by challenge
// and response over the session token.
#include <cstdio>
#include <vector>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "pin_challenge.h"
#include "skf/skf_result.h"

namespace {

int roleForPinType(uint32_t pinType) {
    switch (pinType) {
    case 0:
        return RoleAdmin;
    case 1:
        return RoleUser;
    default:
        return RoleNone;
    }
}

int openMethod(BusRequest &request) {
    if (!request.requireStatus())
        return request.result();
    // Bound to the identity that the session's later calls are checked
    // against.
    const ProcessIdentity &owner = request.sender();
    if (owner.pid == 0)
        return request.fail(kBusTokenFailure);
    std::vector<uint8_t> token;
    const int sid = openSession(request.sessions(), &token, owner);
    if (sid < 0 || token.empty()) {
        std::printf("open session fail: %d\n", sid);
        return request.fail(kBusTokenFailure);
    }
    return request.replyWith({}, [&](sd_bus_message *reply) {
        const int r = sd_bus_message_append(reply, "u", static_cast<uint32_t>(sid));
        return r < 0 ? r : sd_bus_message_append_array(reply, 'y', token.data(), token.size());
    });
}

int closeMethod(BusRequest &request) {
    uint32_t sid = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid, false))
        return request.result();
    // Its handles are closed with it, before the reply.
    request.releaseSession();
    closeSession(request.sessions(), static_cast<int>(sid));
    return request.reply({}, "");
}

int sessionVerifyPin(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t pinType = 0;
    const char *digestText = nullptr;
    if (!request.read("uus", &sid, &pinType, &digestText) || !request.requireStatus() ||
        !request.requireOwnSession(sid) || !request.requireKnownSession(sid))
        return request.result();

    const int role = roleForPinType(pinType);
    // A token switch while the PIN is checked ends every verified state,
    // this one's too: the PIN was checked against the token in use before.
    // So does another token coming into use after the check: the role is
    // bound to the connection the PIN was checked on.
    const uint64_t roleEpoch = sessionRoleEpoch(request.sessions());
    ULONG retries = 0;
    SkfConnectionId checkedOn = kNoSkfConnection;
    const int verified = verifyPinDigest(pinType, request.session().token, digestText, &retries,
                                         request.context()->pinTries, &checkedOn);
    if (verified != 0) {
        ydr_auditf(kAuditPin, "verify PIN fail, role type: %d, retry num:%d\n", role, static_cast<int>(retries));
    } else {
        ydr_auditf(kAuditPin, "verify PIN success, role type: %d, retry num:%d\n", role, static_cast<int>(retries));
        if (setSessionRoleSince(request.sessions(), static_cast<int>(sid), role, roleEpoch, checkedOn) != 0)
            std::fprintf(stderr, "%s set session role failed\n", "sessionVerifyPin");
    }
    return request.reply({}, "uu", static_cast<uint32_t>(retries),
                         static_cast<uint32_t>(verified == 0 ? 0 : kSkfPinRefused));
}

const BusMethod kMethods[] = {
    {"Open", "", "uay", openMethod, kNeedsInit},
    {"Close", "u", "", closeMethod, kNeedsInit, RoleRule::Any, nullptr, true},
    {"VerifyPIN", "uus", "uu", sessionVerifyPin, kNeedsInit, RoleRule::Any, nullptr, true},
};

}  // namespace

const BusObjectEntry kSessionObject{"/org/zantor/Corvane1/Session", "org.zantor.Corvane1.Session", kMethods};
