// Undoing a cut-off replace from the file's recovery copy.
#include "skf/skf_file_recovery.h"

#include <cstdio>

#include "crypto/wipe.h"
#include "skf/skf_pin.h"
#include "skf/skf_pin_recovery.h"
#include "skf/skf_token_file.h"
#include "skf/skf_wiped_pin.h"

namespace skf_internal {

namespace {

// Any read or write right other than SECURE_ANYONE_ACCOUNT counts as needing the administrator, so
// the stored PIN login is tried before such a recovery copy is read or deleted.
bool needsAdministrator(ULONG rights) { return rights != SECURE_ANYONE_ACCOUNT; }

// Clears a byte buffer in place through the crypto wipe helper; used on the stored PIN file's raw
// content once its text has been taken.
void wipe(SkfBytes &bytes) { gmcrypto::detail::wipe_bytes(&bytes); }

// Text for the console line after a whole record was handled; untouched and failed share the
// "unchanged" text, though a failed restore returns before any line is printed.
const char *restoredText(Restored restored) {
    switch (restored) {
    case Restored::writtenBack:
        return "previous content written back (a replace was cut off)";
    case Restored::removed:
        return "it was not there before, the new file removed (a replace was cut off)";
    case Restored::untouched:
    case Restored::failed:
        break;
    }
    return "unchanged (a replace was cut off before it changed the file)";
}

}  // namespace

// A caller that already verified the administrator PIN starts in verified, so attempt() succeeds
// without a token call and the destructor leaves that login alone.
StoredPinLogin::StoredPinLogin(HAPPLICATION app, bool alreadyVerified)
    : app_(app), state_(alreadyVerified ? State::verified : State::notTried), failure_() {}

// The secure state is cleared only for a login this object made (or one PIN recovery reported),
// never for one the caller held before.
StoredPinLogin::~StoredPinLogin() {
    if (state_ != State::loggedIn)
        return;
    const ULONG cleared = SKF_ClearSecureState(app_);
    if (cleared != SAR_OK)
        std::fprintf(stderr, "ERR: clear secure state 0x%x\n", static_cast<unsigned>(cleared));
}

// Logs in at most once: later calls return the cached outcome, and a failure sticks for the
// object's life.
bool StoredPinLogin::attempt() {
    if (state_ == State::notTried)
        state_ = logIn();
    return state_ != State::failed;
}

// Same as attempt(), plus a console line naming the file and the stored failure reason.
bool StoredPinLogin::ensure(const char *fileName) {
    if (attempt())
        return true;
    std::fprintf(stderr, "ERR: recover token file %s: %s\n", fileName, failure_);
    return false;
}

// Records that PIN recovery verified the PIN itself, so the destructor clears it; a caller's
// earlier verification stays unowned.
void StoredPinLogin::loggedInByRecovery() {
    if (state_ != State::verified)
        state_ = State::loggedIn;
}

// Only acts before any try: the stored PIN is then never used, and the reason is kept for ensure()
// and why(). After a login or a prior verification it has no effect.
void StoredPinLogin::storedPinInDoubt(const char *why) {
    if (state_ != State::notTried)
        return;
    std::snprintf(failure_, sizeof failure_, "%s", why);
    state_ = State::failed;
}

// An absent PIN file is reported with the SAR_FILE_NOT_EXIST code, so every failure message
// carries a token result.
StoredPinLogin::State StoredPinLogin::logIn() {
    TokenFileState pinFile;
    ULONG result = readTokenFile(app_, kSkfAdminPinFile, &pinFile);
    if (result == SAR_OK && !pinFile.present)
        result = SAR_FILE_NOT_EXIST;
    if (result != SAR_OK) {
        std::snprintf(failure_, sizeof failure_, "stored administrator PIN unreadable 0x%x",
                      static_cast<unsigned>(result));
        return State::failed;
    }
    // The PIN text moves into a WipedPin and the file's raw bytes are wiped at once.
    WipedPin pin{skfStoredPinText(pinFile.content)};
    wipe(pinFile.content);
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
    result = SKF_GetPINInfo(app_, ADMIN_TYPE, &maxRetries, &remaining, &isDefault);
    // With one try or none left the stored PIN is not tried, so a stale stored PIN cannot use up
    // the administrator's last try; e.g. remaining 1 gives failed without SKF_VerifyPIN.
    if (result != SAR_OK || remaining <= 1) {
        if (result != SAR_OK)
            std::snprintf(failure_, sizeof failure_, "administrator PIN tries unknown 0x%x",
                          static_cast<unsigned>(result));
        else
            std::snprintf(failure_, sizeof failure_, "administrator PIN tries left: %u, stored PIN not tried",
                          static_cast<unsigned>(remaining));
        return State::failed;
    }
    ULONG retries = 0;
    result = SKF_VerifyPIN(app_, ADMIN_TYPE, pin.data(), &retries);
    if (result != SAR_OK) {
        std::snprintf(failure_, sizeof failure_, "stored administrator PIN refused 0x%x",
                      static_cast<unsigned>(result));
        return State::failed;
    }
    return State::loggedIn;
}

// A file matching the record (both absent, or same rights and bytes) is left as is. A failed read
// is not trusted and leads straight to delete and rewrite.
Restored restoreTokenFile(HAPPLICATION app, const ReplacedFile &file, const RecoveryRecord &record) {
    TokenFileState current;
    if (readTokenFile(app, file.name, &current) == SAR_OK) {
        if (!record.present && !current.present)
            return Restored::untouched;
        if (record.present && current.present && current.readRights == record.readRights &&
            current.writeRights == record.writeRights && current.content == record.content)
            return Restored::untouched;
    }
    if (deleteTokenFile(app, file.name) != SAR_OK)
        return Restored::failed;
    if (!record.present)
        return Restored::removed;
    const WriteOutcome written =
        writeNewTokenFile(app, file.name, record.content.data(), static_cast<ULONG>(record.content.size()),
                          record.readRights, record.writeRights);
    // The rewrite may have stopped after creating the file.
    if (written.failed != WriteStep::none) {
        // No file rather than a file of zeros or of other bytes until the
        // recovery runs again.
        (void)deleteTokenFile(app, file.name);
        return Restored::failed;
    }
    return Restored::writtenBack;
}

// Steps in order: find the copy, check its write rights, log in if its rights need it, read and
// decode it, restore the file, then delete the copy. The copy goes only after the file is
// restored, so a failed run leaves it for the next recovery.
Recovery recoverReplacedFile(HAPPLICATION app, const ReplacedFile &file, StoredPinLogin *login) {
    std::string copyName = recoveryFileName(file);
    FILEATTRIBUTE copyInfo{};
    ULONG result = SKF_GetFileInfo(app, copyName.data(), &copyInfo);
    if (result == SAR_FILE_NOT_EXIST)
        return Recovery::nothingToDo;
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: recover token file %s 0x%x\n", file.name, static_cast<unsigned>(result));
        return Recovery::failed;
    }
    // Only a writer with the file's own write right can have made the copy;
    // any other copy could put its bytes into a file its writer may not write.
    if (copyInfo.WriteRights != file.writeRights) {
        result = deleteTokenFile(app, copyName.c_str());
        if (result == SAR_OK) {
            std::fprintf(stderr, "ERR: recover token file %s: recovery copy with write rights 0x%x removed unused\n",
                         file.name, static_cast<unsigned>(copyInfo.WriteRights));
            return Recovery::nothingToDo;
        }
        std::fprintf(stderr, "ERR: recover token file %s: recovery copy with write rights 0x%x not used 0x%x\n",
                     file.name, static_cast<unsigned>(copyInfo.WriteRights), static_cast<unsigned>(result));
        return Recovery::failed;
    }
    // A null login skips logging in, leaving any later token refusal to report the failure.
    if (login != nullptr && (needsAdministrator(copyInfo.ReadRights) || needsAdministrator(copyInfo.WriteRights)) &&
        !login->ensure(file.name))
        return Recovery::failed;

