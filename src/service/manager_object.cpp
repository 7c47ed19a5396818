// The Manager object: initialise or reset the token, change a PIN, unblock
// the user PIN, and set the session idle time-out, all for an administrator
// session. PINs arrive encrypted under the session's session key; a key
// made on a token connection that has ended is taken for none (it never
// reaches the token), and the PINs are decrypted with the token held on the
// connection the key was made on.
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_record_forms.h"
#include "bus_request.h"
#include "device_events.h"
#include "pin_cipher.h"
#include "skf/skf_wrapper.h"
#include "user_pin_hold.h"

namespace {

constexpr bool kSession = true;
// Error number whose description the parse line carries when an explicit
// length runs past its array.
constexpr int kLengthAboveArray = 4098;
// Longest PIN cipher Initialize takes.
constexpr uint32_t kMaxInitializeCipherLength = 256;

// A PIN cipher argument: the array and its explicit length, which says how
// many of the array's bytes are the cipher.
struct PinCipher {
    BusBytes bytes;
    uint32_t length = 0;
};

// A length above its array: the parse line with the description of 4098,
// and 4097.
bool requireWithinArray(BusRequest &request, const PinCipher &cipher) {
    return cipher.length <= cipher.bytes.size() || request.refuseArguments(kLengthAboveArray);
}

// Reads "ay" then "u", and checks the length at once.
bool readPinCipher(BusRequest &request, PinCipher *cipher) {
    return request.checkRead(readBusBytes(request.call(), &cipher->bytes)) && request.read("u", &cipher->length) &&
           requireWithinArray(request, *cipher);
}

// Reads "ay", "ay", "uu", then checks both lengths.
bool readPinCipherPair(BusRequest &request, PinCipher *first, PinCipher *second) {
    return request.checkRead(readBusBytes(request.call(), &first->bytes)) &&
           request.checkRead(readBusBytes(request.call(), &second->bytes)) &&
           request.read("uu", &first->length, &second->length) && requireWithinArray(request, *first) &&
           requireWithinArray(request, *second);
}

// Initialize's PIN ciphers: current administrator PIN, new administrator
// PIN, new user PIN.
using InitializeCiphers = PinCipher[3];
using InitializePins = PinBuffer[3];

// The three PINs out of the session's key, with the token held on the
// connection the key was made on. The first failure prints its line and
// answers 1.
bool decryptInitializePins(BusRequest &request, const InitializeCiphers &ciphers, InitializePins &pins) {
    const SkfConnectionHandle sessionKey = request.sessionKey();
    int decrypted = 0;
    {
        const SkfConnectionLock connection;
        for (int i = 0; i < 3 && decrypted == 0; ++i)
            decrypted = decryptPin(connection.usable(sessionKey), ciphers[i].bytes.data(), ciphers[i].length, &pins[i]);
    }
    if (decrypted == 0)
        return true;
    std::fprintf(stderr, "pin decrypt failed: %d\n", decrypted);
    request.fail(kBusTokenFailure);
    return false;
}

// Provisions the token in use (initializeSKFDevice), which ends connected
// to the default token: when that is another one, no role verified on the
// token before is kept for it. The caller holds moduleMutex.
int provisionTokenInUse(ModuleContext *context, const InitializePins &pins, int reset) {
    const std::optional<std::string> tokenBefore = skfConnectedDeviceName();
    const int r = initializeSKFDevice(pins[0].text(), pins[2].text(), pins[1].text(), reset, 0);
    if (skfConnectedDeviceName() != tokenBefore) {
        endVerifiedState(context);
        endRolesBefore(context->sessionManager, skfConnectionNow());
    }
    // Both PINs were just set or logged in with by the administrator.
    if (r == 0)
        context->pinTries.restoredAll();
    return r;
}

int initialize(BusRequest &request) {
    uint32_t sid = 0;
    int reset = 0;
    InitializeCiphers ciphers;
    if (!request.requireStatus() || !request.read("ub", &sid, &reset) || !readPinCipher(request, &ciphers[0]) ||
        !readPinCipher(request, &ciphers[1]) || !readPinCipher(request, &ciphers[2]))
        return request.result();
    for (const PinCipher &cipher : ciphers) {
        if (cipher.length > kMaxInitializeCipherLength) {
            std::fprintf(stderr, "cipher pin too long");
            return request.fail(kBusBadParameters, {kAuditSsp, "cipher pin too long, corvane initialize failed\n"});
        }
    }
    InitializePins pins;
    if (!request.requireKnownSession(sid) || !request.requireOwnSession(sid) || !request.requireRole(sid) ||
        !decryptInitializePins(request, ciphers, pins))
        return request.result();

    // Provisioning ends on a new token connection: it runs under
    // moduleMutex, as device events, token switches and self-tests do, so
    // that none of them has token handles on the way meanwhile. The
    // session's hold goes first (SessionHold's rule). What had the mutex
    // before (a removal, a switch) may have ended the session's role.
    request.releaseSession();
    const std::lock_guard guard(moduleMutex);
    if (!request.requireRole(sid))
        return request.result();
    const int r = provisionTokenInUse(request.context(), pins, reset);
    if (r != 0)
        return request.failf(r, kAuditInfo, "corvane initialize failed(%d)\n", r);
    if (reset) {
        setYdrStatus(request.context(), YdrInit);
        return request.reply({kAuditState, "ydr reset finish, ydr state: YdrInit(2).\n"}, "");
    }
    setYdrStatus(request.context(), YdrWork);
    return request.reply({kAuditState, "ydr initialize finish, ydr state: YdrWork(3).\n"}, "");
}

int changePin(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t pinType = 0;
    PinCipher oldCipher;
    PinCipher newCipher;
    if (!request.read("uu", &sid, &pinType) || !request.requireStatus() || !request.requireKnownSession(sid) ||
        !request.requireOwnSession(sid) || !request.requireRole(sid) ||
        !readPinCipherPair(request, &oldCipher, &newCipher))
        return request.result();

    const SkfConnectionHandle sessionKey = request.sessionKey();
    ULONG retries = 0;
    int result = 0;
    {
        const SkfConnectionLock connection;
        result =
            changePinByCipher(connection.usable(sessionKey), pinType, oldCipher.bytes.data(), newCipher.bytes.data(),
                              oldCipher.length, newCipher.length, &retries, request.context()->pinTries);
    }
    if (result == 0)
        ydr_audit(kAuditPin, "change PIN success.\n");
    else
        ydr_auditf(kAuditPin, "change PIN failed(%d)\n", result);
    return request.reply({}, "uu", static_cast<uint32_t>(retries), static_cast<uint32_t>(result));
}

// Retry count changes are not offered.
int changeRetryCount(BusRequest &request) { return request.fail(kBusNoSuchSession); }

int unlockUser(BusRequest &request) {
    uint32_t sid = 0;
    PinCipher adminCipher;
    PinCipher userCipher;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireKnownSession(sid) ||
        !request.requireOwnSession(sid) || !request.requireRole(sid) ||
        !readPinCipherPair(request, &adminCipher, &userCipher))
        return request.result();

