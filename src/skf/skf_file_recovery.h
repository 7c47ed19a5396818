// Undoing a replace of a token file that was cut off (a crash, a power
// loss, a token pulled out). A replace first writes what the file held,
// or that it did not exist, to the file's recovery copy (skf_replaced_files.h)
// and removes the copy only once the new content is written and read back;
// a recovery copy found on the token therefore means that the file may
// hold anything from nothing to half-written bytes. Recovery makes it hold
// what the copy says and then removes the copy. Every step can be cut off
// again: the copy stays until the file is right, so recovery simply runs
// again the next time.
#pragma once

#include "skf/skf_recovery_record.h"
#include "skf/skf_replaced_files.h"
#include "skf/skf_result.h"

namespace skf_internal {

// The administrator login a recovery needs for files only the
// administrator may write. On a connection where the administrator PIN
// is not verified it logs in, once and only when a file needs it, with the
// PIN stored in "superPIN" (never when the token has one try left, so a
// stored PIN that is wrong cannot lock the administrator out), and clears
// the connection's secure state again when it goes away. A PIN change's
// recovery that logs in with a PIN of its own says so (loggedInByRecovery),
// and one that leaves "superPIN" in doubt forbids the stored PIN
// (storedPinInDoubt).
class StoredPinLogin {
public:
    // alreadyVerified: the connection holds the administrator login.
    StoredPinLogin(HAPPLICATION app, bool alreadyVerified);
    ~StoredPinLogin();
    StoredPinLogin(const StoredPinLogin &) = delete;
    StoredPinLogin &operator=(const StoredPinLogin &) = delete;

    // True when the administrator is logged in; otherwise prints why not
    // as an "ERR: recover token file <fileName>: " line.
    bool ensure(const char *fileName);
    // The same without a line; why() then says why not.
    bool attempt();
    const char *why() const { return failure_; }

    void loggedInByRecovery();
    void storedPinInDoubt(const char *why);

private:
    enum class State { verified, notTried, loggedIn, failed };
    State logIn();

    HAPPLICATION app_;
    State state_;
    char failure_[96];
};

// What making a file hold a record's content did.
enum class Restored { untouched, writtenBack, removed, failed };

// Makes the file hold the record's content with its rights, or removes it
// for a record of an absent file; a file that already does is left alone.
Restored restoreTokenFile(HAPPLICATION app, const ReplacedFile &file, const RecoveryRecord &record);

enum class Recovery { nothingToDo, recovered, failed };

// Recovers the file when its recovery copy is on the token, printing one
// line: what was restored (standard output), or "ERR: recover token file"
// and why not (standard error). A copy that the module cannot have written
// (other write rights than the file's) is removed without being used.
// login: null when the caller's own login must do.
Recovery recoverReplacedFile(HAPPLICATION app, const ReplacedFile &file, StoredPinLogin *login);

// Recovers the PIN changes (skf_pin_recovery.h), the administrator PIN's
// first, and then every file the layer replaces, as the token is
// connected. 0 when nothing failed; 1.
int recoverInterruptedReplaces(HAPPLICATION app, StoredPinLogin &login);
// The same with a login of its own.
int recoverInterruptedReplaces(HAPPLICATION app, bool adminVerified);

// Tries spent on the administrator PIN since its last login are given back
// by a login with the stored administrator PIN (never with one try left),
// with a line that says so. Nothing to do when none were spent.
void restoreAdministratorTries(HAPPLICATION app, StoredPinLogin &login);

}  // namespace skf_internal
