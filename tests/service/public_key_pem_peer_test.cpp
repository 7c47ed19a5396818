// The PEM text of an SM2 public key, byte for byte against the public-key
// files that the GmSSL peer and the openssl command write for the same key.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gmssl_peer.h"
#include "public_key_pem.h"
#include "temp_dir.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;

// The public point of a "PUBLIC KEY" PEM file, read with OpenSSL.
bool pointOf(const std::string &pem, SM2_POINT *point) {
    // The BIO reads pem's bytes in place; the unique_ptrs free the BIO and the key on every return
    // path.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    uint8_t encoded[65];
    std::size_t length = 0;
    // Accepts only the 65-byte uncompressed encoding, 0x04 followed by 32 bytes of x and 32 of y.
    // Any other length or leading byte returns false.
    if (!pkey ||
        EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) != 1 ||
        length != 65 || encoded[0] != 0x04) {
        return false;
    }
    std::memcpy(point->x, encoded + 1, 32);
    std::memcpy(point->y, encoded + 33, 32);
    return true;
}

void expectOurTextEquals(const std::string &theirs) {
    // The length check comes first, so a file of another size fails before it is parsed.
    ASSERT_EQ(theirs.size(), kSm2PublicKeyPemLength) << theirs;
    SM2_KEY key;
    ASSERT_TRUE(pointOf(theirs, &key.public_key)) << theirs;
    std::string ours;
    // Our text is rebuilt from just the public point taken from theirs; the call must return 178,
    // and the text must then match theirs byte for byte.
    ASSERT_EQ(sm2PublicKeyInfoToPemString(&key, &ours), 178);
    EXPECT_EQ(ours, theirs);
}

TEST(Sm2PublicKeyPemPeers, SameTextAsTheGmsslPeer) {
    TempDir dir("pubkey-pem-peer");
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    // Three freshly generated keys, so the comparison covers more than one set of coordinate
    // bytes.
    for (int round = 0; round < 3; ++round) {
        const std::string pub = dir.file("pub" + std::to_string(round) + ".pem");
        const std::string key = dir.file("key" + std::to_string(round) + ".pem");
        ASSERT_EQ(peer.gmssl({"sm2keygen", "-pass", "Pass1234", "-out", key, "-pubout", pub}), 0);
        expectOurTextEquals(TempDir::read(pub));
    }
}

TEST(Sm2PublicKeyPemPeers, SameTextAsOpenssl) {
    TempDir dir("pubkey-pem-openssl");
    const std::string key = dir.file("key.pem");
    const std::string pub = dir.file("pub.pem");
    // std::system returns 0 only if both openssl commands succeed, since they are joined by &&.
    // Their error output is discarded.
    ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + shellQuoted(key) +
                           " 2>/dev/null && openssl pkey -in " + shellQuoted(key) + " -pubout -out " +
                           shellQuoted(pub) + " 2>/dev/null")
                              .c_str()),
              0);
    expectOurTextEquals(TempDir::read(pub));
}

}  // namespace
