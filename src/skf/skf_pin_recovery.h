// Finishing a PIN change or a user-PIN unblock that was cut off (a crash, a
// power loss, a token pulled out), from its record (skf_pin_record.h): the
// token holds either the PIN the change gave it or the one it had, and the
// PIN file may hold either, nothing or half of one. Recovery finds out
// which PIN the token holds by verifying the PINs the record names, the
// likelier first: the PIN file is touched only while the token holds the
// new PIN, so a PIN file that does not hold the old PIN means the new one.
// Most recoveries spend no try, and one spends at most one try that fails,
// never the token's last; the other PIN of a change was verified just
// before the change and so logs in, which gives the failed try back. An
// unblock's record names only the new PIN: when the token refuses it, or
// has spent any of its tries (an unblock that took effect restores them
// all, so a second recovery of the same record spends none), the unblock
// did not take effect and the PIN file still holds what it held. The PIN
// file is then made to hold the token's PIN and the record is removed, with
// a line saying what was found.
#pragma once

#include "skf/skf_file_recovery.h"

namespace skf_internal {

// Recovers the change of `pinType` when its record is on the token. The
// administrator PIN's change logs in with the PIN the token holds (and
// tells `login`); the user PIN's writes with `login`.
Recovery recoverPinChange(HAPPLICATION app, int pinType, StoredPinLogin &login);

}  // namespace skf_internal
