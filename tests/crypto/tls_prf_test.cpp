/*
 * Checks the SM3-based TLS PRF and the key-schedule helpers built on it against an independent
 * P_SM3 written here on OpenSSL's HMAC. hmac_sm3 computes one HMAC-SM3, and reference_prf chains
 * it into the RFC 5246 expansion. Each test compares hex strings, so a mismatch prints both
 * outputs, and all inputs come from prfPattern so every run sees the same bytes.
 */
#include "crypto/tls/tls_prf.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using crypto_test::to_hex;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hmac_sm3(const Bytes &key, const Bytes &data) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SM3";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A null key pointer given to EVP_MAC_init means no new key is set, so an empty key is passed
    // as this non-null byte with size zero.
    static const uint8_t empty = 0;
    // Sized to the 32-byte SM3 digest, which is also the block size of the expansion in
    // reference_prf.
    Bytes out(32);
    size_t outlen = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, data.data(), data.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &outlen, out.size()), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

Bytes joined(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// RFC 5246 section 5, P_SM3(secret, label || seed), written out directly
// on OpenSSL's HMAC.
Bytes reference_prf(const Bytes &secret, const char *label, const Bytes &seed, size_t n) {
    const Bytes label_seed = joined(text(label), seed);
    Bytes out;
    // a holds A(i): A(1) = HMAC(secret, label||seed), and each round emits HMAC(secret,
    // A(i)||label||seed) before stepping to A(i+1) = HMAC(secret, A(i)).
    Bytes a = hmac_sm3(secret, label_seed);
    while (out.size() < n) {
        out = joined(out, hmac_sm3(secret, joined(a, label_seed)));
        a = hmac_sm3(secret, a);
    }
    // Whole 32-byte blocks are produced and the tail is cut off: n = 33 runs two rounds for 64
    // bytes and keeps 33, while n = 200 runs seven rounds for 224.
    out.resize(n);
    return out;
}

Bytes prfPattern(size_t n, uint8_t seed) {
    Bytes v(n);
    // Byte i is seed + 7i mod 256, so seed 1 gives 1, 8, 15, 22, and different seeds give
    // different but repeatable data.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(TlsPrf, MatchesP_SM3ForLengthsAroundTheBlockSize) {
    const Bytes secret = prfPattern(48, 1);
    const Bytes seed = prfPattern(64, 9);
    const Bytes more = prfPattern(5, 77);
    // Lengths below, at and just past one and two 32-byte blocks. tls_prf takes the seed in two
    // parts, and the reference is fed their concatenation.
    for (size_t n : {size_t{1}, size_t{12}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{128}, size_t{200}}) {
        Bytes out(n);
        ASSERT_EQ(tls_prf(secret.data(), secret.size(), "test label", seed.data(), seed.size(), more.data(),
                          more.size(), n, out.data()),
                  1);
        EXPECT_EQ(to_hex(out), to_hex(reference_prf(secret, "test label", joined(seed, more), n))) << n;
    }
}

TEST(TlsPrf, KeySchedule) {
    // A 48-byte pre-master secret that opens with the two version bytes
    // tls_pre_master_secret_generate writes for TLCP.
    const Bytes pms = joined(Bytes{0x01, 0x01}, prfPattern(46, 3));
    const Bytes client_random = prfPattern(32, 100);
    const Bytes server_random = prfPattern(32, 200);

    uint8_t master[TLS_MASTER_SECRET_SIZE];
    ASSERT_EQ(tls_master_secret_generate(master, pms.data(), client_random.data(), server_random.data()), 1);
    const Bytes master_v(master, master + sizeof master);
    EXPECT_EQ(to_hex(master_v), to_hex(reference_prf(pms, "master secret", joined(client_random, server_random), 48)));

    uint8_t key_block[TLCP_KEY_BLOCK_SIZE];
    ASSERT_EQ(tlcp_key_block_generate(key_block, master, client_random.data(), server_random.data()), 1);
    EXPECT_EQ(to_hex(key_block, sizeof key_block),
              to_hex(reference_prf(master_v, "key expansion", joined(server_random, client_random), 128)));

    const Bytes hash = prfPattern(32, 50);
    for (const char *label : {TLS_LABEL_CLIENT_FINISHED, TLS_LABEL_SERVER_FINISHED}) {
        uint8_t verify_data[TLS_VERIFY_DATA_SIZE];
        ASSERT_EQ(tls_verify_data_generate(verify_data, master, label, hash.data()), 1);
        EXPECT_EQ(to_hex(verify_data, sizeof verify_data), to_hex(reference_prf(master_v, label, hash, 12)));
    }
    uint8_t verify_data[TLS_VERIFY_DATA_SIZE];
    // Only the two finished labels are accepted; any other label returns -1.
    EXPECT_EQ(tls_verify_data_generate(verify_data, master, "other finished", hash.data()), -1);
}

TEST(TlsPrf, PreMasterSecretCarriesTheVersion) {
    uint8_t a[TLS_PRE_MASTER_SECRET_SIZE];
    uint8_t b[TLS_PRE_MASTER_SECRET_SIZE];
    ASSERT_EQ(tls_pre_master_secret_generate(a, TLS_protocol_tlcp), 1);
    ASSERT_EQ(tls_pre_master_secret_generate(b, TLS_protocol_tlcp), 1);
    EXPECT_EQ(a[0], 0x01);
    EXPECT_EQ(a[1], 0x01);
    // The 46 bytes after the version are fresh on each call, so two calls differ.
    EXPECT_NE(std::memcmp(a + 2, b + 2, 46), 0);
    EXPECT_EQ(tls_pre_master_secret_generate(a, 0x0102), -1);
}

TEST(TlsPrf, RefusesMissingArguments) {
    uint8_t out[12];
    const uint8_t secret[4] = {1, 2, 3, 4};
    // Each call leaves out one required argument (the label, the secret, a seed pointer with a
    // non-zero length, or the output buffer), and each returns -1.
    EXPECT_EQ(tls_prf(secret, 4, nullptr, nullptr, 0, nullptr, 0, 12, out), -1);
    EXPECT_EQ(tls_prf(nullptr, 4, "x", nullptr, 0, nullptr, 0, 12, out), -1);
    EXPECT_EQ(tls_prf(secret, 4, "x", nullptr, 3, nullptr, 0, 12, out), -1);
    EXPECT_EQ(tls_prf(secret, 4, "x", nullptr, 0, nullptr, 0, 12, nullptr), -1);
}

}  // namespace
