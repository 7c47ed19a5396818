/*
 * Tests the handshake message builders and parsers on their own, with no connection involved. Each
 * message is built into a RecordBuf, compared byte for byte with a record assembled by hand from
 * make_record and cat, and parsed back. expect_strict then checks that a parser rejects every
 * shorter fragment, one extra byte and an unknown record version, while table-driven cases probe
 * single fields. The messages covered run from ClientHello through CertificateRequest, followed by
 * the limit on what one record can carry.
 */
#include "crypto/tls/tls_handshake.h"
#include "crypto/tls/tls_record.h"

#include "tls_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace tls_test;

namespace {

// A record buffer with the version set once, as the handshake does.
struct RecordBuf {
    // Builders are handed a buffer whose header already carries the TLCP version. whole() returns
    // the first len bytes, where len is set by the last builder call.
    RecordBuf() { tls_record_set_protocol(buf.data(), TLS_protocol_tlcp); }
    Bytes whole() const { return Bytes(buf.begin(), buf.begin() + static_cast<long>(len)); }
    Bytes buf = Bytes(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
};

// Produces a DER SEQUENCE header followed by content_len pattern bytes, not a real certificate but
// enough for code that follows DER framing. Lengths below 0x80 use the short form (40 gives 30
// 28); others use the two-byte long form (300 gives 30 82 01 2C).
Bytes fake_cert(size_t content_len, uint8_t seed) {
    Bytes c = {0x30};
    if (content_len < 0x80) {
        c.push_back(static_cast<uint8_t>(content_len));
    } else {
        c.push_back(0x82);
        c.push_back(static_cast<uint8_t>(content_len >> 8));
        c.push_back(static_cast<uint8_t>(content_len));
    }
    const Bytes body = pattern(content_len, seed);
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// a is taken by value so callers can pass brace-enclosed byte lists and nest calls.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Parser = std::function<int(const uint8_t *)>;

// Every shorter fragment and one extra byte make the parser fail.
void expect_strict(const char *name, const Bytes &record, const Parser &parse) {
    // The parser is given only the record pointer, so every length it uses comes from the record
    // and handshake headers.
    ASSERT_EQ(parse(record.data()), 1) << name;
    const size_t fraglen = tls_record_data_length(record.data());
    for (size_t k = 0; k < fraglen; ++k) {
        // A copy whose record header says k bytes, shorter than the message inside claims.
        const Bytes cut = with_fragment_length(record.data(), k);
        EXPECT_EQ(parse(cut.data()), -1) << name << " cut to " << k;
    }
    Bytes fragment(record.begin() + 5, record.end());
    // One trailing zero byte after a message that was complete.
    fragment.push_back(0);
    const Bytes longer = make_record(tls_record_type(record.data()), fragment);
    EXPECT_EQ(parse(longer.data()), -1) << name << " with one more byte";
    // The same fragment under version 0x0102, which every parser is expected to refuse.
    const Bytes other_version =
        make_record(tls_record_type(record.data()), Bytes(record.begin() + 5, record.end()), 0x0102);
    EXPECT_EQ(parse(other_version.data()), -1) << name << " unknown version";
}

// Two suites, so the list encoding can be checked; the round trip below shows them on the wire as
// big-endian pairs, E0 13 then 00 FF.
const int kSuites[] = {TLS_cipher_ecc_sm4_cbc_sm3, 0x00FF};

TEST(TlsHandshake, ClientHello) {
    const Bytes random = pattern(32, 1);
    const Bytes session = pattern(32, 2);
    // Two extensions, each a 2-byte type, a 2-byte length and its data; the second carries no
    // data.
    const Bytes exts = {0x00, 0x0D, 0x00, 0x02, 0x07, 0x07, 0xFF, 0x01, 0x00, 0x00};
    RecordBuf r;
    ASSERT_EQ(
        tls_record_set_handshake_client_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(), session.data(),
                                              session.size(), kSuites, 2, exts.data(), exts.size()),
        1);
    int protocol = 0;
    const uint8_t *rnd = nullptr;
    const uint8_t *sid = nullptr;
    size_t sid_len = 0;
    const uint8_t *suites = nullptr;
    size_t suites_len = 0;
    const uint8_t *ext = nullptr;
    size_t ext_len = 0;
    const Bytes rec = r.whole();
    ASSERT_EQ(tls_record_get_handshake_client_hello(rec.data(), &protocol, &rnd, &sid, &sid_len, &suites, &suites_len,
                                                    &ext, &ext_len),
              1);
    EXPECT_EQ(protocol, TLS_protocol_tlcp);
    EXPECT_EQ(Bytes(rnd, rnd + 32), random);
    EXPECT_EQ(Bytes(sid, sid + sid_len), session);
    EXPECT_EQ(Bytes(suites, suites + suites_len), (Bytes{0xE0, 0x13, 0x00, 0xFF}));
    EXPECT_EQ(Bytes(ext, ext + ext_len), exts);

    // The TLCP client's hello: empty session id, one suite, no extensions.
    RecordBuf plain;
    ASSERT_EQ(tls_record_set_handshake_client_hello(plain.buf.data(), &plain.len, TLS_protocol_tlcp, random.data(),
                                                    nullptr, 0, kSuites, 1, nullptr, 0),
              1);
    // Record header 22, version 1 1, length 45 = 4 + 41. The handshake body is 41 = 2 version + 32
    // random + 1 empty session id + 2 suites length + 2 suite + 1 method count + 1 null method.
    const Bytes expected = cat(cat({22, 1, 1, 0, 45, 1, 0, 0, 41, 1, 1}, random), {0, 0, 2, 0xE0, 0x13, 1, 0});
    EXPECT_EQ(plain.whole(), expected);
    expect_strict("ClientHello", plain.whole(), [&](const uint8_t *rec2) {
        return tls_record_get_handshake_client_hello(rec2, &protocol, &rnd, &sid, &sid_len, &suites, &suites_len, &ext,
                                                     &ext_len);
    });
    // Parsed again because the last call inside expect_strict failed and may have changed the
    // outputs; an empty session id and absent extensions come back as null.
    ASSERT_EQ(tls_record_get_handshake_client_hello(plain.buf.data(), &protocol, &rnd, &sid, &sid_len, &suites,
                                                    &suites_len, &ext, &ext_len),
              1);
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(sid, nullptr);

    // Refused when built: a session id over 32 bytes, no suites, bad extensions.
    const Bytes long_session(33, 1);
    EXPECT_EQ(tls_record_set_handshake_client_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(),
                                                    long_session.data(), 33, kSuites, 1, nullptr, 0),
              -1);
    EXPECT_EQ(tls_record_set_handshake_client_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(), nullptr, 0,
                                                    kSuites, 0, nullptr, 0),
              -1);
    // The extension claims 5 bytes of data, but only 1 follows.
    const Bytes bad_exts = {0x00, 0x0D, 0x00, 0x05, 0x01};
    EXPECT_EQ(tls_record_set_handshake_client_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(), nullptr, 0,
                                                    kSuites, 1, bad_exts.data(), bad_exts.size()),
              -1);
}