    const SkfConnectionHandle sessionKey = request.sessionKey();
    ULONG retries = 0;
    int result = 0;
    {
        const SkfConnectionLock connection;
        result = unlockUserByCipher(connection.usable(sessionKey), adminCipher.bytes.data(), userCipher.bytes.data(),
                                    adminCipher.length, userCipher.length, &retries, request.context()->pinTries);
    }
    if (result == 0) {
        ydr_audit(kAuditPin, "modify PIN success\n");
        // A module held for this unblock tests the token again once the
        // call is answered, and comes back to work when its login succeeds.
        if (isHeldForUserPinUnblock(request.context()))
            request.context()->selfTestRequested.store(true);
    } else {
        ydr_auditf(kAuditPin, "modify PIN fail(%d)\n", result);
    }
    return request.reply({}, "uu", static_cast<uint32_t>(retries), static_cast<uint32_t>(result));
}

int changeSessionTimeout(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t seconds = 0;
    // The caller's timer is re-armed only once the new length is set.
    if (!request.read("uu", &sid, &seconds) || !request.requireStatus() || !request.requireKnownSession(sid) ||
        !request.requireOwnSession(sid, false) || !request.requireRole(sid))
        return request.result();
    request.sessions()->timeoutSeconds = seconds;
    if (refreshSessionTimeout(request.sessions(), static_cast<int>(sid)) != 0)
        return request.fail(kBusTokenFailure);
    char text[kAuditMessageBufferSize];
    std::snprintf(text, sizeof text, "reset session timeout success, timeout:%d\n", static_cast<int>(seconds));
    return request.reply({kAuditSession, text}, "");
}

const BusMethod kMethods[] = {
    {"Initialize", "ubayuayuayu", "", initialize, kNotDuringSelfTest, RoleRule::Admin,
     "current role has no permission to initialize\n", kSession},
    {"ChangePIN", "uuayayuu", "uu", changePin, kNeedsWork, RoleRule::Admin,
     "current role has no permission to change PIN\n", kSession},
    {"ChangeRetryCount", "uuu", "", changeRetryCount},
    {"UnlockUser", "uayayuu", "uu", unlockUser, kNeedsWorkOrUserPinHold, RoleRule::Admin,
     "current role has no permission to unlock user\n", kSession},
    {"ChangeSessionTimeout", "uu", "", changeSessionTimeout, kNeedsWork, RoleRule::Admin,
     "current role has no permission to set default session timeout\n", kSession},
};

}  // namespace

const BusObjectEntry kManagerObject{"/org/zantor/Corvane1/Manager", "org.zantor.Corvane1.Manager", kMethods};
