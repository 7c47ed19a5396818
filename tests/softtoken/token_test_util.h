// Shared helpers of the software token's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "soft_token_env.h"

namespace tokentest {

constexpr const char *kDevice = "ES3000GM VCR 1";
constexpr const char *kApp = "ENTERSAFE-ESPK";
constexpr const char *kAdminPin = "53535353";
constexpr const char *kUserPin = "86868686";

// The SKF interface takes non-const strings it never changes.
inline LPSTR S(const char *s) { return const_cast<LPSTR>(s); }
inline LPSTR S(const std::string &s) { return const_cast<LPSTR>(s.c_str()); }

// In-process token set-up in the state directory of env (no child process).
void makeToken(const testsupport::SoftTokenEnv &env, const std::string &name = kDevice, bool insert = true,
               uint32_t maxRetries = 10);
void insertToken(const testsupport::SoftTokenEnv &env, const std::string &name = kDevice);
void removeToken(const testsupport::SoftTokenEnv &env, const std::string &name = kDevice);
void setSm1Mode(const testsupport::SoftTokenEnv &env, bool sm4);
// The first skip calls of function run normally, the count after them
// answer result.
void injectFault(const testsupport::SoftTokenEnv &env, const std::string &function, ULONG result, uint32_t count = 1,
                 bool zeroLength = false, uint32_t skip = 0);
void setRandomPattern(const testsupport::SoftTokenEnv &env, const std::vector<uint8_t> &pattern, uint32_t count = 1);

// A connection and its application, closed on destruction.
class Session {
public:
    explicit Session(const std::string &name = kDevice);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok() const { return dev != nullptr && app != nullptr; }
    void loginUser();
    void loginAdmin();
    // Creates a container with a signing key pair (user PIN verified first).
    HCONTAINER containerWithSigningKey(const std::string &name, ECCPUBLICKEYBLOB *pub = nullptr);

    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

// Test fixture: a fresh state directory with the default token inserted.
class TokenTest : public ::testing::Test {
protected:
    TokenTest() { makeToken(env); }
    testsupport::SoftTokenEnv env;
};

std::vector<uint8_t> bytesOf(const std::string &hex);
std::vector<std::string> splitMultiString(const char *list, size_t size);

// Runs call on a thread of its own and waits up to timeout for it; false
// when it has not returned by then (the thread is left behind, stuck).
bool returnsWithin(std::chrono::milliseconds timeout, std::function<void()> call);

// The path of the state file of token `name`.
std::string stateFile(const testsupport::SoftTokenEnv &env, const std::string &name = kDevice);

}  // namespace tokentest
