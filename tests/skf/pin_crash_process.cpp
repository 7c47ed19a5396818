// The process side of the PIN change crash test (pin_crash_process.h).
#include "pin_crash_process.h"

#include <cstdio>
#include <string>

#include "crash_rounds.h"
#include "selftest/result_codes.h"
#include "selftest/self_test.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_pin_change.h"
#include "skf/skf_pin_file.h"
#include "skf/skf_wrapper.h"

namespace pincrash {

namespace {

using crashtest::DirectConnection;
using crashtest::LogFile;

// The PIN is copied because SKF_VerifyPIN takes a mutable buffer; the retry count it reports is
// discarded.
bool verify(HAPPLICATION app, int pinType, const std::string &pin) {
    std::string text = pin;
    ULONG retries = 0;
    return SKF_VerifyPIN(app, static_cast<ULONG>(pinType), text.data(), &retries) == SAR_OK;
}

// The stored PIN, or "absent" / "garbage" for a PIN file that is not one.
std::string storedPin(HAPPLICATION app, int pinType) {
    // Besides "absent" and "garbage", a read failure gives "unreadable"; a non-empty text counts
    // only when pinFileHolds confirms it for this PIN type.
    skf_internal::TokenFileState file;
    if (skf_internal::readTokenFile(app, skf_internal::pinFileOf(pinType).name, &file) != SAR_OK)
        return "unreadable";
    if (!file.present)
        return "absent";
    const std::string pin = skfStoredPinText(file.content);
    return !pin.empty() && skf_internal::pinFileHolds(file, pinType, pin) ? pin : "garbage";
}

// Prints the token's state as key-value lines for valueOf. Creating a file that needs the
// administrator account is the probe: SAR_USER_NOT_LOGGED_IN means the administrator login is
// gone, and any other result counts as kept. For each PIN it prints remaining tries, whether its
// record file exists, the stored PIN, and whether that PIN verifies. The flush matters because the
// child ends through _exit.
void describe(HAPPLICATION app) {
    std::string probe = "admin-probe";
    const ULONG created = SKF_CreateFile(app, probe.data(), 1, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT);
    std::printf("admin %s\n", created == SAR_USER_NOT_LOGGED_IN ? "cleared" : "kept");
    for (const int pinType : {USER_TYPE, ADMIN_TYPE}) {
        const char *label = pinType == USER_TYPE ? "user" : "admin";
        ULONG maxRetries = 0;
        ULONG remaining = 0;
        BOOL isDefault = FALSE;
        (void)SKF_GetPINInfo(app, static_cast<ULONG>(pinType), &maxRetries, &remaining, &isDefault);
        std::printf("%s tries %u\n", label, static_cast<unsigned>(remaining));
        FILEATTRIBUTE info{};
        std::string record = skf_internal::pinRecordName(pinType);
        std::printf("%s record %s\n", label,
                    SKF_GetFileInfo(app, record.data(), &info) == SAR_OK ? "present" : "absent");
        const std::string pin = storedPin(app, pinType);
        std::printf("%s stored %s\n", label, pin.c_str());
        std::printf("%s verifies %s\n", label, verify(app, pinType, pin) ? "yes" : "no");
    }
    std::fflush(stdout);
}

int changeUntilKilled(HAPPLICATION app, int pinType, const char *logPath, unsigned long long first) {
    LogFile log(logPath);
    std::string current = storedPin(app, pinType);
    const std::string adminPin = storedPin(app, ADMIN_TYPE);
    if (!log.ok())
        return 3;
    for (unsigned long long n = first;; ++n) {
        const std::string next = pinOfChange(static_cast<long long>(n));
        if (!log.line("I " + std::to_string(n)))
            return 3;
        const int result = pinType == USER_TYPE && n % 2 == 1
                               ? skf_internal::unblockUserPinOnToken(app, adminPin.c_str(), next.c_str(), nullptr)
                               : skf_internal::changePinOnToken(app, pinType, current.c_str(), next.c_str(), nullptr);
        if (!log.line("D " + std::to_string(n) + " " + std::to_string(result)))
            return 3;
        if (result == 0)
            current = next;
    }
}

bool recordPresent(const char *device) {
    return crashtest::tokenFilePresent(device, skf_internal::pinRecordName(USER_TYPE)) ||
           crashtest::tokenFilePresent(device, skf_internal::pinRecordName(ADMIN_TYPE));
}

}  // namespace

// Always eight digits: n = 5 gives "10000005", and n = 90000000 wraps back to "10000000".
std::string pinOfChange(long long n) { return std::to_string(10000000 + n % 90000000); }

// Verifies both factory PINs, writes their PIN files, generates an SM2 key pair in the user
// container, then clears the secure state so no login outlasts the setup; any failure returns 3.
int setUpToken(const char *device) {
    DirectConnection token(device);
    if (token.app == nullptr || !verify(token.app, ADMIN_TYPE, kFactoryAdminPin) ||
        !verify(token.app, USER_TYPE, kFactoryUserPin) ||
        !skf_internal::writePinFile(token.app, ADMIN_TYPE, kFactoryAdminPin) ||
        !skf_internal::writePinFile(token.app, USER_TYPE, kFactoryUserPin))
        return 3;
    std::string container = kSkfUserContainerName;
    HCONTAINER user = nullptr;
    ECCPUBLICKEYBLOB key{};
    if (SKF_OpenContainer(token.app, container.data(), &user) != SAR_OK ||
        SKF_GenECCKeyPair(user, SGD_SM2_1, &key) != SAR_OK)
        return 3;
    return SKF_ClearSecureState(token.app) == SAR_OK ? 0 : 3;
}

int recoverAndChange(const char *device, int pinType, const char *logPath, unsigned long long first,
                     bool throughConnect) {
    // The direct path runs recovery by hand and announces "recovering" first, which lets KillTimer
    // aim a kill inside it.
    if (!throughConnect) {
        DirectConnection token(device);
        if (token.app == nullptr)
            return 3;
        std::printf("recovering\n");
        std::fflush(stdout);
        {
            skf_internal::StoredPinLogin login(token.app, false);
            const int recovered = skf_internal::recoverInterruptedReplaces(token.app, login);
            skf_internal::restoreAdministratorTries(token.app, login);
            std::printf("recovery %d\n", recovered);
        }
        describe(token.app);
        // Without a log path the child only recovers and describes, then exits with 0.
        return logPath != nullptr ? changeUntilKilled(token.app, pinType, logPath, first) : 0;
    }
    // On the connect path, record presence is reported before skfConnectDev, since connecting can
    // change it.
    std::printf("before record %s\n", recordPresent(device) ? "present" : "absent");
    std::fflush(stdout);
    if (skfConnectDev(device) != kSkfOk)
        return 3;
    describe(skfHandlerSnapshot().hApp);
    // What the PINs decide is its login; a sound generator also fails both
    // poker samples about once in 10,000 runs, which says nothing here, so
    // such a run is repeated once.
    int tested = selfTest();
    // Only kPokerTestFailed earns a second run; any other result is printed as it came.
    if (tested == kPokerTestFailed)
        tested = selfTest();
    std::printf("selftest %d\n", tested);
    std::fflush(stdout);
    return logPath != nullptr ? changeUntilKilled(skfHandlerSnapshot().hApp, pinType, logPath, first) : 0;
}

}  // namespace pincrash
