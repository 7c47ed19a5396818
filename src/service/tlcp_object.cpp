// The TLCP object: open a TLCP client channel to a server, with its two
// named pipes, and close it again.
#include <cstdio>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"

// The audit texts keep "tlpc" and "seccess" as written: log readers match
// them as they are.

namespace {

// Checks the session first (its id, the module status, ownership and role), so a refused session
// returns before host and port are read. The session key handle of that session then goes to
// openTlcpChannel.
int tlcpCreate(BusRequest &request) {
    uint32_t sid = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();
    const char *host = nullptr;
    uint32_t port = 0;
    if (!request.read("s", &host) || !request.read("u", &port))
        return request.result();

    const HANDLE sessionKey = getSessionKeyHandle(request.sessions(), static_cast<int>(sid));
    // The pipes belong to the caller.
    uid_t caller = 0;
    int tlcpid = 0;
    char sendPipeName[kTlcpPipeNameSize] = {};
    char recvPipeName[kTlcpPipeNameSize] = {};
    // When the caller's uid cannot be had, the channel is not opened and the failure text reports
    // -1.
    const int opened = getSenderUid(request.call(), &caller) == 0
                           ? openTlcpChannel(host, port, &tlcpid, sessionKey, sendPipeName, recvPipeName, caller)
                           : -1;
    if (opened != 0)
        return request.failf(kBusTokenFailure, kAuditTlcp, "tlpc create failed(%d)\n", opened);

    char audit[kAuditMessageBufferSize];
    std::snprintf(audit, sizeof audit, "create tlpc seccess, tlcp id:%d\n", tlcpid);
    // The reply carries the channel id and both pipe names, in the order of the "uss" out
    // signature.
    return request.reply({kAuditTlcp, audit}, "uss", static_cast<uint32_t>(tlcpid), sendPipeName, recvPipeName);
}

// Runs the same session checks as Create, then reads the channel id, closes that channel, and
// replies with an empty body and a success audit line naming the id.
int tlcpClose(BusRequest &request) {
    uint32_t sid = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();
    uint32_t tlcpid = 0;
    if (!request.read("u", &tlcpid))
        return request.result();
    closeTlcpChannel(static_cast<int>(tlcpid));
    char audit[kAuditMessageBufferSize];
    std::snprintf(audit, sizeof audit, "close tlpc seccess, tlcp id:%d\n", static_cast<int>(tlcpid));
    return request.reply({kAuditTlcp, audit}, "");
}

constexpr bool kSession = true;

// Both members need kNeedsWork and a user role and take a session id first; Create reads "usu" as
// session, host and port.
const BusMethod kMethods[] = {
    {"Create", "usu", "uss", tlcpCreate, kNeedsWork, RoleRule::User, nullptr, kSession},
    {"Close", "uu", "", tlcpClose, kNeedsWork, RoleRule::User, nullptr, kSession},
};

}  // namespace

const BusObjectEntry kTlcpObject{"/org/zantor/Corvane1/TLCP", "org.zantor.Corvane1.TLCP", kMethods};
