// Methods of the Session object: open and close sessions, and verify a PIN
// by challenge and response over the session token.
#include "session_methods.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "skf/skf_wrapper.h"

namespace {

// Closes a token hash handle when it goes out of scope.
class HashHandle {
public:
    HashHandle() = default;
    HashHandle(const HashHandle &) = delete;
    HashHandle &operator=(const HashHandle &) = delete;
    // A handle that is still null is never closed. Once skfSM3Init has stored a handle, every
    // return from verifyPinDigest's inner block closes it.
    ~HashHandle() {
        if (handle_ != nullptr) {
            skfCloseHandle(handle_);
        }
    }
    // skfSM3Init writes the new hash handle straight into the member through this address.
    HANDLE *out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// The role is used for the audit lines and, after a successful check, for setSessionRole. A type
// above 1 gives RoleNone, and verifyPinDigest passes such a type to the token as -1.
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

int openMethod(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    // A pid of 0 means the sender could not be identified, so no session is opened for it.
    const int pid = getSenderPid(call);
    if (pid == 0) {
        return replyErrorCode(call, kBusTokenFailure);
    }
    std::vector<uint8_t> token;
    const int sid = openSession(context->sessionManager, &token, pid);
    // A failed open and an empty token both get the same kBusTokenFailure reply.
    if (sid < 0 || token.empty()) {
        std::printf("open session fail: %d\n", sid);
        return replyErrorCode(call, kBusTokenFailure);
    }
    sd_bus_message *raw = nullptr;
    // The reply carries the session id as "u" and then the token as a byte array. If building or
    // sending it fails, the negative sd-bus code is returned.
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    BusMessagePtr reply(raw);
    r = sd_bus_message_append(reply.get(), "u", static_cast<uint32_t>(sid));
    if (r >= 0) {
        r = sd_bus_message_append_array(reply.get(), 'y', token.data(), token.size());
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int closeMethod(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    uint32_t sid = 0;
    // The arguments are parsed before the status check, so a malformed call gets a parse failure
    // even before init.
    const int r = sd_bus_message_read(call, "u", &sid);
    if (r < 0) {
        return replyParseFailure(call, r);
    }
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    // Only the process that opened the session may close it. The unsigned id is passed on as an
    // int.
    if (checkSessionPid(context, static_cast<int>(sid), getSenderPid(call)) != 0) {
        return replyErrorCode(call, kBusCallerRefused);
    }
    closeSession(context->sessionManager, static_cast<int>(sid));
    return sd_bus_reply_method_return(call, "");
}

int sessionVerifyPin(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    uint32_t sid = 0;
    uint32_t pinType = 0;
    const char *digestText = nullptr;
    const int r = sd_bus_message_read(call, "uus", &sid, &pinType, &digestText);
    if (r < 0) {
        return replyParseFailure(call, r);
    }
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    const int sessionId = static_cast<int>(sid);
    if (checkSessionPid(context, sessionId, getSenderPid(call)) != 0) {
        return replyErrorCode(call, kBusCallerRefused);
    }
    // The session can still end on another thread between here and the lookup. In that case
    // kBusNoSuchSession is the answer. The snapshot's token is a copy, so it stays valid through
    // the token calls.
    refreshSessionTimeout(context->sessionManager, sessionId);
    const auto session = findSession(context->sessionManager, sessionId);
    if (!session) {
        return replyErrorCode(call, kBusNoSuchSession);
    }

    const int role = roleForPinType(pinType);
    ULONG retries = 0;
    // The reply folds every failure into kSkfPinRefused. retries stays 0 when verifyPinDigest
    // failed before presenting a PIN.
    const int verified = verifyPinDigest(pinType, session->token, digestText, &retries);
    if (verified != 0) {
        ydr_auditf(kAuditPin, "verify PIN fail, role type: %d, retry num:%d\n", role, static_cast<int>(retries));
    } else {
        ydr_auditf(kAuditPin, "verify PIN success, role type: %d, retry num:%d\n", role, static_cast<int>(retries));
        // A failure to set the role is only logged. The reply still reports the PIN as verified.
        if (setSessionRole(context->sessionManager, sessionId, role) != 0) {
            std::fprintf(stderr, "%s set session role failed\n", "sessionVerifyPin");
        }
    }
    return sd_bus_reply_method_return(call, "uu", static_cast<uint32_t>(retries),
                                      static_cast<uint32_t>(verified == 0 ? 0 : kSkfPinRefused));
}

}  // namespace

// Each byte gives its high nibble and then its low nibble, so 0xA7 becomes "a7". A length of 0
// gives an empty string.
std::string pinDigestText(const uint8_t *digest, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

// The expected digest is SM3 over the session token followed by the stored PIN text, hashed in the
// token. It is compared with the caller's text, and then a PIN is presented either way so the
// token counts the attempt.
int verifyPinDigest(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const char *digestText,
                    ULONG *retries) {
    // Types beyond int range are refused by the token layer as bad types.
    const int type = pinType > 1 ? -1 : static_cast<int>(pinType);
    SkfBytes pinFile;
    // Returning here presents no PIN, so *retries is left as the caller set it.
    if (skfReadPINFile(type, &pinFile) != 0) {
        return 1;
    }
    const std::string storedPin = skfStoredPinText(pinFile);

    std::vector<uint8_t> input(sessionToken);
    input.insert(input.end(), storedPin.begin(), storedPin.end());

    SkfBytes digest;
    {
        HashHandle hash;
        if (skfSM3Init(nullptr, nullptr, 0, hash.out()) != 0 ||
            skfSM3Update(hash.get(), input.data(), static_cast<ULONG>(input.size())) != 0 ||
            skfSM3Final(hash.get(), &digest) != 0 || digest.empty()) {
            return 1;
        }
    }
    const std::string computed = pinDigestText(digest.data(), digest.size());

    int result = 0;
    // A null digestText counts as a mismatch. The comparison is exact, so upper-case hex never
    // matches.
    if (digestText != nullptr && computed == digestText) {
        result = skfVerifyPIN(type, storedPin.c_str(), retries);
    } else {
        // The token's answer is ignored here. Only *retries is taken from it, and the result is
        // kSkfPinRefused regardless.
        skfVerifyPIN(type, kMismatchPin, retries);
        result = kSkfPinRefused;
    }
    if (result != 0) {
        std::printf("Retry count is: %d \n", static_cast<int>(*retries));
    }
    return result;
}

// All three methods are callable by unprivileged peers. The handlers themselves restrict Close and
// VerifyPIN to the session's owner.
const sd_bus_vtable sessionObjectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Open", "", "uay", openMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Close", "u", "", closeMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("VerifyPIN", "uus", "uu", sessionVerifyPin, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
