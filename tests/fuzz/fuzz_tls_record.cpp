// TLCP records and handshake messages as a server sends them: the input is
// the byte stream a socket delivers, read record by record with
// tls_record_recv (or tls_record_recv_handshake, which joins a handshake
// message spread over records). Every record read goes to every parser;
// what a parser accepts, built again with the matching builder, parses to
// the same fields (byte for byte where the message has one encoding).
// Each record is also opened as a protected record (which fails at the
// MAC, or before), and protected and opened again, which must give it back.
//
// Input: one byte chooses the reading function; the rest is the stream.
#include "fuzz_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "crypto/tls/tls_cbc.h"
#include "crypto/tls/tls_handshake.h"
#include "crypto/tls/tls_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Equal means equal lengths and equal bytes. A zero length compares equal without reading either
// pointer, so a parser that returns null with length 0 matches one that returns a non-null pointer
// with length 0.
bool same(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

// A fresh record buffer with the protocol of `record`, for a builder.
Bytes buildBuffer(const uint8_t *record) {
    // Only bytes 1 and 2 of the header are copied: the protocol version in TLS record layout (type
    // at 0, version at 1–2, length at 3–4). Every other byte is zero, for the builder to fill. The
    // buffer has the largest record size, so no builder can write past it.
    Bytes out(TLS_MAX_RECORD_SIZE, 0);
    out[1] = record[1];
    out[2] = record[2];
    return out;
}

// A change-cipher-spec or alert record has only one encoding. The rebuilt record must therefore
// match the received one byte for byte, header included, which is why the whole record length is
// compared.
void smallRecords(const uint8_t *record, size_t recordlen) {
    if (tls_record_get_change_cipher_spec(record) == 1) {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_change_cipher_spec(again.data(), &len) == 1);
        FUZZ_CHECK(same(again.data(), len, record, recordlen));
    }
    int level = 0;
    int description = 0;
    // The level and description read from the record go back into the builder unchanged, so every
    // value the getter accepts must also be accepted by the setter.
    if (tls_record_get_alert(record, &level, &description) == 1) {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_alert(again.data(), &len, level, description) == 1);
        FUZZ_CHECK(same(again.data(), len, record, recordlen));
    }
}

// Both hello getters run on every handshake record. Each one's refusal path is therefore exercised
// by records of every kind, not only by hellos.
void hellos(const uint8_t *record) {
    int protocol = 0;
    const uint8_t *random = nullptr;
    const uint8_t *sid = nullptr;
    size_t sidlen = 0;
    const uint8_t *suites = nullptr;
    size_t suiteslen = 0;
    const uint8_t *exts = nullptr;
    size_t extslen = 0;
    if (tls_record_get_handshake_client_hello(record, &protocol, &random, &sid, &sidlen, &suites, &suiteslen, &exts,
                                              &extslen) == 1) {
        // These hold for every accepted ClientHello: the session id is within the maximum, and the
        // cipher suites form a non-empty list of 2-byte codes.
        FUZZ_CHECK(sidlen <= TLS_MAX_SESSION_ID_SIZE && suiteslen >= 2 && suiteslen % 2 == 0);
        // The setter takes the suites as a fixed-size int array. An accepted list longer than that
        // array is not rebuilt.
        if (suiteslen / 2 <= TLS_MAX_CIPHER_SUITES_COUNT) {
            int list[TLS_MAX_CIPHER_SUITES_COUNT];
            for (size_t i = 0; i < suiteslen / 2; ++i)
                list[i] = (suites[2 * i] << 8) | suites[2 * i + 1];
            Bytes again = buildBuffer(record);
            size_t len = 0;
            FUZZ_CHECK(tls_record_set_handshake_client_hello(again.data(), &len, protocol, random, sid, sidlen, list,
                                                             suiteslen / 2, exts, extslen) == 1);
            int protocol2 = 0;
            const uint8_t *random2 = nullptr;
            const uint8_t *sid2 = nullptr;
            size_t sidlen2 = 0;
            const uint8_t *suites2 = nullptr;
            size_t suiteslen2 = 0;
            const uint8_t *exts2 = nullptr;
            size_t extslen2 = 0;
            FUZZ_CHECK(tls_record_get_handshake_client_hello(again.data(), &protocol2, &random2, &sid2, &sidlen2,
                                                             &suites2, &suiteslen2, &exts2, &extslen2) == 1);
            // The random is always 32 bytes. Extensions must come back absent when they were
            // absent, not as an empty non-null vector; same() alone could not tell those two cases
            // apart.
            FUZZ_CHECK(protocol2 == protocol && same(random2, 32, random, 32) && same(sid2, sidlen2, sid, sidlen) &&
                       same(suites2, suiteslen2, suites, suiteslen) && (exts2 == nullptr) == (exts == nullptr) &&
                       same(exts2, extslen2, exts, extslen));
        }
    }
    // protocol, random, sid and exts are reused from the ClientHello attempt. They are only read
    // after this getter returns 1.
    int suite = 0;
    if (tls_record_get_handshake_server_hello(record, &protocol, &random, &sid, &sidlen, &suite, &exts, &extslen) ==
        1) {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_handshake_server_hello(again.data(), &len, protocol, random, sid, sidlen, suite, exts,
                                                         extslen) == 1);
        int protocol2 = 0;
        const uint8_t *random2 = nullptr;
        const uint8_t *sid2 = nullptr;
        size_t sidlen2 = 0;
        int suite2 = 0;
        const uint8_t *exts2 = nullptr;
        size_t extslen2 = 0;
        FUZZ_CHECK(tls_record_get_handshake_server_hello(again.data(), &protocol2, &random2, &sid2, &sidlen2, &suite2,
                                                         &exts2, &extslen2) == 1);
        FUZZ_CHECK(protocol2 == protocol && same(random2, 32, random, 32) && same(sid2, sidlen2, sid, sidlen) &&
                   suite2 == suite && (exts2 == nullptr) == (exts == nullptr) && same(exts2, extslen2, exts, extslen));
    }
}

