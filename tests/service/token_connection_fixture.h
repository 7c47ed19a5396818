// The fixture of the tests that end a token connection around a session's
// calls: the Session, Cryptographic and Manager objects served in process
// (LoggedModuleTest), and a second provisioned token when a test asks for
// one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "bus_objects.h"
#include "device_events.h"
#include "logged_module_test.h"
#include "pin_cipher.h"
#include "served_session.h"
#include "token_switch.h"

using bustest::kSecondDevice;

class TokenConnectionTest : public LoggedModuleTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(serve({&kSessionObject, &kCryptographicObject, &kManagerObject})); }

    ModuleContext *context() const { return module_.context.get(); }

    // A second provisioned token beside the first, which stays connected.
    void addSecondToken() {
        ASSERT_EQ(module_.token.ctl({"create", kSecondDevice}), 0);
        ASSERT_EQ(module_.token.ctl({"insert", kSecondDevice}), 0);
        ASSERT_EQ(
            bustest::provisionConnectedToken(bustest::TokenSetup::Initialised, kSecondDevice, bustest::kSecondPins), 0);
    }
};

// A PIN as a client of the Manager object sends it: encrypted under the
// session key `key`.
inline std::vector<uint8_t> pinCipher(uint64_t key, const char *pin) {
    std::vector<uint8_t> cipher(64);
    ULONG length = static_cast<ULONG>(cipher.size());
    EXPECT_EQ(encryptBySessionKey(asHandle(key), reinterpret_cast<const uint8_t *>(pin),
                                  static_cast<ULONG>(std::strlen(pin)), cipher.data(), &length),
              0);
    cipher.resize(length);
    return cipher;
}

// What ends the connection, as the daemon's threads do it.
inline void removalAndArrival(ModuleContext *context) {
    std::lock_guard guard(moduleMutex);
    handleDeviceEvent(context, kDeviceRemoved);
    handleDeviceEvent(context, kDeviceInserted);
}

inline void switchToSecondToken(ModuleContext *context) {
    EXPECT_EQ(switchToToken(context, kSecondDevice), kSwitchDone);
}
