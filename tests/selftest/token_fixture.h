// A software token for one test, connected through the token access layer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skf/skf_wrapper.h"
#include "soft_token_env.h"

inline constexpr const char *kFactoryAdminPin = "53535353";
inline constexpr const char *kFactoryUserPin = "86868686";
inline constexpr const char *kAdminPin = "24682468";
inline constexpr const char *kUserPin = "13571357";

// What selfTest prints when every test passes.
inline constexpr const char *kAllTestsPassed =
    "success random poker test!\n"
    "success sm2 test!\n"
    "success sm3 test!\n"
    "success sm4 test!\n";

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.createAndInsert();
        ASSERT_NO_FATAL_FAILURE(createContainers());
        ASSERT_EQ(skfConnectDev(nullptr), kSkfOk);
    }
    void TearDown() override { skfDisconnectDev(); }

    // Stores both PINs in the token's PIN files, as the module does, and
    // optionally gives the user container its signing key pair.
    void provision(bool withSigningKey = true) {
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), kSkfOk);
        ASSERT_EQ(skfChangePIN(ADMIN_TYPE, kFactoryAdminPin, kAdminPin, nullptr), kSkfOk);
        ASSERT_EQ(skfChangePIN(USER_TYPE, kFactoryUserPin, kUserPin, nullptr), kSkfOk);
        if (withSigningKey) {
            ASSERT_EQ(skfVerifyPIN(USER_TYPE, kUserPin, nullptr), kSkfOk);
            ECCPUBLICKEYBLOB publicKey{};
            ASSERT_EQ(skfGenSM2SignKeyPair(kSkfUserContainer, &publicKey), kSkfOk);
        }
    }

    // Runs the token's control command; the test stops when it fails.
    void control(const std::vector<std::string> &args) { ASSERT_EQ(env_.ctl(args), 0); }

    void injectFault(const std::string &function, int count = 1) {
        control({"fault", function, "0x0A000001", "--count", std::to_string(count)});
    }

    // The next random sample is perfectly even (bit pairs 00, 01, 10, 11 in
    // turn) and passes the poker test: a run that is not about randomness
    // then does not depend on the small chance that a real sample fails.
    void evenNextRandomSample() { control({"random", "1b", "--count", "1"}); }

    // The next count calls of function report success without doing
    // anything, and any output length they return is 0.
    void injectEmptyAnswer(const std::string &function, int count = 1) {
        control({"fault", function, "0", "--count", std::to_string(count), "--zero-length"});
    }

    testsupport::SoftTokenEnv env_;

private:
    // A new token has no containers; the module's provisioning creates the
    // user and administrator containers. Done here through the token's own
    // interface, before the layer connects.
    static void createContainers() {
        std::string deviceName = kSkfDefaultDeviceName;
        std::string appName = kSkfApplicationName;
        std::string userPin = kFactoryUserPin;
        DEVHANDLE device = nullptr;
        HAPPLICATION app = nullptr;
        ASSERT_EQ(SKF_ConnectDev(deviceName.data(), &device), SAR_OK);
        ASSERT_EQ(SKF_OpenApplication(device, appName.data(), &app), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, userPin.data(), &retries), SAR_OK);
        for (std::string name : {kSkfUserContainerName, kSkfAdminContainerName}) {
            HCONTAINER container = nullptr;
            ASSERT_EQ(SKF_CreateContainer(app, name.data(), &container), SAR_OK);
            ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
        }
        ASSERT_EQ(SKF_CloseApplication(app), SAR_OK);
        ASSERT_EQ(SKF_DisConnectDev(device), SAR_OK);
    }
};