// The certificate list is copied into a buffer of the maximum server-certificates size. An
// accepted list must count as a well-formed list and survive being rebuilt and read back
// unchanged.
void certificates(const uint8_t *record) {
    Bytes certs(TLS_MAX_SERVER_CERTIFICATES_SIZE);
    size_t certslen = 0;
    if (tls_record_get_handshake_certificate(record, certs.data(), &certslen, certs.size()) == 1) {
        FUZZ_CHECK(certslen <= certs.size());
        size_t count = 0;
        FUZZ_CHECK(x509_certs_get_count(certs.data(), certslen, &count) == 1);
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_handshake_certificate(again.data(), &len, certs.data(), certslen) == 1);
        Bytes back(TLS_MAX_SERVER_CERTIFICATES_SIZE);
        size_t backlen = 0;
        FUZZ_CHECK(tls_record_get_handshake_certificate(again.data(), back.data(), &backlen, back.size()) == 1);
        FUZZ_CHECK(same(back.data(), backlen, certs.data(), certslen));
    }
    const uint8_t *types = nullptr;
    size_t typeslen = 0;
    const uint8_t *names = nullptr;
    size_t nameslen = 0;
    // This getter has two success codes, 1 and 2, and both lead to a rebuild. The rebuilt record,
    // however, must read back with 1.
    const int r = tls_record_get_handshake_certificate_request(record, &types, &typeslen, &names, &nameslen);
    FUZZ_CHECK(r == 1 || r == 2 || r == -1);
    if (r > 0) {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_handshake_certificate_request(again.data(), &len, types, typeslen, names, nameslen) ==
                   1);
        const uint8_t *types2 = nullptr;
        size_t typeslen2 = 0;
        const uint8_t *names2 = nullptr;
        size_t nameslen2 = 0;
        FUZZ_CHECK(
            tls_record_get_handshake_certificate_request(again.data(), &types2, &typeslen2, &names2, &nameslen2) == 1);
        FUZZ_CHECK(same(types2, typeslen2, types, typeslen) && same(names2, nameslen2, names, nameslen));
    }
}

// Messages whose body is one vector (or fixed bytes): parse, build, parse.
using Getter = int (*)(const uint8_t *, const uint8_t **, size_t *);
using Setter = int (*)(uint8_t *, size_t *, const uint8_t *, size_t);

