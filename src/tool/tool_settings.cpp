// Settings of ydr-init: build-time defaults, overridable from the
// environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/hex.h"
#include "crypto/skf_records.h"
#include "crypto/sm2.h"
#include "tool_settings.h"

namespace {

// The built-in exercise private key (a valid SM2 scalar, 1 <= d < n - 1).
constexpr uint8_t kBuiltInExerciseKey[32] = {
    0x30, 0x0c, 0x7b, 0xf6, 0x89, 0x3f, 0x04, 0xd3, 0xe6, 0xf1, 0x22, 0x3c, 0x96, 0xa6, 0x4b, 0x8d,
    0x10, 0x2d, 0x03, 0x12, 0x8d, 0x22, 0xae, 0x6a, 0xaa, 0xbd, 0x32, 0xf9, 0x52, 0x07, 0x64, 0xdc,
};

// An unset variable quietly gives the built-in PIN. An empty value, or one of 256 or more
// characters that assign refuses, names the variable on standard error and falls back too.
void pinSetting(const char *variable, const char *builtIn, PinText *pin) {
    const char *configured = std::getenv(variable);
    if (configured != nullptr) {
        if (configured[0] != '\0' && pin->assign(configured))
            return;
        std::fprintf(stderr, "%s is not a PIN of 1 to %zu characters; using the built-in default\n", variable,
                     PinText::kMaxLength);
    }
    // Also reached after a failed assign, which has already wiped the buffer.
    pin->assign(builtIn);
}

// Wipes a byte vector's contents when it goes away.
struct WipedBytes {
    std::vector<uint8_t> bytes;
    ~WipedBytes() {
        if (!bytes.empty())
            explicit_bzero(bytes.data(), bytes.size());
    }
};

// Derives the public point from the 32-byte scalar d and writes both halves in the token's record
// forms. It gives false when sm2_key_set_private_key does not accept d.
bool keyPairFrom(const uint8_t d[32], ECCPRIVATEKEYBLOB *privateKey, ECCPUBLICKEYBLOB *publicKey) {
    SM2_KEY key;
    if (sm2_key_set_private_key(&key, d) != 1)
        return false;
    skf_records::privateKeyToBlob(key.private_key, privateKey);
    *publicKey = skf_records::pointToBlob(key.public_key);
    return true;
}

}  // namespace

void initialAdminPin(PinText *pin) { pinSetting(kInitialAdminPinEnv, kBuiltInInitialAdminPin, pin); }
void initialUserPin(PinText *pin) { pinSetting(kInitialUserPinEnv, kBuiltInInitialUserPin, pin); }
void interimAdminPin(PinText *pin) { pinSetting(kInterimAdminPinEnv, kBuiltInInterimAdminPin, pin); }
void interimUserPin(PinText *pin) { pinSetting(kInterimUserPinEnv, kBuiltInInterimUserPin, pin); }

bool exerciseKeyPair(ECCPRIVATEKEYBLOB *privateKey, ECCPUBLICKEYBLOB *publicKey) {
    if (privateKey == nullptr || publicKey == nullptr)
        return false;
    const char *configured = std::getenv(kExerciseKeyEnv);
    if (configured != nullptr) {
        // Declared inside the block so the decoded scalar is wiped on both the accepting path and
        // the fallback path.
        WipedBytes d;
        const std::string_view text(configured);
        // The value must be exactly 64 characters, decodable hex, 32 bytes and a scalar the SM2
        // code accepts; a 62-digit value fails the first test and falls back.
        if (text.size() == 64 && hex_to_bytes(text, &d.bytes) == 1 && d.bytes.size() == 32 &&
            keyPairFrom(d.bytes.data(), privateKey, publicKey))
            return true;
        std::fprintf(stderr, "%s is not a valid SM2 private key of 64 hexadecimal digits; using the built-in key\n",
                     kExerciseKeyEnv);
    }
    // The built-in key is used when nothing is configured or the configured key is refused.
    return keyPairFrom(kBuiltInExerciseKey, privateKey, publicKey);
}