TEST(TlsHandshake, ClientHelloFieldChecks) {
    const Bytes random = pattern(32, 1);
    auto hello = [&](const Bytes &tail) {
        // Handshake type 1 and version 1 1 come before the random. tail holds the session id,
        // suites, compression methods and any extensions block, in that order.
        return make_record(TLS_record_handshake, cat(cat({1, 0, 0, 0, 1, 1}, random), tail));
    };
    // Each case pairs a full record with the expected parser result. For example, "null among
    // others" offers methods 5 and 0 and passes because null is among them, while "no null
    // compression" offers only method 1 and fails.
    struct Case {
        const char *name;
        Bytes record;
        int result;
    } cases[] = {
        {"good", hello({0, 0, 2, 0xE0, 0x13, 1, 0}), 1},
        {"null among others", hello({0, 0, 2, 0xE0, 0x13, 2, 5, 0}), 1},
        {"no null compression", hello({0, 0, 2, 0xE0, 0x13, 1, 1}), -1},
        {"no compression", hello({0, 0, 2, 0xE0, 0x13, 0}), -1},
        {"odd suites length", hello({0, 0, 3, 0xE0, 0x13, 0, 1, 0}), -1},
        {"no suites", hello({0, 0, 0, 1, 0}), -1},
        {"session id of 33", hello(cat(cat({33}, Bytes(33, 1)), {0, 2, 0xE0, 0x13, 1, 0})), -1},
        {"extension overruns its block", hello({0, 0, 2, 0xE0, 0x13, 1, 0, 0, 4, 0, 1, 0, 5}), -1},
        {"empty extensions block", hello({0, 0, 2, 0xE0, 0x13, 1, 0, 0, 0}), 1},
    };
    for (const Case &c : cases) {
        int protocol = 0;
        const uint8_t *rnd = nullptr;
        const uint8_t *sid = nullptr;
        size_t sid_len = 0;
        const uint8_t *suites = nullptr;
        size_t suites_len = 0;
        const uint8_t *ext = nullptr;
        size_t ext_len = 0;
        EXPECT_EQ(tls_record_get_handshake_client_hello(c.record.data(), &protocol, &rnd, &sid, &sid_len, &suites,
                                                        &suites_len, &ext, &ext_len),
                  c.result)
            << c.name;
    }
}

