/*
 * Exercises the record layer over a connected SocketPair. tls_record_send writes whole records,
 * and tls_record_recv reads one 5-byte header plus its fragment however the bytes arrive.
 * tls_record_recv_handshake also joins a handshake message split over several records into one.
 * Header checks (type, version, length limit) are run on received bytes, and the builders and
 * parsers for handshake headers, change cipher spec and alerts are run on records made with
 * make_record. Where sending and receiving must overlap, the writer runs on its own thread.
 */
#include "crypto/tls/tls_record.h"

#include "tls_test_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tls_test;

namespace {

TEST(TlsRecord, ReadsWholeRecords) {
    SocketPair sp;
    const Bytes a = make_record(TLS_record_handshake, pattern(300));
    const Bytes b = make_record(TLS_record_application_data, {});
    // Both records are sent before any read, and close_b afterwards lets the third recv see end of
    // stream.
    ASSERT_EQ(tls_record_send(a.data(), a.size(), sp.b()), 1);
    ASSERT_EQ(tls_record_send(b.data(), b.size(), sp.b()), 1);
    sp.close_b();
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    ASSERT_EQ(tls_record_recv(record.data(), &len, sp.a()), 1);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(len)), a);
    ASSERT_EQ(tls_record_recv(record.data(), &len, sp.a()), 1);
    // An empty fragment leaves just the 5-byte header.
    EXPECT_EQ(len, 5u);
    // The peer closed at a record boundary.
    EXPECT_EQ(tls_record_recv(record.data(), &len, sp.a()), 0);
}

TEST(TlsRecord, ReadsARecordDeliveredByteByByte) {
    SocketPair sp;
    const Bytes a = make_record(TLS_record_handshake, pattern(100));
    // Each byte is a separate write, so recv has to keep reading until the length in the header is
    // reached.
    std::thread writer([&] {
        for (uint8_t byte : a)
            sp.write_b({byte});
    });
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    EXPECT_EQ(tls_record_recv(record.data(), &len, sp.a()), 1);
    writer.join();
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(len)), a);
}

TEST(TlsRecord, RefusesBadHeadersAndCutRecords) {
    // Each stream ends early or carries a header the reader rejects: 3 of 5 header bytes, 3 of 10
    // fragment bytes, type 24, version bytes 1,2, or length 0x4801 = 18433, which the test expects
    // to exceed TLS_MAX_CIPHERTEXT_SIZE.
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"cut header", {22, 1, 1}},
        {"cut fragment", {22, 1, 1, 0, 10, 1, 2, 3}},
        {"unknown type", {24, 1, 1, 0, 1, 0}},
        {"unknown version", {22, 1, 2, 0, 1, 0}},
        {"fragment over the cipher limit", {23, 1, 1, 0x48, 0x01}},
    };
    for (const Case &c : cases) {
        SocketPair sp;
        // The peer closes right after writing, so a cut record ends in end of stream and recv must
        // return -1 instead of waiting.
        sp.write_b(c.bytes);
        sp.close_b();
        Bytes record(TLS_MAX_RECORD_SIZE);
        size_t len = 0;
        EXPECT_EQ(tls_record_recv(record.data(), &len, sp.a()), -1) << c.name;
    }
}

TEST(TlsRecord, SizeLimits) {
    Bytes record(TLS_MAX_RECORD_SIZE + 1);
    // tls_record_set_length accepts a fragment length up to TLS_MAX_CIPHERTEXT_SIZE and refuses
    // one more.
    EXPECT_EQ(tls_record_set_length(record.data(), TLS_MAX_CIPHERTEXT_SIZE), 1);
    EXPECT_EQ(tls_record_set_length(record.data(), TLS_MAX_CIPHERTEXT_SIZE + 1), -1);
    const Bytes largest = make_record(TLS_record_application_data, pattern(TLS_MAX_CIPHERTEXT_SIZE));
    SocketPair sp;
    std::thread writer([&] { EXPECT_EQ(tls_record_send(largest.data(), largest.size(), sp.b()), 1); });
    size_t len = 0;
    EXPECT_EQ(tls_record_recv(record.data(), &len, sp.a()), 1);
    writer.join();
    EXPECT_EQ(len, largest.size());
    // A record whose given length disagrees with its header is not sent.
    EXPECT_EQ(tls_record_send(largest.data(), largest.size() - 1, sp.b()), -1);
}

