// Changing a PIN and unblocking the user PIN. Either one rewrites the PIN
// file, so that the token's PIN and its stored copy agree once it returns,
// whether it succeeded or failed, and after a crash at any step: before the
// token's PIN is touched the change is recorded on the token with the PINs
// it involves (skf_pin_record.h), the PIN file is written and read back
// after the token took the new PIN, and the record goes last. A failure
// after the token took the new PIN puts the PIN file's previous content
// back first and then the token's PIN, so that a PIN file holding the new
// PIN always means a token holding it too.
#include <cstdio>
#include <string>

#include "crypto/wipe.h"
#include "skf/skf_pin.h"
#include "skf/skf_pin_change.h"
#include "skf/skf_pin_file.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;
using skf_internal::PinChangeRecord;
using skf_internal::WipedPin;

namespace {

// The steps of one recorded change of a PIN file.
class RecordedPinChange {
public:
    RecordedPinChange(HAPPLICATION app, int pinType) : app_(app), pinType_(pinType) {}
    // The stored PIN it kept goes with it.
    ~RecordedPinChange() { gmcrypto::detail::wipe_bytes(&previous_.content); }
    RecordedPinChange(const RecordedPinChange &) = delete;
    RecordedPinChange &operator=(const RecordedPinChange &) = delete;

    // Keeps the PIN file as it is and records the change. False, with its
    // line, when either fails: the token's PIN must not be touched then.
    bool begin(const std::string &newPin, const std::string *oldPin) {
        ULONG result = skf_internal::readTokenFile(app_, skf_internal::pinFileOf(pinType_).name, &previous_);
        if (result != SAR_OK) {
            std::fprintf(stderr, "ERR: read pin file 0x%x\n", static_cast<unsigned>(result));
            return false;
        }
        PinChangeRecord record;
        record.pinType = pinType_;
        record.newPin = newPin;
        if (oldPin != nullptr)
            record.oldPin.emplace(*oldPin);
        result = skf_internal::savePinChangeRecord(app_, record);
        if (result != SAR_OK) {
            std::fprintf(stderr, "ERR: save pin change 0x%x\n", static_cast<unsigned>(result));
            return false;
        }
        return true;
    }

    bool writePinFile(const std::string &pin) { return skf_internal::writePinFile(app_, pinType_, pin); }

    // Puts the PIN file's previous content back (nothing to do when it
    // still holds it).
    void restorePinFile() {
        if (skf_internal::restoreTokenFile(app_, skf_internal::pinFileOf(pinType_), previous_) ==
            skf_internal::Restored::failed)
            std::fprintf(stderr, "ERR: restore pin file\n");
    }

    // The PIN file and the token agree: the record goes. One that stays is
    // finished by the next connection, which finds them agreeing.
    void finish() { (void)skf_internal::removePinChangeRecord(app_, pinType_); }

    // The stored PIN before the change; empty when there was none.
    std::string previousPin() const { return previous_.present ? skfStoredPinText(previous_.content) : std::string(); }

private:
    HAPPLICATION app_;
    int pinType_;
    skf_internal::TokenFileState previous_;
};

// The result of an unblock for the token's answer, with its line.
int unblockResult(ULONG result) {
    switch (result) {
    case SAR_OK:
        return kSkfOk;
    case SAR_PIN_INCORRECT:
        std::fprintf(stderr, "ERR: Wrong PIN!\n");
        return kSkfFailure;
    case SAR_PIN_LOCKED:
        std::fprintf(stderr, "ERR: PIN has been locked!\n");
        return kSkfPinLocked;
    case SAR_PIN_INVALID:
    case SAR_PIN_LEN_RANGE:
        std::fprintf(stderr, "ERR: Invalid PIN!\n");
        return kSkfPinRefused;
    default:
        return kSkfPinRefused;
    }
}

// Reports the retry count of the last PIN call when the scope ends.
class RetryReport {
public:
    explicit RetryReport(ULONG *out) : out_(out), retries_(out != nullptr ? *out : 0) {}
    RetryReport(const RetryReport &) = delete;
    RetryReport &operator=(const RetryReport &) = delete;
    ~RetryReport() {
        if (out_ != nullptr)
            *out_ = retries_;
    }
    ULONG *get() { return &retries_; }

private:
    ULONG *out_;
    ULONG retries_;
};

}  // namespace