// When setterTakesLengthPrefix is set, the setter wants its input preceded by a 2-byte big-endian
// length, while the getter returns the value without it. For example, a 70-byte value is passed as
// 00 46 followed by the 70 bytes.
void vectorMessage(const uint8_t *record, Getter get, Setter set, bool setterTakesLengthPrefix) {
    const uint8_t *value = nullptr;
    size_t valuelen = 0;
    if (get(record, &value, &valuelen) != 1)
        return;
    Bytes body;
    if (setterTakesLengthPrefix) {
        body.push_back(static_cast<uint8_t>(valuelen >> 8));
        body.push_back(static_cast<uint8_t>(valuelen));
    }
    body.insert(body.end(), value, value + valuelen);
    Bytes again = buildBuffer(record);
    size_t len = 0;
    FUZZ_CHECK(set(again.data(), &len, body.data(), body.size()) == 1);
    const uint8_t *value2 = nullptr;
    size_t valuelen2 = 0;
    FUZZ_CHECK(get(again.data(), &value2, &valuelen2) == 1);
    FUZZ_CHECK(same(value2, valuelen2, value, valuelen));
}

// Returns at once unless the record holds a handshake message that the generic reader accepts.
// Only such records reach the message parsers below.
void handshakeMessages(const uint8_t *record) {
    int type = 0;
    const uint8_t *body = nullptr;
    size_t bodylen = 0;
    if (tls_record_get_handshake(record, &type, &body, &bodylen) != 1)
        return;
    // The handshake header plus the body must fill the record's data exactly, so no trailing bytes
    // after the message are accepted.
    FUZZ_CHECK(bodylen + TLS_HANDSHAKE_HEADER_SIZE == tls_record_data_length(record));
    // An empty body is reported as a null pointer, and a non-empty body never is.
    FUZZ_CHECK((body == nullptr) == (bodylen == 0));
    {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_handshake(again.data(), &len, type, body, bodylen) == 1);
        int type2 = 0;
        const uint8_t *body2 = nullptr;
        size_t bodylen2 = 0;
        FUZZ_CHECK(tls_record_get_handshake(again.data(), &type2, &body2, &bodylen2) == 1);
        FUZZ_CHECK(type2 == type && same(body2, bodylen2, body, bodylen));
    }
    // Every message parser is tried on every handshake record, whatever its type byte says. Only
    // the parsers that accept the record go on to the round trip.
    hellos(record);
    certificates(record);
    vectorMessage(record, tlcp_record_get_handshake_server_key_exchange_pke,
                  tlcp_record_set_handshake_server_key_exchange_pke, false);
    vectorMessage(record, tls_record_get_handshake_client_key_exchange_pke,
                  tls_record_set_handshake_client_key_exchange_pke, false);
    vectorMessage(record, tls_record_get_handshake_certificate_verify, tls_record_set_handshake_certificate_verify,
                  true);
    vectorMessage(record, tls_record_get_handshake_finished, tls_record_set_handshake_finished, false);
    // ServerHelloDone has no body, so the only check is that building it and parsing it agree.
    if (tls_record_get_handshake_server_hello_done(record) == 1) {
        Bytes again = buildBuffer(record);
        size_t len = 0;
        FUZZ_CHECK(tls_record_set_handshake_server_hello_done(again.data(), &len) == 1);
        FUZZ_CHECK(tls_record_get_handshake_server_hello_done(again.data()) == 1);
    }
}

// Fixed record-protection keys: a MAC key and SM4 keys both ways.
struct Protection {
    // Only the first three bytes of each key are set; the rest are zero by aggregate
    // initialisation. One SM4 key serves both directions, so sealing and then opening with the
    // same Protection object gives the record back.
    Protection() {
        const uint8_t macKey[32] = {1, 2, 3};
        const uint8_t sm4Key[SM4_KEY_SIZE] = {4, 5, 6};
        FUZZ_CHECK(sm3_hmac_init(&mac, macKey, sizeof macKey) == 1);
        FUZZ_CHECK(sm4_set_encrypt_key(&encrypt, sm4Key) == 1 && sm4_set_decrypt_key(&decrypt, sm4Key) == 1);
    }
    SM3_HMAC_CTX mac;
    SM4_KEY encrypt;
    SM4_KEY decrypt;
};

