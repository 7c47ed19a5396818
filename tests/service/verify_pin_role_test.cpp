// VerifyPIN's role rules, driven in process through the real Session object
// on a direct bus connection against a provisioned software token: each
// success sets the role of its PIN type, replacing the one before, and a
// failure leaves the role as it was; the end of every verified state (a
// token switch) takes the role and the administrator login away, also from
// a verification under way.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audit_log.h"
#include "bus_client.h"
#include "bus_objects.h"
#include "corvane_harness.h"
#include "device_events.h"
#include "fake_audit.h"
#include "module_context.h"
#include "served_module.h"
#include "skf/skf_wrapper.h"

namespace {

using bustest::kTestAdminPin;
using bustest::kTestUserPin;
using bustest::pinDigest;

class VerifyPinRoleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(module_.start({&kSessionObject})); }
    void TearDown() override { skfDisconnectDev(); }

    void open() {
        BusMessagePtr reply;
        ASSERT_EQ(module_.pair.call(
                      kSessionObject, "Open", [](sd_bus_message *) {}, &reply),
                  "");
        const void *bytes = nullptr;
        size_t size = 0;
        ASSERT_GE(sd_bus_message_read(reply.get(), "u", &sid_), 0);
        ASSERT_GE(sd_bus_message_read_array(reply.get(), 'y', &bytes, &size), 0);
        token_bytes_.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + size);
    }

    // VerifyPIN's result field (0 verified, 0x2000 refused).
    uint32_t verify(uint32_t pinType, const std::string &pin) {
        const std::string digest = pinDigest(token_bytes_, pin);
        BusMessagePtr reply;
        const std::string error = module_.pair.call(
            kSessionObject, "VerifyPIN",
            [&](sd_bus_message *m) { sd_bus_message_append(m, "uus", sid_, pinType, digest.c_str()); }, &reply);
        EXPECT_EQ(error, "");
        uint32_t retries = 0;
        uint32_t result = 99;
        if (reply)
            sd_bus_message_read(reply.get(), "uu", &retries, &result);
        return result;
    }

    int role() { return getSessionRole(module_.context->sessionManager, static_cast<int>(sid_)); }

    ServedModule module_;
    uint32_t sid_ = 0;
    std::vector<uint8_t> token_bytes_;
};

TEST_F(VerifyPinRoleTest, EachSuccessSetsItsRoleAndAFailureKeepsTheRole) {
    open();
    ASSERT_NE(sid_, 0u);
    EXPECT_EQ(role(), RoleNone);

    struct Step {
        uint32_t pinType;
        const char *pin;
        uint32_t result;
        int role;
    };
    const Step steps[] = {
        {1, "00000000", 0x2000, RoleNone},     // failure: still no role
        {0, kTestAdminPin, 0, RoleAdmin},      // administrator PIN
        {1, "00000000", 0x2000, RoleAdmin},    // failure keeps the administrator role
        {2, kTestUserPin, 0x2000, RoleAdmin},  // unknown PIN type verifies nothing
        {1, kTestUserPin, 0, RoleUser},        // user PIN replaces it
        {0, "00000000", 0x2000, RoleUser},     // failure keeps the user role
        {0, kTestAdminPin, 0, RoleAdmin},      // and back
    };
    for (const Step &step : steps) {
        EXPECT_EQ(verify(step.pinType, step.pin), step.result) << step.pinType << " " << step.pin;
        EXPECT_EQ(role(), step.role) << step.pinType << " " << step.pin;
    }
}

// A switch ends the verified states between the token's check of the PIN
// and the session's new role (here: from VerifyPIN's audit record, written
// in that window): the PIN was checked against the token in use before, so
// the session gets no role.
TEST_F(VerifyPinRoleTest, AVerificationThatASwitchOvertakesGivesNoRole) {
    ASSERT_EQ(ydr_audit_open(), 0);
    ModuleContext *context = module_.context.get();
    open();
    ASSERT_NE(sid_, 0u);
    fakeaudit::onRecord([context](const std::string &text) {
        if (text.rfind("[YDR:PIN] verify PIN success", 0) == 0)
            endVerifiedState(context);
    });
    EXPECT_EQ(verify(0, kTestAdminPin), 0u);
    fakeaudit::onRecord(nullptr);
    EXPECT_EQ(role(), RoleNone);
    EXPECT_EQ(adminPinVerified(), 0);

    // With nothing in the way the role comes, and the next end takes it.
    EXPECT_EQ(verify(0, kTestAdminPin), 0u);
    EXPECT_EQ(role(), RoleAdmin);
    EXPECT_EQ(adminPinVerified(), 1);
    endVerifiedState(context);
    EXPECT_EQ(role(), RoleNone);
    EXPECT_EQ(adminPinVerified(), 0);
    ydr_audit_close();
}

// The arrival of another token ends every verified state and then, on the
// device-event thread, connects that token. A VerifyPIN that reads the role
// epoch after the end but checks the PIN before the connect checks it on
// the token before; when its role is set after the connect (here: from
// VerifyPIN's audit record), it counts for nothing on the new token.
TEST_F(VerifyPinRoleTest, ARoleCheckedOnTheTokenBeforeAnArrivalCountsForNone) {
    ASSERT_EQ(module_.token.ctl({"create", bustest::kSecondDevice}), 0);
    ASSERT_EQ(module_.token.ctl({"insert", bustest::kSecondDevice}), 0);
    ASSERT_EQ(bustest::provisionConnectedToken(bustest::TokenSetup::Initialised, bustest::kSecondDevice,
                                               bustest::kSecondPins),
              0);
    ASSERT_EQ(ydr_audit_open(), 0);
    ModuleContext *context = module_.context.get();
    open();
    ASSERT_NE(sid_, 0u);

    endVerifiedState(context);
    fakeaudit::onRecord([context](const std::string &text) {
        if (text.rfind("[YDR:PIN] verify PIN success", 0) == 0) {
            const std::lock_guard guard(moduleMutex);
            connectAndTestToken(context, bustest::kSecondDevice);
        }
    });
    EXPECT_EQ(verify(0, kTestAdminPin), 0u);
    fakeaudit::onRecord(nullptr);
    EXPECT_EQ(skfConnectedDeviceName(), bustest::kSecondDevice);
    EXPECT_EQ(role(), RoleNone);

    // The PIN of the token now in use gives the role (this program has no
    // integrity reference, so its self-test ended at YdrError).
    setYdrStatus(context, YdrWork);
    EXPECT_EQ(verify(0, bustest::kSecondPins.admin), 0u);
    EXPECT_EQ(role(), RoleAdmin);
    ydr_audit_close();
}

}  // namespace
