// The DER forms of SM2 signatures (SEQUENCE { r, s }) and ciphertexts
// (SEQUENCE { x, y, hash, ciphertext }). What parses is canonical: written
// again it is the very input. OpenSSL agrees: it reads an accepted input
// to the same values, and every input that OpenSSL reads and writes back
// unchanged (so DER) with values that fit the form is accepted.
//
// Input: one byte chooses the form; the rest is the DER.
#include "fuzz_support.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>

#include "crypto/sm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deleter for the OpenSSL signature object, used with unique_ptr.
struct SigFree {
    void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
// Frees each element of the parsed sequence and then the stack itself.
struct SeqFree {
    void operator()(ASN1_SEQUENCE_ANY *s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};

// A non-negative integer of at most 32 bytes, as a 32-byte field.
bool bignumField(const BIGNUM *bn, uint8_t out[32]) {
    // Rejects null, negative and longer-than-32-byte values, then left-pads big-endian; for
    // example, the value 1 becomes 31 zero bytes followed by 01.
    return bn != nullptr && !BN_is_negative(bn) && BN_num_bytes(bn) <= 32 && BN_bn2binpad(bn, out, 32) == 32;
}

// Accepts only INTEGER-tagged elements. A failed conversion gives null, which bignumField rejects.
bool integerField(const ASN1_TYPE *t, uint8_t out[32]) {
    if (ASN1_TYPE_get(t) != V_ASN1_INTEGER)
        return false;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(t->value.integer, nullptr), BN_free);
    return bignumField(bn.get(), out);
}

// An empty string is accepted here; the caller checks the ciphertext for emptiness itself.
bool octets(const ASN1_TYPE *t, Bytes *out) {
    if (ASN1_TYPE_get(t) != V_ASN1_OCTET_STRING)
        return false;
    const ASN1_OCTET_STRING *s = t->value.octet_string;
    out->assign(s->data, s->data + s->length);
    return true;
}

// Our parser accepts an input exactly when OpenSSL reads all of it, re-encodes it to the identical
// bytes, and both values fit 32 bytes. The two parsers must also agree on r and s.
void signature(std::span<const uint8_t> der) {
    SM2_SIGNATURE sig{};
    const bool ours = sm2_signature_from_der(&sig, der) == 1;
    if (ours) {
        Bytes again;
        FUZZ_CHECK(sm2_signature_to_der(&sig, &again) == 1);
        FUZZ_CHECK(again == fuzzsupport::toVector(der));
    }

    const unsigned char *p = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> theirs(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the SEQUENCE leave p short of the end, so the input does not count as
    // read by OpenSSL.
    const bool whole = theirs != nullptr && p == der.data() + der.size();
    bool canonical = false;
    SM2_SIGNATURE values{};
    if (whole) {
        unsigned char *out = nullptr;
        const int len = i2d_ECDSA_SIG(theirs.get(), &out);
        canonical = len == static_cast<int>(der.size()) && std::memcmp(out, der.data(), der.size()) == 0;
        OPENSSL_free(out);
        const BIGNUM *r = nullptr;
        const BIGNUM *s = nullptr;
        ECDSA_SIG_get0(theirs.get(), &r, &s);
        canonical = canonical && bignumField(r, values.r) && bignumField(s, values.s);
    }
    // Empties OpenSSL's error queue so failures do not pile up across fuzz runs.
    ERR_clear_error();
    if (ours) {
        FUZZ_CHECK(canonical);
        FUZZ_CHECK(std::memcmp(&values, &sig, sizeof sig) == 0);
    }
    if (canonical)
        FUZZ_CHECK(ours);
}

// The input is read as a generic SEQUENCE, and fits requires, in order: two INTEGERs, a 32-byte
// OCTET STRING, and a non-empty OCTET STRING, all in canonical DER.
void ciphertext(std::span<const uint8_t> der) {
    SM2_CIPHERTEXT c{};
    const bool ours = sm2_ciphertext_from_der(&c, der) == 1;
    if (ours) {
        Bytes again;
        FUZZ_CHECK(sm2_ciphertext_to_der(&c, &again) == 1);
        FUZZ_CHECK(again == fuzzsupport::toVector(der));
    }

    const unsigned char *p = der.data();
    std::unique_ptr<ASN1_SEQUENCE_ANY, SeqFree> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
    bool fits = false;
    SM2_CIPHERTEXT values{};
    if (seq && p == der.data() + der.size()) {
        unsigned char *out = nullptr;
        const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &out);
        const bool canonical = len == static_cast<int>(der.size()) && std::memcmp(out, der.data(), der.size()) == 0;
        OPENSSL_free(out);
        Bytes hash;
        fits = canonical && sk_ASN1_TYPE_num(seq.get()) == 4 &&
               integerField(sk_ASN1_TYPE_value(seq.get(), 0), values.point.x) &&
               integerField(sk_ASN1_TYPE_value(seq.get(), 1), values.point.y) &&
               octets(sk_ASN1_TYPE_value(seq.get(), 2), &hash) && hash.size() == 32 &&
               octets(sk_ASN1_TYPE_value(seq.get(), 3), &values.ciphertext) && !values.ciphertext.empty();
        // The hash is copied only when everything fits; otherwise values.hash stays zero.
        if (fits)
            std::memcpy(values.hash, hash.data(), 32);
    }
    ERR_clear_error();
    if (ours) {
        FUZZ_CHECK(fits);
        FUZZ_CHECK(std::memcmp(&values.point, &c.point, sizeof c.point) == 0);
        FUZZ_CHECK(std::memcmp(values.hash, c.hash, sizeof c.hash) == 0);
        FUZZ_CHECK(values.ciphertext == c.ciphertext);
    }
    if (fits)
        FUZZ_CHECK(ours);
}

}  // namespace

// Only the low bit of the first byte chooses the form; for example, 0x03 reads a ciphertext and
// 0x02 a signature.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    if (in.byte() & 1)
        ciphertext(in.rest());
    else
        signature(in.rest());
    return 0;
}