TEST(TlsRecord, SendToAClosedPeerFailsWithoutASignal) {
    SocketPair sp;
    // The reading end is closed first, so the write fails. The test process only survives if that
    // failure comes back as -1 and is not raised as a signal.
    sp.close_a();
    const Bytes a = make_record(TLS_record_application_data, pattern(10));
    EXPECT_EQ(tls_record_send(a.data(), a.size(), sp.b()), -1);
}

// Builds a handshake header (type, then a 24-bit big-endian length) followed by the body. The
// declared length is given separately so a header can disagree with its body; 5000 = 0x001388
// gives the bytes 0x00, 0x13, 0x88.
Bytes handshake_message(int type, const Bytes &body, size_t declared) {
    Bytes m = {static_cast<uint8_t>(type), static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
               static_cast<uint8_t>(declared)};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

TEST(TlsRecord, JoinsAHandshakeMessageSpreadOverRecords) {
    // 5004 bytes in all, split as 2, 998 and 4004 over three records, so even the 4-byte header
    // spans two records.
    const Bytes message = handshake_message(TLS_handshake_certificate, pattern(5000), 5000);
    SocketPair sp;
    // Header split in two, then the body in pieces.
    sp.write_b(make_record(TLS_record_handshake, Bytes(message.begin(), message.begin() + 2)));
    sp.write_b(make_record(TLS_record_handshake, Bytes(message.begin() + 2, message.begin() + 1000)));
    sp.write_b(make_record(TLS_record_handshake, Bytes(message.begin() + 1000, message.end())));
    sp.write_b(make_record(TLS_record_change_cipher_spec, {1}));
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    // The result is one handshake record holding the whole message, as if it had arrived unsplit.
    ASSERT_EQ(tls_record_recv_handshake(record.data(), &len, sp.a()), 1);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(len)),
              make_record(TLS_record_handshake, message));
    // The next record is left alone.
    ASSERT_EQ(tls_record_recv_handshake(record.data(), &len, sp.a()), 1);
    EXPECT_EQ(tls_record_get_change_cipher_spec(record.data()), 1);
}

TEST(TlsRecord, KeepsAWholeMessageWithWhatFollowsIt) {
    // A message shorter than its record (two messages in one record) needs
    // no further record.
    Bytes two = handshake_message(TLS_handshake_certificate_request, {1, 64, 0, 0}, 4);
    const Bytes done = handshake_message(TLS_handshake_server_hello_done, {}, 0);
    two.insert(two.end(), done.begin(), done.end());
    SocketPair sp;
    sp.write_b(make_record(TLS_record_handshake, two));
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    // The 8-byte request and the 4-byte done fill their declared lengths, so no further record is
    // read. The peer is never closed, so an extra read would block. The record comes back whole: 5
    // + 12 = 17 bytes.
    ASSERT_EQ(tls_record_recv_handshake(record.data(), &len, sp.a()), 1);
    EXPECT_EQ(len, 5 + two.size());
}

TEST(TlsRecord, RefusesBadContinuations) {
    // Declares 100 body bytes but carries 10, so the reader must fetch a continuation; each case
    // makes that continuation invalid.
    const Bytes start = handshake_message(TLS_handshake_certificate, pattern(10), 100);
    struct Case {
        const char *name;
        Bytes next;
    } cases[] = {
        {"other type", make_record(TLS_record_alert, {2, 10})},
        {"other version", make_record(TLS_record_handshake, pattern(90), TLS_protocol_tls12)},
        {"empty fragment", make_record(TLS_record_handshake, {})},
        {"peer closed", {}},
    };
    for (const Case &c : cases) {
        SocketPair sp;
        sp.write_b(make_record(TLS_record_handshake, start));
        if (!c.next.empty())
            sp.write_b(c.next);
        sp.close_b();
        Bytes record(TLS_MAX_RECORD_SIZE);
        size_t len = 0;
        EXPECT_EQ(tls_record_recv_handshake(record.data(), &len, sp.a()), -1) << c.name;
    }
}

TEST(TlsRecord, RefusesAJoinedMessageOverTheLimit) {
    // Declares 0xFFFFFF body bytes, but only about 20000 are ever sent and the peer stays open.
    // The reader therefore has to refuse instead of waiting for the rest.
    const Bytes start = handshake_message(TLS_handshake_certificate, pattern(10000), 0xFFFFFF);
    SocketPair sp;
    std::thread writer([&] {
        sp.write_b(make_record(TLS_record_handshake, start));
        sp.write_b(make_record(TLS_record_handshake, pattern(10000)));
    });
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    EXPECT_EQ(tls_record_recv_handshake(record.data(), &len, sp.a()), -1);
    writer.join();
}

