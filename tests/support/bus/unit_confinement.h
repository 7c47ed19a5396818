// The confinement of the shipped systemd unit that a test can give the
// daemon without systemd: its capability bounding set and no-new-privileges,
// read from the unit file and applied with setpriv(1), and its file mode
// creation mask, which the harness sets in the daemon's process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bustest {

struct UnitConfinement {
    // False when the unit leaves the bounding set whole.
    bool boundsCapabilities = false;
    // The capabilities it keeps, as the unit names them ("CAP_CHOWN").
    std::vector<std::string> capabilities;
    bool noNewPrivileges = false;
    // UMask=; none when the unit leaves systemd's default.
    std::optional<mode_t> umask;
};

// Reads CapabilityBoundingSet=, NoNewPrivileges= and UMask= of the
// [Service] section as systemd does: lists of several lines add up, an
// empty assignment resets, the last boolean or mask counts. False with
// *error when the file cannot be read or uses a form this reader does not
// take (an inverted "~" list, an unknown boolean, a mask that is not octal
// or above 07777).
bool parseUnitConfinement(const std::string &unitText, UnitConfinement *out, std::string *error);
bool readUnitConfinement(const std::string &unitPath, UnitConfinement *out, std::string *error);

// The setpriv command line that starts a program so confined; the program
// and its arguments follow it. Empty when nothing is to be confined.
std::vector<std::string> setprivCommand(const UnitConfinement &confinement);

// The unit template the project installs.
std::string shippedUnitPath();

// What /proc/PID/status says of a process's capabilities and file mode
// creation mask.
struct ProcessPrivileges {
    bool read = false;
    unsigned long long boundingSet = 0;
    unsigned long long effective = 0;
    bool noNewPrivileges = false;
    mode_t umask = 0;
};
ProcessPrivileges processPrivileges(pid_t pid);

}  // namespace bustest
