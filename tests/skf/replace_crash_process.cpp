// The process side of the replace crash test (replace_crash_process.h).
#include <algorithm>
#include <cstdio>
#include <string>

#include "crash_rounds.h"
#include "replace_crash_content.h"
#include "replace_crash_process.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_file_replace.h"
#include "skf/skf_token_file.h"
#include "skf/skf_wrapper.h"

namespace replacecrash {

namespace {

using crashtest::DirectConnection;
using crashtest::LogFile;
using skf_internal::replacedCaCertificateFile;

// Copies the PIN into a string so that SKF_VerifyPIN gets a writable buffer. The retry count is
// discarded, and a null application handle answers false without calling the token.
bool verifyAdmin(HAPPLICATION app, const char *pin) {
    std::string adminPin = pin;
    ULONG retries = 0;
    return app != nullptr && SKF_VerifyPIN(app, ADMIN_TYPE, adminPin.data(), &retries) == SAR_OK;
}

// The "admin" line is printed last and then flushed, so an output that has it holds the whole
// description even if the process is killed right afterwards.
void describe(HAPPLICATION app) {
    skf_internal::TokenFileState target;
    if (skf_internal::readTokenFile(app, replacedCaCertificateFile().name, &target) != SAR_OK)
        std::printf("target unreadable\n");
    else if (!target.present)
        std::printf("target absent\n");
    else if (const auto n = replaceCrashStamp(target.content))
        std::printf("target %llu\n", *n);
    else
        std::printf("target garbage %zu bytes\n", target.content.size());
    skf_internal::TokenFileState copy;
    const std::string copyName = skf_internal::recoveryFileName(replacedCaCertificateFile());
    (void)skf_internal::readTokenFile(app, copyName.c_str(), &copy);
    std::printf("copy %s\n", copy.present ? "present" : "absent");
    std::string probe = "admin-probe";
    // A one-byte file that only the administrator may create. SAR_USER_NOT_LOGGED_IN proves the
    // recovery's login is gone; any other answer, success included, counts as kept.
    const ULONG created = SKF_CreateFile(app, probe.data(), 1, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT);
    std::printf("admin %s\n", created == SAR_USER_NOT_LOGGED_IN ? "cleared" : "kept");
    std::fflush(stdout);
}

int replaceUntilKilled(HAPPLICATION app, const char *pin, const char *logPath, unsigned long long first) {
    LogFile log(logPath);
    if (!log.ok() || !verifyAdmin(app, pin))
        return 3;
    for (unsigned long long n = first;; ++n) {
        const SkfBytes content = replaceCrashContent(n);
        if (!log.line("I " + std::to_string(n)))
            return 3;
        const int result =
            skf_internal::replaceTokenFile(app, replacedCaCertificateFile(), content.data(), content.size());
        if (!log.line("D " + std::to_string(n) + " " + std::to_string(result)))
            return 3;
    }
}

}  // namespace

int setUpToken(const char *device, const char *pin) {
    DirectConnection token(device);
    if (!verifyAdmin(token.app, pin))
        return 3;
    // The PIN is zero-padded to the fixed PIN file size.
    SkfBytes pinFile(kSkfPinFileSize, 0);
    std::copy(pin, pin + std::char_traits<char>::length(pin), pinFile.begin());
    const auto stored = skf_internal::writeNewTokenFile(token.app, kSkfAdminPinFile, pinFile.data(), kSkfPinFileSize,
                                                        SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT);
    const SkfBytes first = replaceCrashContent(0);
    // If storing the PIN file failed, the short-circuit skips the first replace.
    if (stored.failed != skf_internal::WriteStep::none ||
        skf_internal::replaceTokenFile(token.app, replacedCaCertificateFile(), first.data(), first.size()) != 0)
        return 3;
    return 0;
}

int recoverAndReplace(const char *device, const char *pin, const char *logPath, unsigned long long first,
                      bool throughConnect) {
    if (!throughConnect) {
        DirectConnection token(device);
        if (token.app == nullptr)
            return 3;
        // Flushed before the recovery starts, so a kill inside the recovery still leaves this line
        // in the output.
        std::printf("recovering\n");
        std::fflush(stdout);
        std::printf("recovery %d\n", skf_internal::recoverInterruptedReplaces(token.app, false));
        describe(token.app);
        return logPath != nullptr ? replaceUntilKilled(token.app, pin, logPath, first) : 0;
    }
    // Looks at the copy outside any connection, before skfConnectDev runs its own recovery and may
    // remove it.
    std::printf("before copy %s\n",
                crashtest::tokenFilePresent(device, skf_internal::recoveryFileName(replacedCaCertificateFile()))
                    ? "present"
                    : "absent");
    std::fflush(stdout);
    if (skfConnectDev(device) != kSkfOk)
        return 3;
    describe(skfHandlerSnapshot().hApp);
    return replaceUntilKilled(skfHandlerSnapshot().hApp, pin, logPath, first);
}

}  // namespace replacecrash
