// Certificate lists from PEM, subject public keys, issuer signatures and the
// TLCP chain check, on certificates that OpenSSL makes at test time.
#include "crypto/x509.h"
#include "crypto/pem.h"

#include "der_build.h"
#include "hex.h"
#include "x509_test_pki.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace crypto_test;

namespace {

// Joins the DER certificates end to end with nothing between them, the exact form the list readers
// must produce and the chain check takes.
Bytes list(std::initializer_list<Bytes> certs) { return cat(certs); }

// The certificate with one byte changed, found by its content.
Bytes altered(Bytes der, const std::string &text) {
    // std::search finds the first occurrence of the text's bytes. XOR with 0x20 flips ASCII case,
    // so 'S' (0x53) becomes 's' (0x73): the length and DER structure stay intact and only the
    // signed content changes. The throw keeps a test from passing on a certificate that was never
    // altered.
    auto at = std::search(der.begin(), der.end(), text.begin(), text.end());
    if (at == der.end())
        throw std::runtime_error("text not in certificate");
    *at ^= 0x20;
    return der;
}

Bytes altered_signature(Bytes der) {
    // The signature is the certificate's last field, so a bit flipped five bytes from the end
    // changes only the signature value and leaves every length intact.
    der[der.size() - 5] ^= 0x01;  // inside s
    return der;
}

// Only subject and issuer are set; the rest keep the CertProfile defaults: not a CA, valid from a
// day ago to 30 days ahead, signed under the default SM2 identity.
CertProfile named(const char *subject, const char *issuer) {
    CertProfile profile;
    profile.subject = subject;
    profile.issuer = issuer;
    return profile;
}

// An empty issuer makes issue_cert reuse the subject, so the certificate is self-issued; the
// validity offsets are days from now.
CertProfile ca_spec(const char *subject, const char *issuer = "", int not_after_days = 30, int not_before_days = -1) {
    CertProfile profile = named(subject, issuer);
    profile.ca = true;
    profile.not_before_days = not_before_days;
    profile.not_after_days = not_after_days;
    return profile;
}

// Days relative to now: valid(-30, -1) expired yesterday, and valid(1, 30) starts tomorrow.
CertProfile valid(int not_before_days, int not_after_days) {
    CertProfile profile;
    profile.not_before_days = not_before_days;
    profile.not_after_days = not_after_days;
    return profile;
}

// The SM2 identity enters the signed digest, so a verifier must be given this same identity.
CertProfile signed_as(const char *id) {
    CertProfile profile;
    profile.signer_id = id;
    return profile;
}

// X.509 requires a verifier to reject a certificate carrying a critical extension it does not
// recognise, which the chain check is expected to do.
CertProfile with_unknown_critical_extension() {
    CertProfile profile;
    profile.unknown_critical_extension = true;
    return profile;
}

// Keys and certificates are made once per suite and shared by every test; tests that need other
// certificates build them locally from these keys.
class X509Certs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every key comes before any certificate, since the CA certificates are signed with keys
        // made here.
        root_key = make_sm2_key();
        other_key = make_sm2_key();
        lookalike_key = make_sm2_key();
        inter_key = make_sm2_key();
        inter2_key = make_sm2_key();
        sign_key = make_sm2_key();
        enc_key = make_sm2_key();
        ASSERT_TRUE(root_key && other_key && lookalike_key && inter_key && inter2_key && sign_key && enc_key);