TEST(TlsHandshake, ServerHello) {
    const Bytes random = pattern(32, 3);
    const Bytes session = pattern(16, 4);
    RecordBuf r;
    ASSERT_EQ(
        tls_record_set_handshake_server_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(), session.data(),
                                              session.size(), TLS_cipher_ecc_sm4_cbc_sm3, nullptr, 0),
        1);
    int protocol = 0;
    int suite = 0;
    const uint8_t *rnd = nullptr;
    const uint8_t *sid = nullptr;
    size_t sid_len = 0;
    const uint8_t *ext = nullptr;
    size_t ext_len = 0;
    expect_strict("ServerHello", r.whole(), [&](const uint8_t *rec) {
        return tls_record_get_handshake_server_hello(rec, &protocol, &rnd, &sid, &sid_len, &suite, &ext, &ext_len);
    });
    const Bytes rec = r.whole();
    ASSERT_EQ(
        tls_record_get_handshake_server_hello(rec.data(), &protocol, &rnd, &sid, &sid_len, &suite, &ext, &ext_len), 1);
    EXPECT_EQ(protocol, TLS_protocol_tlcp);
    EXPECT_EQ(suite, TLS_cipher_ecc_sm4_cbc_sm3);
    EXPECT_EQ(Bytes(rnd, rnd + 32), random);
    EXPECT_EQ(Bytes(sid, sid + sid_len), session);
    EXPECT_EQ(ext, nullptr);

    // An extensions block, even an empty one, is reported as present.
    const Bytes empty_exts;
    // A non-null pointer with length 0 asks for an empty extensions block; a null pointer asks for
    // none.
    static const uint8_t none = 0;
    ASSERT_EQ(tls_record_set_handshake_server_hello(r.buf.data(), &r.len, TLS_protocol_tlcp, random.data(), nullptr, 0,
                                                    TLS_cipher_ecc_sm4_cbc_sm3, &none, 0),
              1);
    const Bytes with_block = r.whole();
    ASSERT_EQ(tls_record_get_handshake_server_hello(with_block.data(), &protocol, &rnd, &sid, &sid_len, &suite, &ext,
                                                    &ext_len),
              1);
    EXPECT_NE(ext, nullptr);
    EXPECT_EQ(ext_len, 0u);
    EXPECT_EQ(sid, nullptr);

    // A compression method other than null.
    Bytes compressed(with_block.begin() + 5, with_block.end() - 2);
    compressed.back() = 1;
    const Bytes bad = make_record(TLS_record_handshake, compressed);
    EXPECT_EQ(
        tls_record_get_handshake_server_hello(bad.data(), &protocol, &rnd, &sid, &sid_len, &suite, &ext, &ext_len), -1);
}

