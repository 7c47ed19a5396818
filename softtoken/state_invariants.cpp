/*
 * Checks a loaded TokenState entry by entry and rejects it at the first breach. It checks the
 * device name and serial, each PIN record, and each file and container. It also sums file data and
 * certificate bytes against kTotalSpace. A stored key pair is checked by deriving the public key
 * from the private key with sm2_key_set_private_key and comparing both coordinates.
 */
#include "state_invariants.h"

#include <cstring>

#include "crypto/sm2.h"
#include "skf.h"
#include "state_paths.h"

namespace softtoken {

namespace {

// Names of files and containers: what SKF name arguments can carry.
bool isStoredName(const std::string &name) { return !name.empty() && name.find('\0') == std::string::npos; }

// Unlike the device name, an empty serial is accepted. Control bytes and DEL are rejected, while
// bytes above 0x7f pass.
bool isSerialNumber(const std::string &serial) {
    if (serial.size() > kMaxSerialLength)
        return false;
    for (unsigned char c : serial)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool validPin(const PinRecord &pin) {
    // remaining may be 0 but never above maxRetries: maxRetries 10 with remaining 11 is rejected,
    // and so is maxRetries 0.
    return pin.maxRetries >= 1 && pin.maxRetries <= kMaxRetryLimit && pin.remaining <= pin.maxRetries;
}

// A container slot without a key pair is valid.
bool validKeyPair(const std::optional<KeyPairRecord> &record) {
    if (!record)
        return true;
    SM2_KEY key;
    // A private key the library refuses makes the pair invalid, without comparing coordinates.
    return sm2_key_set_private_key(&key, record->privateKey.data()) == 1 &&
           std::memcmp(key.public_key.x, record->x.data(), 32) == 0 &&
           std::memcmp(key.public_key.y, record->y.data(), 32) == 0;
}

}  // namespace

bool isValidAccessRights(uint32_t rights) {
    // Only these exact values pass; any other bit combination, even one containing them, is
    // rejected.
    return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT || rights == SECURE_USER_ACCOUNT ||
           rights == (SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT) || rights == SECURE_ANYONE_ACCOUNT;
}

bool holdsStateInvariants(const TokenState &s) {
    if (!isValidDeviceName(s.name) || !isSerialNumber(s.serial))
        return false;
    for (const auto &pin : s.pins)
        if (!validPin(pin))
            return false;
    if (s.files.size() > kMaxFiles || s.containers.size() > kMaxContainers)
        return false;
    // Entry counts are capped above before summing. Key material is not counted, only file data
    // and certificates.
    uint64_t used = 0;
    for (const auto &[name, file] : s.files) {
        if (!isStoredName(name) || !isValidAccessRights(file.readRights) || !isValidAccessRights(file.writeRights))
            return false;
        used += file.data.size();
    }
    for (const auto &[name, c] : s.containers) {
        if (!isStoredName(name) || c.signCert.size() > kMaxCertificateSize || c.encCert.size() > kMaxCertificateSize ||
            !validKeyPair(c.signKey) || !validKeyPair(c.encKey))
            return false;
        used += c.signCert.size() + c.encCert.size();
    }
    return used <= kTotalSpace;
}

}  // namespace softtoken