        // Root CA gets ten years of validity; the other CAs use the 30-day default.
        root = issue_cert(ca_spec("Root CA", "", 3650), root_key.get(), root_key.get());
        other = issue_cert(ca_spec("Other CA"), other_key.get(), other_key.get());
        // Shares Root CA's subject name but has its own key, so a name match alone cannot pick the
        // right CA.
        lookalike = issue_cert(ca_spec("Root CA"), lookalike_key.get(), lookalike_key.get());
        // Sub CA is issued by Root CA, and Sub CA 2 by Sub CA, giving Root CA to Sub CA to Sub CA
        // 2.
        inter = issue_cert(ca_spec("Sub CA", "Root CA"), inter_key.get(), root_key.get());
        inter2 = issue_cert(ca_spec("Sub CA 2", "Sub CA"), inter2_key.get(), inter_key.get());
        // sign and enc are end-entity certificates issued directly by the root.
        sign = leaf("Server Sign", "Root CA", root_key.get());
        enc = leaf("Server Enc", "Root CA", root_key.get());
    }
    static void TearDownTestSuite() {
        // Frees the keys when the suite ends instead of during static destruction; the certificate
        // bytes need no cleanup.
        for (auto *k : {&root_key, &other_key, &lookalike_key, &inter_key, &inter2_key, &sign_key, &enc_key})
            k->reset();
    }

    // The subject picks the subject key: "Server Enc" gets enc_key and any other subject gets
    // sign_key. The profile arrives by value, and its subject and issuer are always overridden.
    static Bytes leaf(const std::string &subject, const std::string &issuer, EVP_PKEY *issuer_key, CertProfile profile = {}) {
        profile.subject = subject;
        profile.issuer = issuer;
        return issue_cert(profile, subject == "Server Enc" ? enc_key.get() : sign_key.get(), issuer_key);
    }

    static EvpKey root_key, other_key, lookalike_key, inter_key, inter2_key, sign_key, enc_key;
    static Bytes root, other, lookalike, inter, inter2, sign, enc;
};

// Out-of-class definitions of the static members declared above.
EvpKey X509Certs::root_key, X509Certs::other_key, X509Certs::lookalike_key, X509Certs::inter_key, X509Certs::inter2_key,
    X509Certs::sign_key, X509Certs::enc_key;
Bytes X509Certs::root, X509Certs::other, X509Certs::lookalike, X509Certs::inter, X509Certs::inter2, X509Certs::sign,
    X509Certs::enc;

}  // namespace