TEST(TlsHandshake, Certificate) {
    const Bytes a = fake_cert(40, 1);
    const Bytes b = fake_cert(300, 2);
    const Bytes certs = cat(a, b);
    RecordBuf r;
    ASSERT_EQ(tls_record_set_handshake_certificate(r.buf.data(), &r.len, certs.data(), certs.size()), 1);
    const Bytes rec = r.whole();
    // Handshake header 4, list length 3, then each entry's 3-byte length before its DER; with a at
    // 42 bytes and b at 304 bytes, this comes to 359.
    EXPECT_EQ(tls_record_data_length(rec.data()), 4 + 3 + 3 + a.size() + 3 + b.size());
    Bytes out(TLS_MAX_SERVER_CERTIFICATES_SIZE);
    size_t out_len = 0;
    expect_strict("Certificate", rec, [&](const uint8_t *record) {
        return tls_record_get_handshake_certificate(record, out.data(), &out_len, out.size());
    });
    ASSERT_EQ(tls_record_get_handshake_certificate(rec.data(), out.data(), &out_len, out.size()), 1);
    // The output is the DER certificates back to back, without the 3-byte entry lengths.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(out_len)), certs);
    // No room for both.
    EXPECT_EQ(tls_record_get_handshake_certificate(rec.data(), out.data(), &out_len, certs.size() - 1), -1);

    const uint8_t *cert = nullptr;
    size_t cert_len = 0;
    // The lookup walks the concatenated DER. Index 2 is past the end, and a list cut by one byte
    // leaves the second certificate incomplete.
    ASSERT_EQ(x509_certs_get_cert_by_index(certs.data(), certs.size(), 1, &cert, &cert_len), 1);
    EXPECT_EQ(Bytes(cert, cert + cert_len), b);
    ASSERT_EQ(x509_certs_get_cert_by_index(certs.data(), certs.size(), 0, &cert, &cert_len), 1);
    EXPECT_EQ(Bytes(cert, cert + cert_len), a);
    EXPECT_EQ(x509_certs_get_cert_by_index(certs.data(), certs.size(), 2, &cert, &cert_len), -1);
    EXPECT_EQ(x509_certs_get_cert_by_index(certs.data(), certs.size() - 1, 1, &cert, &cert_len), -1);

    // An empty list is a valid message.
    ASSERT_EQ(tls_record_set_handshake_certificate(r.buf.data(), &r.len, nullptr, 0), 1);
    const Bytes empty = r.whole();
    ASSERT_EQ(tls_record_get_handshake_certificate(empty.data(), out.data(), &out_len, out.size()), 1);
    EXPECT_EQ(out_len, 0u);
    // A list that is not DER certificates one after another is not sent.
    const Bytes junk = cat(a, {0x04, 0x01, 0x00});
    EXPECT_EQ(tls_record_set_handshake_certificate(r.buf.data(), &r.len, junk.data(), junk.size()), -1);
}