    TokenFileState copy;
    result = readTokenFile(app, copyName.c_str(), &copy);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: recover token file %s 0x%x\n", file.name, static_cast<unsigned>(result));
        return Recovery::failed;
    }
    RecoveryRecord record;
    const RecordFound found = decodeRecoveryRecord(file.name, copy.content, &record);
    // An undecoded copy is kept, since nothing is known about the file it guards.
    if (found == RecordFound::outOfMemory) {
        std::fprintf(stderr, "ERR: recover token file %s: out of memory, recovery copy kept\n", file.name);
        return Recovery::failed;
    }
    Restored restored = Restored::untouched;
    // Only a whole record is restored; any other result just has its copy deleted below.
    if (found == RecordFound::whole) {
        restored = restoreTokenFile(app, file, record);
        if (restored == Restored::failed) {
            std::fprintf(stderr, "ERR: recover token file %s: %s, recovery copy kept\n", file.name,
                         record.present ? "previous content not written back" : "new file not removed");
            return Recovery::failed;
        }
    }
    // A copy that is not a whole record was cut off while it was written,
    // before the file itself was touched.
    result = deleteTokenFile(app, copyName.c_str());
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: recover token file %s: recovery copy not removed 0x%x\n", file.name,
                     static_cast<unsigned>(result));
        return Recovery::failed;
    }
    if (found == RecordFound::whole)
        std::printf("recovered token file %s: %s\n", file.name, restoredText(restored));
    else
        std::printf("recovered token file %s: unchanged (a replace was cut off while saving it)\n", file.name);
    return Recovery::recovered;
}

