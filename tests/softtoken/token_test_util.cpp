/*
 * Sets up software tokens for in-process tests and wraps the SKF calls the tests repeat. Token
 * creation, insertion, removal and control-setting edits go to the softtoken functions on the
 * state directory of a test environment. A Session connects a token and opens its application, and
 * disconnects when destroyed. The remaining helpers decode hex, split NUL-separated name lists and
 * time a call. The ASSERT_ macros return only from the helper that holds them, so a failed set-up
 * step ends that helper but not the calling test.
 */
#include "token_test_util.h"

#include <future>
#include <memory>
#include <thread>

#include "control.h"
#include "device_registry.h"
#include "state_paths.h"

namespace tokentest {

// createToken answers an error text that is empty on success. Because ASSERT_EQ returns on
// failure, the token is never inserted when creation failed.
void makeToken(const testsupport::SoftTokenEnv &env, const std::string &name, bool insert, uint32_t maxRetries) {
    std::string error = softtoken::createToken(env.stateDir(), name, kAdminPin, kUserPin, maxRetries);
    ASSERT_EQ(error, "");
    if (insert)
        insertToken(env, name);
}

void insertToken(const testsupport::SoftTokenEnv &env, const std::string &name) {
    ASSERT_EQ(softtoken::insertToken(env.stateDir(), name), "");
}

void removeToken(const testsupport::SoftTokenEnv &env, const std::string &name) {
    ASSERT_EQ(softtoken::removeToken(env.stateDir(), name), "");
}

void setSm1Mode(const testsupport::SoftTokenEnv &env, bool sm4) {
    ASSERT_TRUE(softtoken::editControl(env.stateDir(), [&](softtoken::ControlSettings &s) {
        // A true sm4 selects Sm1Mode::sm4; false selects Sm1Mode::recorded.
        s.sm1 = sm4 ? softtoken::Sm1Mode::sm4 : softtoken::Sm1Mode::recorded;
        return true;
    }));
}

void injectFault(const testsupport::SoftTokenEnv &env, const std::string &function, ULONG result, uint32_t count,
                 bool zeroLength, uint32_t skip) {
    ASSERT_TRUE(softtoken::editControl(env.stateDir(), [&](softtoken::ControlSettings &s) {
        // Assigning by function name replaces any fault set earlier for the same function.
        s.faults[function] = softtoken::InjectedFault{result, count, zeroLength, skip};
        return true;
    }));
}

void setRandomPattern(const testsupport::SoftTokenEnv &env, const std::vector<uint8_t> &pattern, uint32_t count) {
    ASSERT_TRUE(softtoken::editControl(env.stateDir(), [&](softtoken::ControlSettings &s) {
        s.random.pattern = pattern;
        s.random.count = count;
        return true;
    }));
}

// EXPECT_EQ lets construction go on after a failure. The application is opened only when a device
// handle came back, and ok() reports whether both handles are set.
Session::Session(const std::string &name) {
    EXPECT_EQ(SKF_ConnectDev(S(name), &dev), SAR_OK);
    if (dev) {
        EXPECT_EQ(SKF_OpenApplication(dev, S(kApp), &app), SAR_OK);
    }
}

// Only the device is disconnected. The application handle is not closed on its own.
Session::~Session() {
    if (dev)
        SKF_DisConnectDev(dev);
}

void Session::loginUser() {
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
}

void Session::loginAdmin() {
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_OK);
}

// Failures are only EXPECTed, so the returned container handle may be null. The public key is
// copied out only when pub is given.
HCONTAINER Session::containerWithSigningKey(const std::string &name, ECCPUBLICKEYBLOB *pub) {
    loginUser();
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_CreateContainer(app, S(name), &c), SAR_OK);
    ECCPUBLICKEYBLOB blob{};
    EXPECT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_1, &blob), SAR_OK);
    if (pub)
        *pub = blob;
    return c;
}

std::vector<uint8_t> bytesOf(const std::string &hex) {
    std::string raw;
    EXPECT_TRUE(softtoken::hexDecode(hex, &raw)) << hex;
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Walks NUL-terminated names until an empty name or the end of size. For example, "a\0bc\0\0" with
// size 6 yields "a" (pos 0), then "bc" (pos 2), then stops at pos 5.
std::vector<std::string> splitMultiString(const char *list, size_t size) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < size && list[pos] != '\0') {
        std::string name(list + pos);
        pos += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

bool returnsWithin(std::chrono::milliseconds timeout, std::function<void()> call) {
    // The promise is shared with the detached thread, so it stays valid when the thread outlives
    // this call after a time-out.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, call = std::move(call)] {
        call();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

std::string stateFile(const testsupport::SoftTokenEnv &env, const std::string &name) {
    return softtoken::TokenPaths(env.stateDir(), name).stateFile().full();
}

}  // namespace tokentest