TEST(TlsHandshake, CertificateEntriesMustBeOneDerCertificate) {
    const Bytes a = fake_cert(20, 1);
    // Wraps the entries in a Certificate message with a 3-byte list length; entry gives each DER a
    // 3-byte length prefix.
    auto message = [](const Bytes &entries) {
        const size_t n = entries.size();
        return make_record(TLS_record_handshake, cat({11, 0, 0, 0, static_cast<uint8_t>(n >> 16),
                                                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                                                     entries));
    };
    auto entry = [](const Bytes &der) {
        return cat({0, static_cast<uint8_t>(der.size() >> 8), static_cast<uint8_t>(der.size())}, der);
    };
    // Tag 0x31 in place of the SEQUENCE tag 0x30.
    Bytes not_sequence = a;
    not_sequence[0] = 0x31;
    // Each case is a single entry whose length disagrees with its DER framing, or whose tag is
    // wrong.
    struct Case {
        const char *name;
        Bytes record;
    } cases[] = {
        {"empty entry", message(entry({}))},
        {"not a SEQUENCE", message(entry(not_sequence))},
        {"entry longer than its DER", message(entry(cat(a, {0})))},
        {"entry shorter than its DER", message(entry(Bytes(a.begin(), a.end() - 1)))},
    };
    Bytes out(TLS_MAX_SERVER_CERTIFICATES_SIZE);
    size_t out_len = 0;
    for (const Case &c : cases)
        EXPECT_EQ(tls_record_get_handshake_certificate(c.record.data(), out.data(), &out_len, out.size()), -1)
            << c.name;
    const Bytes good = message(entry(a));
    EXPECT_EQ(tls_record_get_handshake_certificate(good.data(), out.data(), &out_len, out.size()), 1);
}

TEST(TlsHandshake, VectorBodies) {
    const Bytes sig = pattern(71, 9);
    const Bytes enced = pattern(157, 8);
    RecordBuf r;
    const uint8_t *v = nullptr;
    size_t v_len = 0;

    ASSERT_EQ(tlcp_record_set_handshake_server_key_exchange_pke(r.buf.data(), &r.len, sig.data(), sig.size()), 1);
    // Type 12, handshake length 73 = 2-byte vector length + 71 signature bytes.
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, cat({12, 0, 0, 73, 0, 71}, sig)));
    expect_strict("ServerKeyExchange", r.whole(), [&](const uint8_t *rec) {
        return tlcp_record_get_handshake_server_key_exchange_pke(rec, &v, &v_len);
    });
    ASSERT_EQ(tlcp_record_get_handshake_server_key_exchange_pke(r.buf.data(), &v, &v_len), 1);
    EXPECT_EQ(Bytes(v, v + v_len), sig);
    // One byte past TLS_MAX_SIGNATURE_SIZE is refused at build time.
    const Bytes long_sig = pattern(TLS_MAX_SIGNATURE_SIZE + 1);
    EXPECT_EQ(tlcp_record_set_handshake_server_key_exchange_pke(r.buf.data(), &r.len, long_sig.data(), long_sig.size()),
              -1);

    ASSERT_EQ(tls_record_set_handshake_client_key_exchange_pke(r.buf.data(), &r.len, enced.data(), enced.size()), 1);
    // Type 16, length 159 = 2-byte vector length + 157 encrypted bytes.
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, cat({16, 0, 0, 159, 0, 157}, enced)));
    expect_strict("ClientKeyExchange", r.whole(), [&](const uint8_t *rec) {
        return tls_record_get_handshake_client_key_exchange_pke(rec, &v, &v_len);
    });
    ASSERT_EQ(tls_record_get_handshake_client_key_exchange_pke(r.buf.data(), &v, &v_len), 1);
    EXPECT_EQ(Bytes(v, v + v_len), enced);

    // CertificateVerify: the body goes out as given (it already carries
    // the 2-byte length); reading takes the length off.
    const Bytes body = cat({0, 71}, sig);
    ASSERT_EQ(tls_record_set_handshake_certificate_verify(r.buf.data(), &r.len, body.data(), body.size()), 1);
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, cat({15, 0, 0, 73}, body)));
    expect_strict("CertificateVerify", r.whole(),
                  [&](const uint8_t *rec) { return tls_record_get_handshake_certificate_verify(rec, &v, &v_len); });
    ASSERT_EQ(tls_record_get_handshake_certificate_verify(r.buf.data(), &v, &v_len), 1);
    EXPECT_EQ(Bytes(v, v + v_len), sig);
    // A 129-byte body is refused at build time.
    const Bytes too_long(129, 1);
    EXPECT_EQ(tls_record_set_handshake_certificate_verify(r.buf.data(), &r.len, too_long.data(), too_long.size()), -1);

    const Bytes verify_data = pattern(12, 6);
    ASSERT_EQ(tls_record_set_handshake_finished(r.buf.data(), &r.len, verify_data.data(), 12), 1);
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, cat({20, 0, 0, 12}, verify_data)));
    expect_strict("Finished", r.whole(),
                  [&](const uint8_t *rec) { return tls_record_get_handshake_finished(rec, &v, &v_len); });
    ASSERT_EQ(tls_record_get_handshake_finished(r.buf.data(), &v, &v_len), 1);
    EXPECT_EQ(Bytes(v, v + v_len), verify_data);
    // Finished verify data must be exactly 12 bytes; 11 is refused.
    EXPECT_EQ(tls_record_set_handshake_finished(r.buf.data(), &r.len, verify_data.data(), 11), -1);

    ASSERT_EQ(tls_record_set_handshake_server_hello_done(r.buf.data(), &r.len), 1);
    // ServerHelloDone is a 4-byte header with an empty body.
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, {14, 0, 0, 0}));
    expect_strict("ServerHelloDone", r.whole(),
                  [](const uint8_t *rec) { return tls_record_get_handshake_server_hello_done(rec); });

    // Each parser wants its own message type.
    EXPECT_EQ(tls_record_get_handshake_finished(
                  make_record(TLS_record_handshake, cat({15, 0, 0, 12}, verify_data)).data(), &v, &v_len),
              -1);
}

