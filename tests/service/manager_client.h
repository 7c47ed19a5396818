// A test client of the administration road: the client's own SM2 key
// (OpenSSL), the session key obtained with GenerateAndExportSessionKey and
// unwrapped on the client side, PINs encrypted under it, and the calls of
// the Manager and Certificate objects.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus_client.h"
#include "skf.h"

namespace managertest {

using bustest::BusClient;
using bustest::CallResult;
using Bytes = std::vector<uint8_t>;

inline constexpr const char *kCryptographicPath = "/org/zantor/Corvane1/Cryptographic";
inline constexpr const char *kCryptographicInterface = "org.zantor.Corvane1.Cryptographic";
inline constexpr const char *kManagerPath = "/org/zantor/Corvane1/Manager";
inline constexpr const char *kManagerInterface = "org.zantor.Corvane1.Manager";
inline constexpr const char *kCertificatePath = "/org/zantor/Corvane1/Certificate";
inline constexpr const char *kCertificateInterface = "org.zantor.Corvane1.Certificate";

struct PkeyFree {
    void operator()(EVP_PKEY *pkey) const noexcept { EVP_PKEY_free(pkey); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The client's SM2 key pair, made by OpenSSL.
class ClientSm2Key {
public:
    ClientSm2Key();
    bool ok() const { return pkey_ != nullptr; }
    // The public key as the token record (coordinates right-aligned).
    ECCPUBLICKEYBLOB publicBlob() const;
    // Decrypts a cipher record (fixed part and CipherLen bytes) by way of
    // its GM/T 0009 DER form. False when it does not decrypt.
    bool decryptBlob(const Bytes &blob, Bytes *plain) const;

private:
    PkeyPtr pkey_;
};

// A session key as both sides know it.
struct SessionKey {
    uint64_t handle = 0;
    Bytes key;
};

// GenerateAndExportSessionKey with `algId` under the client's key, and the
// key unwrapped. *key is filled only when the call succeeded and the key
// unwrapped.
CallResult generateSessionKey(BusClient &client, uint32_t sid, uint32_t algId, const ClientSm2Key &wrapKey,
                              SessionKey *key);

// SM4-ECB with PKCS#5 padding under the session key, by OpenSSL.
Bytes encryptUnder(const SessionKey &key, const std::string &text);

// Initialize with the ciphers and their exact lengths.
CallResult initialize(BusClient &client, uint32_t sid, bool reset, const Bytes &adminCipher,
                      const Bytes &newAdminCipher, const Bytes &newUserCipher);
// Initialize with explicit lengths.
CallResult initialize(BusClient &client, uint32_t sid, bool reset, const Bytes *const ciphers[3],
                      const uint32_t lengths[3]);

struct PinReply {
    CallResult call;
    uint32_t retries = 0;
    uint32_t result = 0;
};
PinReply changePin(BusClient &client, uint32_t sid, uint32_t pinType, const Bytes &oldCipher, const Bytes &newCipher);
PinReply changePin(BusClient &client, uint32_t sid, uint32_t pinType, const Bytes &oldCipher, const Bytes &newCipher,
                   uint32_t oldLength, uint32_t newLength);
PinReply unlockUser(BusClient &client, uint32_t sid, const Bytes &adminCipher, const Bytes &userCipher);
PinReply unlockUser(BusClient &client, uint32_t sid, const Bytes &adminCipher, const Bytes &userCipher,
                    uint32_t adminLength, uint32_t userLength);
CallResult changeSessionTimeout(BusClient &client, uint32_t sid, uint32_t seconds);
CallResult changeRetryCount(BusClient &client, uint32_t sid);

// Certificate.Import with the text's own length (plus one with the NUL).
CallResult importCertificate(BusClient &client, uint32_t sid, uint32_t type, const std::string &text,
                             bool countNul = false);
CallResult importCertificateWithLength(BusClient &client, uint32_t sid, uint32_t type, const std::string &text,
                                       uint32_t length);
struct ExportReply {
    CallResult call;
    Bytes bytes;
    uint32_t length = 0;
};
ExportReply exportCertificate(BusClient &client, uint32_t sid, uint32_t type);

// Remaining retries of a PIN from GetPINInfo; -1 when the call fails.
int remainingRetries(BusClient &client, uint32_t pinType);

}  // namespace managertest