namespace skf_internal {

int changePinOnToken(HAPPLICATION app, int pinType, const char *oldPin, const char *newPin, ULONG *retryCount) {
    const auto type = static_cast<ULONG>(pinType);
    WipedPin oldText{std::string(oldPin)};
    WipedPin newText{std::string(newPin)};
    RetryReport retries(retryCount);

    // The old PIN first, as the change would present it: the record then
    // names a PIN the token is known to hold.
    if (SKF_VerifyPIN(app, type, oldText.data(), retries.get()) != SAR_OK)
        return kSkfPinRefused;
    // The PIN file and the record are the administrator's to write: the old
    // PIN itself is that login for the administrator PIN, the stored
    // administrator PIN for the user PIN.
    if (pinType == USER_TYPE) {
        SkfBytes stored;
        if (readPinFile(app, ADMIN_TYPE, &stored) != kSkfOk) {
            std::fprintf(stderr, "ERR: read super pin\n");
            return kSkfFailure;
        }
        WipedPin adminPin{skfStoredPinText(stored)};
        gmcrypto::detail::wipe_bytes(&stored);
        if (SKF_VerifyPIN(app, ADMIN_TYPE, adminPin.data(), retries.get()) != SAR_OK) {
            std::fprintf(stderr, "ERR: again verify pin\n");
            return kSkfFailure;
        }
    }

    RecordedPinChange change(app, pinType);
    if (!change.begin(newText.text(), &oldText.text()))
        return kSkfFailure;
    if (SKF_ChangePIN(app, type, oldText.data(), newText.data(), retries.get()) != SAR_OK) {
        change.finish();
        return kSkfPinRefused;
    }
    bool written = true;
    if (pinType == ADMIN_TYPE && SKF_VerifyPIN(app, ADMIN_TYPE, newText.data(), retries.get()) != SAR_OK) {
        std::fprintf(stderr, "ERR: again verify pin\n");
        written = false;
    }
    if (written && change.writePinFile(newText.text())) {
        change.finish();
        return kSkfOk;
    }

    // Undone in the order that keeps a PIN file holding the new PIN for a
    // token holding it: the file first, then the token.
    change.restorePinFile();
    if (SKF_ChangePIN(app, type, newText.data(), oldText.data(), retries.get()) == SAR_OK) {
        change.finish();
        return kSkfFailure;
    }
    // The token keeps the new PIN: so does the PIN file when it can be
    // written now; otherwise the record stays, and the next connection
    // makes the PIN file hold the token's PIN.
    if (change.writePinFile(newText.text()))
        change.finish();
    return kSkfPinRefused;
}

int unblockUserPinOnToken(HAPPLICATION app, const char *adminPin, const char *newUserPin, ULONG *retryCount) {
    WipedPin adminText{std::string(adminPin)};
    WipedPin userText{std::string(newUserPin)};
    RetryReport retries(retryCount);

    // The administrator PIN the unblock presents is also the login that
    // writes "userPIN" and the record; it is refused as the unblock would
    // refuse it.
    ULONG result = SKF_VerifyPIN(app, ADMIN_TYPE, adminText.data(), retries.get());
    if (result != SAR_OK)
        return unblockResult(result);

    RecordedPinChange change(app, USER_TYPE);
    if (!change.begin(userText.text(), nullptr))
        return kSkfPinRefused;
    result = SKF_UnblockPIN(app, adminText.data(), userText.data(), retries.get());
    if (result != SAR_OK) {
        change.finish();
        return unblockResult(result);
    }
    if (change.writePinFile(userText.text())) {
        change.finish();
        return kSkfOk;
    }
    // "userPIN" keeps the stored PIN, and the token is given it again.
    // Without one (or when the token refuses it) the token keeps the new
    // PIN and the record stays: the next connection writes it to
    // "userPIN".
    change.restorePinFile();
    WipedPin stored{change.previousPin()};
    if (!stored.text().empty() && SKF_UnblockPIN(app, adminText.data(), stored.data(), retries.get()) == SAR_OK)
        change.finish();
    return kSkfPinRefused;
}

}  // namespace skf_internal

int skfChangePIN(int pinType, const char *oldPin, const char *newPin, ULONG *retryCount) {
    auto lock = lockLayer();
    auto &state = layerState();
    if (state.adminPinVerified != 1) {
        std::fprintf(stderr, "ERR: admin's pin needs to be verified first\n");
        return kSkfFailure;
    }
    if (pinType != USER_TYPE && pinType != ADMIN_TYPE) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    if (oldPin == nullptr || newPin == nullptr)
        return kSkfFailure;
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;
    return skf_internal::changePinOnToken(state.handler.hApp, pinType, oldPin, newPin, retryCount);
}

int skfUnblockPIN(const char *adminPin, const char *newUserPin, ULONG *retryCount) {
    auto lock = lockLayer();
    const auto &state = layerState();
    if (state.adminPinVerified != 1) {
        std::fprintf(stderr, "ERR: The admin's pin needs to be verified first\n");
        return kSkfFailure;
    }
    if (adminPin == nullptr || newUserPin == nullptr)
        return kSkfFailure;
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;
    return skf_internal::unblockUserPinOnToken(state.handler.hApp, adminPin, newUserPin, retryCount);
}
