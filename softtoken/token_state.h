// The contents of one token: PINs, application files and containers.
// This is what the state file holds; the token access rules live elsewhere.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace softtoken {

constexpr const char *kApplicationName = "ENTERSAFE-ESPK";
constexpr const char *kDefaultDeviceName = "ES3000GM VCR 1";
constexpr const char *kFactoryAdminPin = "53535353";
constexpr const char *kFactoryUserPin = "86868686";
constexpr uint32_t kDefaultMaxRetries = 10;
constexpr uint32_t kTotalSpace = 256 * 1024;
constexpr size_t kMaxFileNameLength = 32;
constexpr size_t kMaxContainerNameLength = 64;
constexpr size_t kMaxContainers = 16;
constexpr size_t kMaxFiles = 64;
constexpr size_t kMaxCertificateSize = 16384;
constexpr size_t kMaxSerialLength = 32;
// PIN retry limits run from 1 to this.
constexpr uint32_t kMaxRetryLimit = 255;
// Largest plaintext or ciphertext of the external-key SM2 operations.
constexpr uint32_t kMaxEccBuffer = 65536;
// Far beyond any state the token writes; a longer state file is damaged.
constexpr size_t kMaxStateFileSize = 16u << 20;
// PIN hashing cost accepted from a state file.
constexpr uint32_t kMaxPinIterations = 1000000;

// Clears bytes that held secrets (a state's serial form, say) for good.
inline void wipeBytes(std::vector<uint8_t> *bytes) {
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
}

enum PinKind { kAdminPin = 0, kUserPin = 1 };

struct PinRecord {
    uint32_t maxRetries = kDefaultMaxRetries;
    uint32_t remaining = kDefaultMaxRetries;
    bool isDefault = true;
    uint32_t iterations = 0;
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 32> hash{};
};

struct TokenFile {
    uint32_t readRights = 0;
    uint32_t writeRights = 0;
    std::vector<uint8_t> data;
};

struct KeyPairRecord {
    KeyPairRecord() = default;
    KeyPairRecord(const KeyPairRecord &) = default;
    KeyPairRecord &operator=(const KeyPairRecord &) = default;
    // Every copy (states are copied for each change) wipes its private key.
    ~KeyPairRecord() { explicit_bzero(privateKey.data(), privateKey.size()); }

    std::array<uint8_t, 32> privateKey{};
    std::array<uint8_t, 32> x{};
    std::array<uint8_t, 32> y{};
};

struct ContainerRecord {
    std::optional<KeyPairRecord> signKey;
    std::optional<KeyPairRecord> encKey;
    std::vector<uint8_t> signCert;
    std::vector<uint8_t> encCert;
};

struct TokenState {
    uint64_t generation = 0;
    std::string name;
    std::string serial;
    std::array<PinRecord, 2> pins;
    std::map<std::string, TokenFile> files;
    std::map<std::string, ContainerRecord> containers;

    // Bytes taken by files and certificates, against kTotalSpace.
    uint32_t usedSpace() const;
    // What is left of kTotalSpace (0 when a state holds more).
    uint32_t freeSpace() const;
};

std::vector<uint8_t> serializeTokenState(const TokenState &state);
// False for anything that is not a complete, intact state of this version
// that the token could have written (see state_invariants.h).
bool parseTokenState(const std::vector<uint8_t> &bytes, TokenState *state);

}  // namespace softtoken
