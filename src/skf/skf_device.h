// Token connection, the process-wide handle record and device events.
//
// Locking rule: every operation of the layer that calls the token or reads
// or writes the handle record (skfHandler) or the adminPinVerified flag holds
// one process-wide recursive mutex for its whole run, so a reconnect from the
// device-event thread never replaces handles under an operation running on
// another thread. skfWaitForDevEvent (both the wait and its cancel) is the
// one exception: it takes no lock, so the wait can block while the other
// operations go on, and the cancel can end it from any thread.
// The lock is held across the one-second wait of skfConnectDev and across a
// whole initializeSKFDevice run. It is always the innermost lock: while
// holding it the layer calls only the token library, never back into its
// callers, so callers may hold their own locks (module mutex, session
// table) when they call in.
//
// Unset handles: an operation that needs a handle the record does not hold
// (not connected yet, after a failed connect, after skfDisconnectDev)
// returns 7 without calling the token; see skf_crypto.h for zero key, hash
// and MAC handles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "skf/skf_result.h"

// The layer's record of the four token handles; each is null until set.
struct SkfHandler {
    DEVHANDLE hDev = nullptr;
    HAPPLICATION hApp = nullptr;
    HCONTAINER hUserContainer = nullptr;
    HCONTAINER hAdminContainer = nullptr;
};

// A consistent copy of the handle record, for inspection (tests, logs).
SkfHandler skfHandlerSnapshot();

// 1 when the administrator PIN has been verified since the last
// skfConnectDev, else 0.
int adminPinVerified();

// Called by skfConnectDev, with the device's name, when another program
// holds the device's lock and the connection starts waiting for it (which
// lasts until that program lets the device go). With a notice set,
// skfConnectDev first asks for the lock without waiting (time-out 0) and
// tells the notice when the token answers SAR_TIMEOUTERR; without one it
// asks once, waiting.
using SkfLockWaitNotice = void (*)(const char *deviceName);
// Sets the notice of this process; null (the default) gives none.
void skfSetLockWaitNotice(SkfLockWaitNotice notice);

// Connects the named device (null: "ES3000GM VCR 1"), opens the application
// and both containers and locks the device, then undoes every file replace
// that was cut off (skf_file_recovery.h), with a console line for each.
// Waits one second after the device connection, and for as long as another
// program holds the device's lock (telling the lock-wait notice first). A device still held from
// an earlier connection is unlocked and disconnected first (results
// ignored), and adminPinVerified and the handle record are cleared; the
// connection number changes (see skf_connection.h), whatever comes after.
// On a failure after the device connection the handles filled so far stay
// set.
// 0; 0x1001 name longer than 256 characters (nothing changed);
// 7 connect failed; 0x1000 application, container or lock failed.
int skfConnectDev(const char *devName);

// Lists the present tokens: NUL-terminated names, an empty name last;
// nameList->size() is the size the token reported.
// 0; 1 no token present (list untouched, no message) or failure (list
// emptied).
int skfEnumDev(std::vector<char> *nameList);

// 0; 0x1000 on token failure; 7 not connected.
int skfGetDevInfo(DEVINFO *devInfo);

// State of "ES3000GM VCR 1": 0 absent, 1 present, 2 undetermined.
int skfGetDevState();

// cancel == 0: blocks until the token library reports a device event.
//   1 inserted, 2 removed, 3 anything else. *devName holds the device name
//   (unset, i.e. std::nullopt, after a failed wait).
// cancel != 0: cancels a pending wait; 0 cancelled, 3 not. *devName is not
//   touched (may be null).
// Takes no lock (see the locking rule above).
int skfWaitForDevEvent(std::optional<std::string> *devName, int cancel);

// Unlocks and disconnects the device, then clears the handle record
// (adminPinVerified keeps its value). The connection number changes once
// the token is asked, even when it refuses. 0; 1 token failure (record
// untouched); 7 not connected.
int skfDisconnectDev();

// Name of the device the layer holds a connection to (whether or not its
// application and containers opened); nullopt when it holds none.
std::optional<std::string> skfConnectedDeviceName();

// The container handle for a selector: the administrator container for 0,
// the user container for any other value; null unless both are set.
HCONTAINER assertHandle(int selector);