void protection(const uint8_t *record, size_t recordlen) {
    // The keys are built on the first call and then kept for every record of every input.
    static Protection keys;
    // In TLS CBC record protection the sequence number is part of the MAC input, so sealing and
    // opening must pass the same value.
    const uint8_t seq[TLS_SEQ_NUM_SIZE] = {0, 0, 0, 0, 0, 0, 0, 9};
    Bytes opened(TLS_MAX_RECORD_SIZE);
    size_t openedlen = 0;
    // Opening an arbitrary record must either be refused (-1) or succeed with no more bytes out
    // than went in.
    const int r = tls_record_decrypt(&keys.mac, &keys.decrypt, seq, record, recordlen, opened.data(), &openedlen);
    FUZZ_CHECK(r == -1 || (r == 1 && openedlen <= recordlen));
    // Only records whose data fits the plaintext limit are sealed. Larger records that the reader
    // accepted are only opened.
    if (tls_record_data_length(record) > TLS_MAX_PLAINTEXT_SIZE)
        return;
    Bytes sealed(TLS_MAX_RECORD_SIZE);
    size_t sealedlen = 0;
    FUZZ_CHECK(tls_record_encrypt(&keys.mac, &keys.encrypt, seq, record, recordlen, sealed.data(), &sealedlen) == 1);
    // The length in the sealed record's header must agree with the length returned, and the sealed
    // record must still fit a record buffer.
    FUZZ_CHECK(sealedlen <= TLS_MAX_RECORD_SIZE && tls_record_length(sealed.data()) == sealedlen);
    FUZZ_CHECK(tls_record_decrypt(&keys.mac, &keys.decrypt, seq, sealed.data(), sealedlen, opened.data(), &openedlen) ==
               1);
    // Opening the sealed record must give back the original record, header included.
    FUZZ_CHECK(same(opened.data(), openedlen, record, recordlen));
}

}  // namespace

// Runs once, before any input. After it, FUZZ_CHECK failures still reach the real standard error
// through diagnostics().
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::quietStandardStreams();  // one diagnostic line per refusal
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    // Only the low bit of the first byte chooses the reader. An empty input gives 0, which selects
    // the single-record reader.
    const bool joinHandshakes = (in.byte() & 1) != 0;
    const std::span<const uint8_t> stream = in.rest();
    // The size cap keeps the single blocking send below from waiting on a reader that only starts
    // after the send returns.
    if (stream.size() > 65536)
        return 0;
    int fds[2];
    // A Unix stream socket pair gives the receive functions a real descriptor: fds[1] is the
    // sending peer, and fds[0] is the end they read from.
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    // The whole stream fits the socket's buffer; the peer then closes.
    int bufsize = 1 << 18;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
    // An empty stream sends nothing; otherwise one send must take every byte. MSG_NOSIGNAL stops a
    // closed peer from raising SIGPIPE.
    FUZZ_CHECK(stream.empty() ||
               ::send(fds[1], stream.data(), stream.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(stream.size()));
    ::shutdown(fds[1], SHUT_WR);

    Bytes record(TLS_MAX_RECORD_SIZE);
    // At most 64 records are read per input. Reading stops at the first result other than 1, and
    // because the peer's write side is shut down, no read can block waiting for more data.
    for (int i = 0; i < 64; ++i) {
        size_t recordlen = 0;
        const int r = joinHandshakes ? tls_record_recv_handshake(record.data(), &recordlen, fds[0])
                                     : tls_record_recv(record.data(), &recordlen, fds[0]);
        FUZZ_CHECK(r == 1 || r == 0 || r == -1);
        if (r != 1)
            break;
        // recordlen must equal the length given by the record's own header and must fit the
        // buffer.
        FUZZ_CHECK(recordlen == tls_record_length(record.data()) && recordlen <= TLS_MAX_RECORD_SIZE);
        // The record buffer is overwritten by the next read, so no check may keep pointers into it
        // from one iteration to the next.
        smallRecords(record.data(), recordlen);
        handshakeMessages(record.data());
        protection(record.data(), recordlen);
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