TEST_F(X509Certs, CertificateListsAreReadFromPem) {
    // Non-PEM text comes before, between and after the blocks; the reader must skip it and keep
    // the certificates in order.
    const std::string text = "CA list\n" + cert_pem(root) + "\nnext:\n" + cert_pem(sign) + cert_pem(enc) + "end\n";
    const Bytes expected = list({root, sign, enc});

    uint8_t buf[4096];
    size_t len = 0;
    // Returns 1 and sets len to the total size of the three DER certificates.
    ASSERT_EQ(x509_certs_from_pem(buf, &len, sizeof buf, text), 1);
    EXPECT_EQ(Bytes(buf, buf + len), expected);
    size_t count = 0;
    ASSERT_EQ(x509_certs_get_count(buf, len, &count), 1);
    EXPECT_EQ(count, 3u);
    const Bytes *each[] = {&root, &sign, &enc};
    for (int i = 0; i < 3; ++i) {
        const uint8_t *cert = nullptr;
        size_t certlen = 0;
        ASSERT_EQ(x509_certs_get_cert_by_index(buf, len, i, &cert, &certlen), 1);
        EXPECT_EQ(Bytes(cert, cert + certlen), *each[i]) << i;
    }
    const uint8_t *cert = nullptr;
    size_t certlen = 0;
    // Index 3 is one past the last certificate and -1 is negative; both are rejected.
    EXPECT_EQ(x509_certs_get_cert_by_index(buf, len, 3, &cert, &certlen), -1);
    EXPECT_EQ(x509_certs_get_cert_by_index(buf, len, -1, &cert, &certlen), -1);

    // Exactly enough room, and one byte too little.
    EXPECT_EQ(x509_certs_from_pem(buf, &len, expected.size(), text), 1);
    // The capacity is checked against the whole output: an exact fit succeeds, and one byte less
    // fails instead of truncating.
    EXPECT_EQ(x509_certs_from_pem(buf, &len, expected.size() - 1, text), -1);

    // One certificate: the first.
    ASSERT_EQ(x509_cert_from_pem(buf, &len, sizeof buf, text), 1);
    EXPECT_EQ(Bytes(buf, buf + len), root);
    EXPECT_EQ(x509_cert_from_pem(buf, &len, root.size() - 1, text), -1);

    // Streams, as the TLCP files are read back from the token: the last
    // byte (the final newline) turned into a terminator.
    std::string copy = text;
    copy.back() = '\0';
    // Each read consumes the stream, so it is reopened before the single-certificate read.
    FILE *fp = fmemopen(copy.data(), copy.size(), "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(x509_certs_from_pem(buf, &len, sizeof buf, fp), 1);
    std::fclose(fp);
    EXPECT_EQ(Bytes(buf, buf + len), expected);
    fp = fmemopen(copy.data(), copy.size(), "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(x509_cert_from_pem(buf, &len, sizeof buf, fp), 1);
    std::fclose(fp);
    EXPECT_EQ(Bytes(buf, buf + len), root);
}

TEST_F(X509Certs, TextWithoutCertificatesAndBadBlocks) {
    uint8_t buf[4096];
    size_t len = 99;
    // len starts at 99 so the test can tell that a text with no block sets it to 0 and returns 0,
    // not -1.
    EXPECT_EQ(x509_certs_from_pem(buf, &len, sizeof buf, "no certificates here\n"), 0);
    EXPECT_EQ(len, 0u);
    len = 99;
    EXPECT_EQ(x509_cert_from_pem(buf, &len, sizeof buf, ""), 0);
    EXPECT_EQ(len, 0u);

    const std::string good = cert_pem(sign);
    std::string bad_base64 = good;
    // The 27-character BEGIN line plus its newline fill offsets 0 to 27, so offset 40 lies 12
    // characters into the first base64 line, and '!' is not a base64 character.
    bad_base64[40] = '!';
    const Bytes with_trailing_byte = cat({sign, {0x00}});
    const Bytes two_in_one_block = cat({sign, enc});
    // A SEQUENCE holding two empty SEQUENCEs and a BIT STRING, shaped like a certificate but with
    // nothing inside.
    const Bytes not_a_cert = seq({seq({}), seq({}), tlv(0x03, {0x00})});
    const struct {
        std::string text;
        int first;  // what reading the first certificate gives
    } cases[] = {
        {bad_base64, -1},
        {good + bad_base64, 1},
        {good.substr(0, good.size() - 10), -1},
        {pem_write("CERTIFICATE", with_trailing_byte.data(), with_trailing_byte.size()), -1},
        {pem_write("CERTIFICATE", two_in_one_block.data(), two_in_one_block.size()), -1},
        {pem_write("CERTIFICATE", not_a_cert.data(), not_a_cert.size()), -1},
        {pem_write("CERTIFICATE", sign.data(), sign.size() - 1), -1},
    };
    // Every case fails as a list, even where the first block reads: a broken block is an error
    // (-1), not an absence of certificates (0).
    for (const auto &c : cases) {
        EXPECT_EQ(x509_certs_from_pem(buf, &len, sizeof buf, c.text), -1) << c.text;
        EXPECT_EQ(x509_cert_from_pem(buf, &len, sizeof buf, c.text), c.first) << c.text;
    }

    // Cut anywhere: never a certificate read (bar the final newline).
    for (size_t cut = 0; cut + 1 < good.size(); ++cut) {
        // Prefixes of length 0 up to size-2 must give 0 or -1; the cut that drops only the final
        // newline is left out.
        EXPECT_NE(x509_certs_from_pem(buf, &len, sizeof buf, good.substr(0, cut)), 1) << cut;
    }
}

TEST_F(X509Certs, SubjectPublicKeyIsTheSm2PointOfTheCertificate) {
    SM2_KEY key;
    // The point must equal the one OpenSSL encodes for sign_key, and only a public key is set.
    ASSERT_EQ(x509_cert_get_subject_public_key(sign.data(), sign.size(), &key), 1);
    const SM2_POINT expected = public_point(sign_key.get());
    EXPECT_EQ(std::memcmp(&key.public_key, &expected, sizeof expected), 0);
    EXPECT_FALSE(key.has_private_key);

    // A P-256 key is no SM2 key, even in a certificate an SM2 CA signed.
    EvpKey p256 = make_p256_key();
    ASSERT_TRUE(p256);
    const Bytes p256_cert = issue_cert(named("P-256", "Root CA"), p256.get(), root_key.get());
    EXPECT_EQ(x509_cert_get_subject_public_key(p256_cert.data(), p256_cert.size(), &key), -1);
    // The P-256 certificate still verifies under the root, since the check uses the issuer's SM2
    // key; only reading the subject key as SM2 fails.
    EXPECT_EQ(x509_cert_verify_by_ca_cert(p256_cert.data(), p256_cert.size(), root.data(), root.size(), SM2_DEFAULT_ID,
                                          SM2_DEFAULT_ID_LENGTH),
              1);
    // A certificate one byte short is rejected.
    EXPECT_EQ(x509_cert_get_subject_public_key(sign.data(), sign.size() - 1, &key), -1);
}

TEST_F(X509Certs, IssuerNameIsTheCaSubjectAsEncoded) {
    const unsigned char *p = root.data();
    // The expected issuer is the root's subject name re-encoded by OpenSSL, and the issuer in sign
    // must match it byte for byte.
    std::unique_ptr<::X509, decltype(&X509_free)> ca(d2i_X509(nullptr, &p, static_cast<long>(root.size())), X509_free);
    ASSERT_TRUE(ca);
    unsigned char *subject = nullptr;
    const int subject_len = i2d_X509_NAME(X509_get_subject_name(ca.get()), &subject);
    ASSERT_GT(subject_len, 0);
    const Bytes expected(subject, subject + subject_len);
    OPENSSL_free(subject);

    const uint8_t *name = nullptr;
    size_t namelen = 0;
    ASSERT_EQ(x509_cert_get_issuer(sign.data(), sign.size(), &name, &namelen), 1);
    EXPECT_EQ(Bytes(name, name + namelen), expected);
    // The returned name points into the certificate buffer itself, within its bounds.
    EXPECT_GE(name, sign.data());
    EXPECT_LE(name + namelen, sign.data() + sign.size());
    EXPECT_EQ(x509_cert_get_issuer(sign.data(), sign.size() - 1, &name, &namelen), -1);
}

TEST_F(X509Certs, IssuerSignatureUsesTheGivenIdentity) {
    const char alice[] = "ALICE123@YAHOO.COM";
    const Bytes by_alice = leaf("Server Sign", "Root CA", root_key.get(), signed_as(alice));
    // This one is signed with the root key but names Other CA as issuer, so a valid signature
    // alone is not enough and the names must also match.
    const Bytes wrong_issuer_name = leaf("Server Sign", "Other CA", root_key.get());
    const struct {
        const char *name;
        Bytes cert;
        Bytes ca;
        const char *id;
        int expected;
    } cases[] = {
        {"signed by the CA", sign, root, SM2_DEFAULT_ID, 1},
        {"self-signed CA", root, root, SM2_DEFAULT_ID, 1},
        {"another CA", sign, other, SM2_DEFAULT_ID, -1},
        {"same name, other key", sign, lookalike, SM2_DEFAULT_ID, -1},
        {"signed under another identity", by_alice, root, SM2_DEFAULT_ID, -1},
        {"that identity given", by_alice, root, alice, 1},
        {"issuer name not the CA's", wrong_issuer_name, root, SM2_DEFAULT_ID, -1},
        {"signature altered", altered_signature(sign), root, SM2_DEFAULT_ID, -1},
        {"signed part altered", altered(sign, "Server Sign"), root, SM2_DEFAULT_ID, -1},
    };
    for (const auto &c : cases) {
        // An SM2 signature covers a digest that includes the signer's identity, so a certificate
        // verifies only under the identity it was signed with.
        EXPECT_EQ(x509_cert_verify_by_ca_cert(c.cert.data(), c.cert.size(), c.ca.data(), c.ca.size(), c.id,
                                              std::strlen(c.id)),
                  c.expected)
            << c.name;
    }
    // A null identity of length 0 is rejected rather than replaced by the default one.
    EXPECT_EQ(x509_cert_verify_by_ca_cert(sign.data(), sign.size(), root.data(), root.size(), nullptr, 0), -1);
}

TEST_F(X509Certs, TlcpChainCheck) {
    // Leaves under Sub CA and Sub CA 2 for chains of one and two intermediates, and leaves under
    // Other CA for mixed lists.
    const Bytes sign_i = leaf("Server Sign", "Sub CA", inter_key.get());
    const Bytes enc_i = leaf("Server Enc", "Sub CA", inter_key.get());
    const Bytes sign_i2 = leaf("Server Sign", "Sub CA 2", inter2_key.get());
    const Bytes enc_i2 = leaf("Server Enc", "Sub CA 2", inter2_key.get());
    const Bytes enc_other = leaf("Server Enc", "Other CA", other_key.get());
    const Bytes sign_other = leaf("Server Sign", "Other CA", other_key.get());
    const Bytes expired = leaf("Server Sign", "Root CA", root_key.get(), valid(-30, -1));
    const Bytes not_yet = leaf("Server Sign", "Root CA", root_key.get(), valid(1, 30));
    const Bytes critical = leaf("Server Sign", "Root CA", root_key.get(), with_unknown_critical_extension());
    const Bytes by_alice = leaf("Server Sign", "Root CA", root_key.get(), signed_as("ALICE123@YAHOO.COM"));
    // notBefore 30 days back and notAfter a day back, under the same name and key as root.
    const Bytes expired_root = issue_cert(ca_spec("Root CA", "", -1, -30), root_key.get(), root_key.get());
    // Issued by the encryption certificate, which is no CA.
    const Bytes by_leaf = leaf("Server Sign", "Server Enc", enc_key.get());
    // Carries enc_key and is issued by the root, but has no CA basic constraint, so it cannot
    // vouch for by_leaf.
    const Bytes leaf_as_ca = leaf("Server Enc", "Root CA", root_key.get());

    const struct {
        const char *name;
        Bytes certs;
        Bytes roots;
        int depth;
        int expected;
    } cases[] = {
        {"both issued by the CA", list({sign, enc}), root, 5, 1},
        {"CA sent along", list({sign, enc, root}), root, 5, 1},
        {"one of several CAs", list({sign, enc}), list({other, root}), 5, 1},
        {"look-alike CA listed first", list({sign, enc}), list({lookalike, root}), 5, 1},
        {"through an intermediate", list({sign_i, enc_i, inter}), root, 5, 1},
        {"intermediate beyond the depth", list({sign_i, enc_i, inter}), root, 1, -1},
        {"two intermediates", list({sign_i2, enc_i2, inter2, inter}), root, 3, 1},
        {"two intermediates, other order", list({sign_i2, enc_i2, inter, inter2}), root, 3, 1},
        {"two intermediates beyond the depth", list({sign_i2, enc_i2, inter2, inter}), root, 2, -1},
        {"intermediate missing", list({sign_i, enc_i}), root, 5, -1},
        {"encryption certificate from another CA", list({sign, enc_other}), root, 5, -1},
        {"signing certificate from another CA", list({sign_other, enc}), root, 5, -1},
        {"only another CA trusted", list({sign, enc}), other, 5, -1},
        {"only a look-alike CA trusted", list({sign, enc}), lookalike, 5, -1},
        {"signature altered", list({altered_signature(sign), enc}), root, 5, -1},
        {"encryption certificate altered", list({sign, altered(enc, "Server Enc")}), root, 5, -1},
        {"signing certificate expired", list({expired, enc}), root, 5, -1},
        {"signing certificate not yet valid", list({not_yet, enc}), root, 5, -1},
        {"CA expired", list({sign, enc}), expired_root, 5, -1},
        {"unknown critical extension", list({critical, enc}), root, 5, -1},
        {"signed under another identity", list({by_alice, enc}), root, 5, -1},
        {"issued by a certificate that is no CA", list({by_leaf, enc, leaf_as_ca}), root, 5, -1},
        {"one certificate only", sign, root, 5, -1},
        {"depth 0", list({sign, enc}), root, 0, -1},
        {"no CA", list({sign, enc}), {}, 5, -1},
        {"list with a trailing byte", cat({list({sign, enc}), {0x00}}), root, 5, -1},
    };
    for (const auto &c : cases) {
        // The list is the signing certificate, the encryption certificate, then any intermediates
        // in any order. depth limits the issuer steps up to a trusted CA: sign_i2 to Sub CA 2 to
        // Sub CA to Root CA is three steps, so depth 3 passes and depth 2 fails, and a direct leaf
        // needs one step, so depth 0 fails.
        EXPECT_EQ(x509_certs_verify_tlcp(c.certs.data(), c.certs.size(), c.roots.data(), c.roots.size(), c.depth),
                  c.expected)
            << c.name;
    }
}
