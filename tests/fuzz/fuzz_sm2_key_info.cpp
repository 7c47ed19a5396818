// Password-encrypted PKCS#8 SM2 keys (EncryptedPrivateKeyInfo, PBES2).
// Three ways in, chosen by the first input byte:
//   0  the input is the DER envelope;
//   1  the input is PEM text holding it;
//   2  the input is the decrypted PrivateKeyInfo, put in an envelope here
//      (one PBKDF2 iteration) so that the reader behind the decryption is
//      reached through the real decrypting path.
// Envelopes asking for more than a few thousand PBKDF2 iterations are
// only parsed, not decrypted: the reader allows up to 16M, which is slow
// by design. A key read is a whole key pair: written as PrivateKeyInfo it
// reads back as the same key, OpenSSL reads that PKCS#8 structure too,
// and where OpenSSL makes a key of it, it is the same private scalar.
#include "fuzz_support.h"
#include "pbes2_envelope.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>

#include "crypto/pem.h"
#include "crypto/sm2_key_encrypt_parts.h"
#include "crypto/sm2_key_info.h"

namespace {

constexpr char kPass[] = "fuzz";
constexpr uint32_t kMaxIterations = 4096;

// OpenSSL's reading of the PrivateKeyInfo: false when it refuses the
// structure; *scalarKnown when it also made a key whose scalar it gives.
bool opensslReads(std::span<const uint8_t> plain, uint8_t scalar[32], bool *scalarKnown) {
    *scalarKnown = false;
    const unsigned char *p = plain.data();
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain.size()));
    if (info == nullptr) {
        ERR_clear_error();
        return false;
    }
    if (EVP_PKEY *pkey = EVP_PKCS82PKEY(info)) {
        BIGNUM *d = nullptr;
        if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 && BN_bn2binpad(d, scalar, 32) == 32)
            *scalarKnown = true;
        BN_clear_free(d);
        EVP_PKEY_free(pkey);
    }
    PKCS8_PRIV_KEY_INFO_free(info);
    ERR_clear_error();
    return true;
}

void checkKey(const SM2_KEY &key) {
    FUZZ_CHECK(key.has_private_key);
    std::vector<uint8_t> plain;
    FUZZ_CHECK(sm2_private_key_info_to_der(&key, &plain) == 1);
    SM2_KEY back;
    FUZZ_CHECK(sm2_private_key_info_from_der(&back, plain) == 1);
    FUZZ_CHECK(std::memcmp(back.private_key, key.private_key, 32) == 0);
    FUZZ_CHECK(std::memcmp(&back.public_key, &key.public_key, sizeof key.public_key) == 0);
}

// Decrypts when the envelope parses and is cheap enough; 1 read, 0 not
// tried, -1 refused.
int readEnvelope(std::span<const uint8_t> der, SM2_KEY *key) {
    gmcrypto::detail::Pbes2Params params;
    std::span<const uint8_t> encrypted;
    if (!gmcrypto::detail::read_encrypted_private_key_info(der, &params, &encrypted)) {
        FUZZ_CHECK(sm2_private_key_info_decrypt_from_der(key, kPass, der) == -1);
        return -1;
    }
    FUZZ_CHECK(params.iterations >= 1 && params.iv.size() == 16);
    if (params.iterations > kMaxIterations)
        return 0;
    return sm2_private_key_info_decrypt_from_der(key, kPass, der) == 1 ? 1 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const uint8_t mode = in.byte() % 3;
    const std::span<const uint8_t> rest = in.rest();
    SM2_KEY key;
    if (mode == 0) {
        if (readEnvelope(rest, &key) == 1)
            checkKey(key);
        return 0;
    }
    if (mode == 1) {
        const std::string_view text(reinterpret_cast<const char *>(rest.data()), rest.size());
        std::vector<uint8_t> der;
        if (pem_read(text, "ENCRYPTED PRIVATE KEY", &der) != 1) {
            FUZZ_CHECK(sm2_private_key_info_decrypt_from_pem(&key, kPass, text) == -1);
            return 0;
        }
        const int r = readEnvelope(der, &key);
        if (r == 0)
            return 0;
        SM2_KEY viaPem;
        FUZZ_CHECK((sm2_private_key_info_decrypt_from_pem(&viaPem, kPass, text) == 1) == (r == 1));
        if (r == 1) {
            FUZZ_CHECK(std::memcmp(viaPem.private_key, key.private_key, 32) == 0);
            checkKey(key);
        }
        return 0;
    }
    const std::vector<uint8_t> envelope = fuzzsupport::pbes2Envelope(rest, kPass, 1);
    FUZZ_CHECK(!envelope.empty());
    const bool ours = sm2_private_key_info_decrypt_from_der(&key, kPass, envelope) == 1;
    FUZZ_CHECK(ours == (sm2_private_key_info_from_der(&key, rest) == 1));
    if (!ours)
        return 0;
    checkKey(key);
    uint8_t scalar[32];
    bool scalarKnown = false;
    FUZZ_CHECK(opensslReads(rest, scalar, &scalarKnown));
    if (scalarKnown)
        FUZZ_CHECK(std::memcmp(scalar, key.private_key, 32) == 0);
    return 0;
}