TEST(TlsRecord, HandshakeHeaderRules) {
    int type = 0;
    const uint8_t *body = nullptr;
    size_t len = 0;
    // The 24-bit length is not compared with the record: the body is the
    // rest of the record.
    const Bytes shorter = make_record(TLS_record_handshake, handshake_message(TLS_handshake_finished, pattern(12), 3));
    // The declared length of 3 is ignored. len is the 16-byte fragment minus the 4-byte header,
    // giving 12, and body starts at offset 9, after the 5-byte record header and the 4-byte
    // handshake header.
    ASSERT_EQ(tls_record_get_handshake(shorter.data(), &type, &body, &len), 1);
    EXPECT_EQ(type, TLS_handshake_finished);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(body, shorter.data() + 9);
    const Bytes empty = make_record(TLS_record_handshake, handshake_message(TLS_handshake_server_hello_done, {}, 0));
    ASSERT_EQ(tls_record_get_handshake(empty.data(), &type, &body, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(body, nullptr);

    // Each case returns -1: the wrong content type, version 0x0102, a fragment shorter than the
    // handshake header, handshake type 9, and a 16385-byte fragment (4 + 16381), which is one past
    // 16384.
    struct Case {
        const char *name;
        Bytes record;
    } cases[] = {
        {"not handshake", make_record(TLS_record_alert, handshake_message(20, pattern(12), 12))},
        {"unknown version", make_record(TLS_record_handshake, handshake_message(20, pattern(12), 12), 0x0102)},
        {"under 4 bytes", make_record(TLS_record_handshake, {20, 0, 0})},
        {"unknown type", make_record(TLS_record_handshake, handshake_message(9, pattern(12), 12))},
        {"over 16384 bytes", make_record(TLS_record_handshake, handshake_message(11, pattern(16381), 16381))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tls_record_get_handshake(c.record.data(), &type, &body, &len), -1) << c.name;
}

TEST(TlsRecord, SmallRecords) {
    Bytes record(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    // The version is written into the header first; the setters below fill in the type, the length
    // and the fragment.
    ASSERT_EQ(tls_record_set_protocol(record.data(), TLS_protocol_tlcp), 1);
    ASSERT_EQ(tls_record_set_change_cipher_spec(record.data(), &len), 1);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(len)),
              make_record(TLS_record_change_cipher_spec, {1}));
    EXPECT_EQ(tls_record_get_change_cipher_spec(record.data()), 1);
    ASSERT_EQ(tls_record_set_alert(record.data(), &len, TLS_alert_level_fatal, TLS_alert_bad_record_mac), 1);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(len)), make_record(TLS_record_alert, {2, 20}));
    int level = 0;
    int description = 0;
    ASSERT_EQ(tls_record_get_alert(record.data(), &level, &description), 1);
    EXPECT_EQ(level, TLS_alert_level_fatal);
    EXPECT_EQ(description, TLS_alert_bad_record_mac);
    // Level 3 and description 99 are outside what the setter accepts.
    EXPECT_EQ(tls_record_set_alert(record.data(), &len, 3, 0), -1);
    EXPECT_EQ(tls_record_set_alert(record.data(), &len, 1, 99), -1);

    // A change cipher spec must be exactly the single byte 1 in a change cipher spec record; value
    // 2, two bytes, no bytes and the wrong record type all fail.
    const Bytes bad_ccs[] = {
        make_record(TLS_record_change_cipher_spec, {2}),
        make_record(TLS_record_change_cipher_spec, {1, 1}),
        make_record(TLS_record_change_cipher_spec, {}),
        make_record(TLS_record_handshake, {1}),
    };
    for (const Bytes &r : bad_ccs)
        EXPECT_EQ(tls_record_get_change_cipher_spec(r.data()), -1);
    // An alert must be exactly two bytes, with a known level and description, in an alert record.
    const Bytes bad_alerts[] = {
        make_record(TLS_record_alert, {2}),         make_record(TLS_record_alert, {2, 10, 0}),
        make_record(TLS_record_alert, {3, 10}),     make_record(TLS_record_alert, {2, 99}),
        make_record(TLS_record_handshake, {2, 10}),
    };
    for (const Bytes &r : bad_alerts)
        EXPECT_EQ(tls_record_get_alert(r.data(), &level, &description), -1);
}

}  // namespace
