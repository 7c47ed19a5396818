// The integration harness starts the daemon as the shipped unit confines
// it: the unit's settings as systemd reads them, turned into setpriv's
// command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <string>
#include <vector>

#include "corvane_harness.h"
#include "unit_confinement.h"

namespace {

using bustest::UnitConfinement;

TEST(UnitConfinementTest, ReadsTheServiceSettingsAsSystemdDoes) {
    struct Row {
        const char *what;
        std::string unit;
        std::vector<std::string> command;
    };
    const Row rows[] = {
        {"one list, no new privileges",
         "[Service]\nNoNewPrivileges=yes\nCapabilityBoundingSet=CAP_AUDIT_WRITE CAP_CHOWN\n",
         {"/usr/bin/setpriv", "--bounding-set=-all,+audit_write,+chown", "--no-new-privs", "--"}},
        {"lists add up, names twice count once, comments and other sections do not count",
         "[Unit]\nCapabilityBoundingSet=CAP_SYS_ADMIN\n[Service]\n# CapabilityBoundingSet=CAP_NET_RAW\n"
         "CapabilityBoundingSet = cap_chown\nCapabilityBoundingSet=CAP_KILL \\\n  CAP_CHOWN\nNoNewPrivileges=no\n",
         {"/usr/bin/setpriv", "--bounding-set=-all,+chown,+kill", "--"}},
        {"an empty assignment resets the list",
         "[Service]\nCapabilityBoundingSet=CAP_KILL\nCapabilityBoundingSet=\n",
         {}},
        {"no new privileges alone, the last boolean counts",
         "[Service]\nNoNewPrivileges=true\nNoNewPrivileges=0\nNoNewPrivileges=on\n",
         {"/usr/bin/setpriv", "--no-new-privs", "--"}},
        {"nothing set", "[Service]\nExecStart=/usr/bin/true\n", {}},
    };
    for (const Row &row : rows) {
        UnitConfinement confinement;
        std::string error;
        ASSERT_TRUE(bustest::parseUnitConfinement(row.unit, &confinement, &error)) << row.what << ": " << error;
        EXPECT_EQ(bustest::setprivCommand(confinement), row.command) << row.what;
    }
}

TEST(UnitConfinementTest, RefusesFormsItDoesNotRead) {
    for (const char *unit :
         {"[Service]\nCapabilityBoundingSet=~CAP_SYS_ADMIN\n", "[Service]\nNoNewPrivileges=maybe\n"}) {
        UnitConfinement confinement;
        std::string error;
        EXPECT_FALSE(bustest::parseUnitConfinement(unit, &confinement, &error)) << unit;
        EXPECT_FALSE(error.empty()) << unit;
    }
    UnitConfinement confinement;
    std::string error;
    EXPECT_FALSE(bustest::readUnitConfinement("/nonexistent/qiv-corvane.service", &confinement, &error));
}

// The harness's daemon holds the unit's bounding set, all of it effective,
// and no new privileges when the unit says so.
TEST(UnitConfinementTest, TheHarnessStartsTheDaemonUnderTheUnitsSettings) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root has capabilities to drop";
    UnitConfinement unit;
    std::string error;
    ASSERT_TRUE(bustest::readUnitConfinement(bustest::shippedUnitPath(), &unit, &error)) << error;
    bustest::CorvaneHarness harness;
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    EXPECT_TRUE(harness.confined());
    const bustest::ProcessPrivileges daemon = bustest::processPrivileges(harness.daemon().pid());
    ASSERT_TRUE(daemon.read);
    const bustest::ProcessPrivileges self = bustest::processPrivileges(getpid());
    const size_t expected =
        unit.boundsCapabilities ? unit.capabilities.size() : std::bitset<64>(self.boundingSet).count();
    EXPECT_EQ(std::bitset<64>(daemon.boundingSet).count(), expected);
    EXPECT_EQ(daemon.boundingSet & ~self.boundingSet, 0u);
    EXPECT_EQ(daemon.effective, daemon.boundingSet);
    EXPECT_EQ(daemon.noNewPrivileges, unit.noNewPrivileges);

    bustest::CorvaneHarness::Options options;
    options.confineAsUnit = false;
    bustest::CorvaneHarness unconfined(options);
    ASSERT_TRUE(unconfined.ready()) << unconfined.stderrText();
    EXPECT_FALSE(unconfined.confined());
    EXPECT_EQ(bustest::processPrivileges(unconfined.daemon().pid()).boundingSet, self.boundingSet);
}

}  // namespace
