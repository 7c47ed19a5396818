// The integration harness starts the daemon as the shipped unit confines
// it: the unit's settings as systemd reads them, turned into setpriv's
// command line and the daemon's file mode creation mask.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "corvane_harness.h"
#include "unit_confinement.h"

namespace {

using bustest::UnitConfinement;

// Each row pairs a unit text with what parsing must yield: the setpriv command line, empty when
// nothing confines, and the mask, nullopt when no UMask is set.
TEST(UnitConfinementTest, ReadsTheServiceSettingsAsSystemdDoes) {
    struct Row {
        const char *what;
        std::string unit;
        std::vector<std::string> command;
        std::optional<mode_t> umask;
    };
    // Row two shows the parser's rules: only [Service] counts, lines starting with # are skipped,
    // spaces around = and lowercase names are accepted, a trailing backslash joins the next line,
    // and CHOWN listed twice yields one +chown; the names come out sorted and lowercased without
    // their CAP_ prefix.
    const Row rows[] = {
        {"one list, no new privileges, a mask",
         "[Service]\nNoNewPrivileges=yes\nCapabilityBoundingSet=CAP_AUDIT_WRITE CAP_CHOWN\nUMask=0077\n",
         {"/usr/bin/setpriv", "--bounding-set=-all,+audit_write,+chown", "--no-new-privs", "--"},
         0077},
        {"lists add up, names twice count once, comments and other sections do not count",
         "[Unit]\nCapabilityBoundingSet=CAP_SYS_ADMIN\nUMask=0000\n[Service]\n# CapabilityBoundingSet=CAP_NET_RAW\n"
         "CapabilityBoundingSet = cap_chown\nCapabilityBoundingSet=CAP_KILL \\\n  CAP_CHOWN\nNoNewPrivileges=no\n",
         {"/usr/bin/setpriv", "--bounding-set=-all,+chown,+kill", "--"},
         std::nullopt},
        {"an empty assignment resets the list",
         "[Service]\nCapabilityBoundingSet=CAP_KILL\nCapabilityBoundingSet=\n",
         {},
         std::nullopt},
        {"no new privileges alone, the last boolean and the last mask count",
         "[Service]\nNoNewPrivileges=true\nNoNewPrivileges=0\nNoNewPrivileges=on\nUMask=0022\nUMask=27\n",
         {"/usr/bin/setpriv", "--no-new-privs", "--"},
         027},
        {"nothing set", "[Service]\nExecStart=/usr/bin/true\n", {}, std::nullopt},
    };
    // A fresh confinement and error string per row, so no row's result can carry into the next.
    for (const Row &row : rows) {
        UnitConfinement confinement;
        std::string error;
        ASSERT_TRUE(bustest::parseUnitConfinement(row.unit, &confinement, &error)) << row.what << ": " << error;
        EXPECT_EQ(bustest::setprivCommand(confinement), row.command) << row.what;
        EXPECT_EQ(confinement.umask, row.umask) << row.what;
    }
}

// Refused in turn: an inverted list with ~, a boolean word that is not one, a mask holding the
// digit 8, a symbolic mask, a mask above 07777, and an empty UMask; each must also explain itself
// in the error.
TEST(UnitConfinementTest, RefusesFormsItDoesNotRead) {
    for (const char *unit :
         {"[Service]\nCapabilityBoundingSet=~CAP_SYS_ADMIN\n", "[Service]\nNoNewPrivileges=maybe\n",
          "[Service]\nUMask=0080\n", "[Service]\nUMask=u=rwx\n", "[Service]\nUMask=010000\n", "[Service]\nUMask=\n"}) {
        UnitConfinement confinement;
        std::string error;
        EXPECT_FALSE(bustest::parseUnitConfinement(unit, &confinement, &error)) << unit;
        EXPECT_FALSE(error.empty()) << unit;
    }
    UnitConfinement confinement;
    std::string error;
    // A unit file that cannot be opened fails like a malformed one.
    EXPECT_FALSE(bustest::readUnitConfinement("/nonexistent/qiv-corvane.service", &confinement, &error));
}

// The harness's daemon has the unit's file mode creation mask; as root it
// also holds the unit's bounding set, all of it effective, and no new
// privileges when the unit says so.
TEST(UnitConfinementTest, TheHarnessStartsTheDaemonUnderTheUnitsSettings) {
    UnitConfinement unit;
    std::string error;
    ASSERT_TRUE(bustest::readUnitConfinement(bustest::shippedUnitPath(), &unit, &error)) << error;
    // The test's own privileges are the baseline; the daemon inherits them wherever the unit sets
    // nothing.
    const bustest::ProcessPrivileges self = bustest::processPrivileges(getpid());
    ASSERT_TRUE(self.read);
    // Only root can apply the unit's settings, so confined() must equal whether the test runs as
    // root.
    const bool root = geteuid() == 0;
    bustest::CorvaneHarness harness;
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    EXPECT_EQ(harness.confined(), root);
    const bustest::ProcessPrivileges daemon = bustest::processPrivileges(harness.daemon().pid());
    ASSERT_TRUE(daemon.read);
    // With no UMask in the unit the daemon keeps the test's mask.
    EXPECT_EQ(daemon.umask, unit.umask.value_or(self.umask));
    if (root) {
        // Example: a unit listing CAP_AUDIT_WRITE and CAP_CHOWN gives 2; with no list the daemon
        // keeps as many bits as the test holds.
        const size_t expected =
            unit.boundsCapabilities ? unit.capabilities.size() : std::bitset<64>(self.boundingSet).count();
        EXPECT_EQ(std::bitset<64>(daemon.boundingSet).count(), expected);
        // The daemon's set may only shrink the test's, never add bits outside it.
        EXPECT_EQ(daemon.boundingSet & ~self.boundingSet, 0u);
        EXPECT_EQ(daemon.effective, daemon.boundingSet);
        EXPECT_EQ(daemon.noNewPrivileges, unit.noNewPrivileges);
    }

    // With confineAsUnit off the daemon is started plainly, even as root, and must inherit the
    // test's bounding set and mask unchanged.
    bustest::CorvaneHarness::Options options;
    options.confineAsUnit = false;
    bustest::CorvaneHarness unconfined(options);
    ASSERT_TRUE(unconfined.ready()) << unconfined.stderrText();
    EXPECT_FALSE(unconfined.confined());
    const bustest::ProcessPrivileges plain = bustest::processPrivileges(unconfined.daemon().pid());
    EXPECT_EQ(plain.boundingSet, self.boundingSet);
    EXPECT_EQ(plain.umask, self.umask);
}

}  // namespace