TEST(TlsHandshake, CertificateRequest) {
    const Bytes types = {TLS_cert_type_ecdsa_sign, TLS_cert_type_rsa_sign};
    const Bytes names = {0, 3, 'a', 'b', 'c', 0, 1, 'd'};
    RecordBuf r;
    ASSERT_EQ(tls_record_set_handshake_certificate_request(r.buf.data(), &r.len, types.data(), types.size(),
                                                           names.data(), names.size()),
              1);
    // Type 13, length 13 = 1 count + 2 types + 2 list length + 8 name bytes; the names are two
    // entries, each with a 2-byte length: "abc" and "d".
    EXPECT_EQ(r.whole(), make_record(TLS_record_handshake, cat(cat({13, 0, 0, 13, 2}, types), cat({0, 8}, names))));
    const uint8_t *t = nullptr;
    size_t t_len = 0;
    const uint8_t *n = nullptr;
    size_t n_len = 0;
    auto parse = [&](const uint8_t *rec) {
        return tls_record_get_handshake_certificate_request(rec, &t, &t_len, &n, &n_len);
    };
    const Bytes rec = r.whole();
    ASSERT_EQ(parse(rec.data()), 1);
    EXPECT_EQ(Bytes(t, t + t_len), types);
    EXPECT_EQ(Bytes(n, n + n_len), names);
    const size_t fraglen = tls_record_data_length(rec.data());
    // Only shortened records are tried here, without the extra-byte and other-version checks of
    // expect_strict.
    for (size_t k = 0; k < fraglen; ++k)
        EXPECT_EQ(parse(with_fragment_length(rec.data(), k).data()), -1) << k;

    // The handshake length is written into one byte, so bodies here stay under 256 bytes.
    auto request = [](const Bytes &body) {
        return make_record(TLS_record_handshake, cat({13, 0, 0, static_cast<uint8_t>(body.size())}, body));
    };
    // Bodies read as type count and types, then the 2-byte CA list length and names. Result 2
    // means a ServerHelloDone follows the request in the same record; even its lone type byte 14
    // is enough, while any other trailing bytes fail.
    struct Case {
        const char *name;
        Bytes record;
        int result;
    } cases[] = {
        {"no CA names", request({1, 64, 0, 0}), 1},
        {"ServerHelloDone follows", request({1, 64, 0, 0, 14, 0, 0, 0}), 2},
        {"only the ServerHelloDone type byte follows", request({1, 64, 0, 0, 14}), 2},
        {"other bytes follow", request({1, 64, 0, 0, 15, 0, 0, 0}), -1},
        {"empty type list", request({0, 0, 0}), -1},
        {"unknown type", request({2, 64, 7, 0, 0}), -1},
        {"CA name overruns its list", request({1, 64, 0, 4, 0, 3, 'a', 'b'}), -1},
        {"empty CA name", request({1, 64, 0, 2, 0, 0}), -1},
        {"CA list longer than the message", request({1, 64, 0, 9, 0, 1, 'a'}), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.record.data()), c.result) << c.name;
    // Both messages in one record whose CertificateRequest length is its own.
    const Bytes both = make_record(TLS_record_handshake, {13, 0, 0, 4, 1, 64, 0, 0, 14, 0, 0, 0});
    // Handshake length 4 ends the request before the ServerHelloDone; with an empty CA list, the
    // names come back null with length 0.
    EXPECT_EQ(parse(both.data()), 2);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(n_len, 0u);

    // A request with no certificate types is refused at build time.
    EXPECT_EQ(tls_record_set_handshake_certificate_request(r.buf.data(), &r.len, nullptr, 0, nullptr, 0), -1);
}

TEST(TlsHandshake, BuildersRefuseWhatCannotFitOneRecord) {
    RecordBuf r;
    // A certificate whose content alone is TLS_MAX_HANDSHAKE_SIZE bytes cannot fit.
    const Bytes big = fake_cert(TLS_MAX_HANDSHAKE_SIZE, 1);
    EXPECT_EQ(tls_record_set_handshake_certificate(r.buf.data(), &r.len, big.data(), big.size()), -1);
    const Bytes body(TLS_MAX_HANDSHAKE_SIZE - 3, 0);
    // With the 4-byte handshake header, a body of TLS_MAX_HANDSHAKE_SIZE - 3 is one byte over. One
    // byte less fits exactly, giving a record of 5 + TLS_MAX_HANDSHAKE_SIZE bytes.
    EXPECT_EQ(tls_record_set_handshake(r.buf.data(), &r.len, TLS_handshake_certificate, body.data(), body.size()), -1);
    EXPECT_EQ(tls_record_set_handshake(r.buf.data(), &r.len, TLS_handshake_certificate, body.data(), body.size() - 1),
              1);
    EXPECT_EQ(r.len, 5u + TLS_MAX_HANDSHAKE_SIZE);
}

}  // namespace