// Admin PIN change, user PIN change, then each file in kReplacedFiles; a failure never stops the
// later steps, and any failure makes the result 1.
int recoverInterruptedReplaces(HAPPLICATION app, StoredPinLogin &login) {
    int result = kSkfOk;
    // The administrator PIN's change first: until it is recovered the
    // stored administrator PIN may be the one the token no longer has.
    if (recoverPinChange(app, ADMIN_TYPE, login) == Recovery::failed) {
        result = kSkfFailure;
        login.storedPinInDoubt("a change of the administrator PIN is not recovered");
    }
    if (recoverPinChange(app, USER_TYPE, login) == Recovery::failed)
        result = kSkfFailure;
    for (const ReplacedFile &file : kReplacedFiles) {
        if (recoverReplacedFile(app, file, &login) == Recovery::failed)
            result = kSkfFailure;
    }
    return result;
}

// The login made here is cleared by its destructor on return if it logged in.
int recoverInterruptedReplaces(HAPPLICATION app, bool adminVerified) {
    StoredPinLogin login(app, adminVerified);
    return recoverInterruptedReplaces(app, login);
}

// Uses the login left by recovery: if it already logged in, attempt() reports success without
// verifying again; otherwise the stored PIN is verified now. With one try left logIn refuses, so
// the failure line is printed instead.
void restoreAdministratorTries(HAPPLICATION app, StoredPinLogin &login) {
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
    // Nothing to do, silently, when the PIN info cannot be read or no try has been used.
    if (SKF_GetPINInfo(app, ADMIN_TYPE, &maxRetries, &remaining, &isDefault) != SAR_OK || remaining >= maxRetries)
        return;
    if (login.attempt())
        std::printf("administrator PIN tries restored with the stored PIN (%u of %u were left)\n",
                    static_cast<unsigned>(remaining), static_cast<unsigned>(maxRetries));
    else
        std::fprintf(stderr, "ERR: administrator PIN tries not restored: %s\n", login.why());
}

}  // namespace skf_internal
