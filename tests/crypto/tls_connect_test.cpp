/*
 * Exercises the connection layer over a connected socket pair. A client and a server TLS_CONNECT
 * are given identical key blocks, so each can open what the other protects, and the tests drive
 * tls_send, tls_recv, tls_shutdown and tls_send_alert against each other. ConnPair builds the
 * pair. server_raw_send lets a test put a hand-made or tampered protected record on the wire from
 * the server side, and alert_from_client reads back whatever fatal alert the client answered with.
 * The tests cover one-record-at-a-time receiving, splitting of long sends, end-of-stream results,
 * failure that persists after a bad record, and the plaintext-then-protected order of a handshake.
 */
#include "crypto/tls/tls_cbc.h"
#include "crypto/tls/tls_connect.h"
#include "crypto/tls/tls_record.h"

#include "tls_test_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace tls_test;

namespace {

// A client and a server connection on the two ends of a socket pair, keyed
// from the same key block, both directions protected.
struct ConnPair {
    ConnPair() {
        // Seed 42 is arbitrary. What matters is that both sides get byte-identical key blocks, so
        // the keys derived for the client's writing match the server's reading, and the other way
        // round.
        const Bytes kb = pattern(TLCP_KEY_BLOCK_SIZE, 42);
        for (TLS_CONNECT *c : {client.get(), server.get()}) {
            std::copy(kb.begin(), kb.end(), c->key_block);
            // tls_connect_set_keys reads key_block, so the copy above has to come first.
            EXPECT_EQ(tls_connect_set_keys(c), 1);
            // With both flags set, every record, application data included, is encrypted and
            // MAC-checked; HandshakePhaseRecords clears them to test the plaintext path.
            c->write_protected = 1;
            c->read_protected = 1;
        }
        server->is_client = 0;
        // The client sits on end a and the server on end b; the helpers below write to and peek at
        // end b directly, bypassing the server connection.
        EXPECT_EQ(tls_set_socket(client.get(), sp.a()), 1);
        EXPECT_EQ(tls_set_socket(server.get(), sp.b()), 1);
    }

    // Writes a record on the server's socket, protected with the server's
    // keys, after `tamper` has had its way with the protected bytes.
    void server_raw_send(int type, const Bytes &plain, void (*tamper)(Bytes *) = nullptr,
                         int protocol = TLS_protocol_tlcp) {
        // A complete plaintext record, header included, is built first, because tls_record_encrypt
        // takes a whole record and writes the protected one into enced, with its length in len.
        const Bytes rec = make_record(type, plain, protocol);
        Bytes enced(TLS_MAX_RECORD_SIZE);
        size_t len = 0;
        ASSERT_EQ(tls_record_encrypt(&server->server_write_mac_ctx, &server->server_write_enc_key,
                                     server->server_seq_num, rec.data(), rec.size(), enced.data(), &len),
                  1);
        // Advancing the server's own counter keeps it in step with the client, which moves to the
        // next sequence number on every record it reads; a later server tls_send then uses the
        // number the client expects.
        ASSERT_EQ(tls_seq_num_incr(server->server_seq_num), 1);
        enced.resize(len);
        // The tamper runs on the protected bytes, header included, so it can change what was
        // authenticated or the framing the receiver sees.
        if (tamper != nullptr)
            tamper(&enced);
        sp.write_b(enced);
    }

    // The fatal alert the client sent back, read by the server: its
    // description, or -1 when there is none.
    int alert_from_client() {
        uint8_t byte = 0;
        // A non-blocking peek returns at once when the client wrote nothing, instead of blocking
        // the test; MSG_PEEK leaves the byte for tls_connect_recv_record to read.
        if (::recv(sp.b(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 1)
            return -1;
        Bytes rec(TLS_MAX_RECORD_SIZE);
        size_t len = 0;
        int level = 0;
        int description = 0;
        // Read through the server's connection, so the alert is opened with the client's write
        // keys; a warning-level alert counts as none.
        if (tls_connect_recv_record(server.get(), rec.data(), &len) != 1 ||
            tls_record_get_alert(rec.data(), &level, &description) != 1 || level != TLS_alert_level_fatal)
            return -1;
        return description;
    }

    SocketPair sp;
    std::unique_ptr<TLS_CONNECT> client = std::make_unique<TLS_CONNECT>();
    std::unique_ptr<TLS_CONNECT> server = std::make_unique<TLS_CONNECT>();
};

// Asserts that the whole string went out in one call and that the reported count matches.
void send_text(TLS_CONNECT *c, const std::string &s) {
    size_t sent = 0;
    ASSERT_EQ(tls_send(c, reinterpret_cast<const uint8_t *>(s.data()), s.size(), &sent), 1);
    EXPECT_EQ(sent, s.size());
}

// One tls_recv call, as text; ret receives the result.
std::string recv_text(TLS_CONNECT *c, size_t outlen, int *ret) {
    // The string is shrunk to the bytes actually delivered, so an empty result with ret 1 and an
    // empty result with ret 0 differ only in ret.
    std::string out(outlen, '\0');
    size_t got = 0;
    *ret = tls_recv(c, reinterpret_cast<uint8_t *>(out.data()), outlen, &got);
    out.resize(got);
    return out;
}

class TlsConnect : public ::testing::Test {
protected:
    ConnPair pair_;
    // pair_ is declared before these pointers, so it is fully built when they are taken.
    TLS_CONNECT *client_ = pair_.client.get();
    TLS_CONNECT *server_ = pair_.server.get();
};

TEST_F(TlsConnect, ApplicationDataBothWays) {
    send_text(client_, "hello");
    int ret = 0;
    EXPECT_EQ(recv_text(server_, TLS_MAX_PLAINTEXT_SIZE, &ret), "hello");
    EXPECT_EQ(ret, 1);
    send_text(server_, "0123456789");
    EXPECT_EQ(recv_text(client_, TLS_MAX_PLAINTEXT_SIZE, &ret), "0123456789");
    EXPECT_EQ(ret, 1);
    // The 8-byte big-endian count 1 after one protected record each way: the counters start at
    // zero and advance once per record.
    const uint8_t two[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(client_->client_seq_num, two, 8), 0);
    // client_seq_num advanced when the client sent, and server_seq_num when the client read the
    // server's record.
    EXPECT_EQ(std::memcmp(client_->server_seq_num, two, 8), 0);
}

TEST_F(TlsConnect, OneRecordPerReceiveAndTheRestKept) {
    send_text(server_, std::string(100, 'x'));
    send_text(server_, "next");
    int ret = 0;
    // 100 bytes read 30 at a time come back as 30, 30, 30 and 10. The last read returns only the
    // tail of the first record rather than filling up from "next", and the bytes a call does not
    // take are kept for the following call.
    for (size_t want : {30, 30, 30, 10}) {
        EXPECT_EQ(recv_text(client_, 30, &ret).size(), want);
        EXPECT_EQ(ret, 1);
    }
    EXPECT_EQ(recv_text(client_, 100, &ret), "next");
}

TEST_F(TlsConnect, LongInputIsSplitIntoFullRecords) {
    const Bytes data = pattern(2 * TLS_MAX_PLAINTEXT_SIZE + 5);
    // The sender runs in its own thread so the client can drain the socket while it writes; a
    // single thread could block on a full socket buffer with nobody reading.
    std::thread sender([&] {
        size_t sent = 0;
        EXPECT_EQ(tls_send(server_, data.data(), data.size(), &sent), 1);
        EXPECT_EQ(sent, data.size());
    });
    Bytes got;
    Bytes buf(3 * TLS_MAX_PLAINTEXT_SIZE);
    // Although the buffer holds three records' worth, each call returns one record: two full ones,
    // then the remaining 5 bytes.
    for (size_t want : {size_t{TLS_MAX_PLAINTEXT_SIZE}, size_t{TLS_MAX_PLAINTEXT_SIZE}, size_t{5}}) {
        size_t n = 0;
        ASSERT_EQ(tls_recv(client_, buf.data(), buf.size(), &n), 1);
        EXPECT_EQ(n, want);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
    sender.join();
    EXPECT_EQ(got, data);
}

// Each connection is sent on by one thread while another receives on it.
TEST_F(TlsConnect, SendAndReceiveAtOnce) {
    constexpr int kMessages = 300;
    // Sizes run from 1 to 20000 bytes (i = 3 gives 1 + 2991 = 2992), so message and record
    // boundaries do not line up and the receiver compares only the concatenated stream.
    auto message = [](int i, uint8_t seed) { return pattern(1 + (static_cast<size_t>(i) * 997) % 20000, seed); };
    auto sender = [&](TLS_CONNECT *c, uint8_t seed) {
        for (int i = 0; i < kMessages; ++i) {
            const Bytes m = message(i, seed);
            size_t sent = 0;
            ASSERT_EQ(tls_send(c, m.data(), m.size(), &sent), 1);
        }
    };
    auto receiver = [&](TLS_CONNECT *c, uint8_t seed) {
        Bytes expected;
        for (int i = 0; i < kMessages; ++i) {
            const Bytes m = message(i, seed);
            expected.insert(expected.end(), m.begin(), m.end());
        }
        Bytes got;
        Bytes buf(TLS_MAX_PLAINTEXT_SIZE);
        while (got.size() < expected.size()) {
            size_t n = 0;
            ASSERT_EQ(tls_recv(c, buf.data(), buf.size(), &n), 1);
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        }
        EXPECT_EQ(got, expected);
    };
    // The seeds pair each sender with the other side's receiver: the client sends seed 1 and the
    // server expects seed 1, and seed 2 goes the other way.
    std::thread threads[] = {
        std::thread(sender, client_, 1),
        std::thread(receiver, client_, 2),
        std::thread(sender, server_, 2),
        std::thread(receiver, server_, 1),
    };
    for (std::thread &t : threads)
        t.join();
}

TEST_F(TlsConnect, CloseNotifyEndsTheStream) {
    send_text(server_, "last");
    ASSERT_EQ(tls_shutdown(server_), 1);
    ASSERT_EQ(tls_shutdown(server_), 1);  // nothing more is sent
    size_t sent = 0;
    const uint8_t byte = 1;
    // After close_notify, the server refuses to send more data.
    EXPECT_EQ(tls_send(server_, &byte, 1, &sent), -1);
    int ret = 0;
    EXPECT_EQ(recv_text(client_, 100, &ret), "last");
    // Once the buffered data is read, end of stream shows as ret 0 with no bytes, and it keeps
    // doing so on later calls.
    EXPECT_EQ(recv_text(client_, 100, &ret), "");
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(recv_text(client_, 100, &ret), "");
    EXPECT_EQ(ret, 0);
    // The client can still send its own data and close.
    send_text(client_, "bye");
    ASSERT_EQ(tls_shutdown(client_), 1);
    EXPECT_EQ(recv_text(server_, 100, &ret), "bye");
    // The server likewise sees the client's close_notify as ret 0 after the last data.
    EXPECT_EQ(recv_text(server_, 100, &ret), "");
    EXPECT_EQ(ret, 0);
}

TEST_F(TlsConnect, SocketClosedAtARecordBoundaryEndsTheStream) {
    send_text(server_, "x");
    // Closes the server's end without any close_notify, right after a whole record.
    pair_.sp.close_b();
    int ret = 0;
    EXPECT_EQ(recv_text(client_, 100, &ret), "x");
    // The first call returned the buffered record. This one meets end of file at a record
    // boundary, which ends the stream with ret 0, as close_notify does.
    recv_text(client_, 100, &ret);
    EXPECT_EQ(ret, 0);
    // Sending to a peer that has gone fails, without a signal.
    size_t sent = 0;
    const Bytes data = pattern(100);
    EXPECT_EQ(tls_send(client_, data.data(), data.size(), &sent), -1);
}

TEST_F(TlsConnect, BadRecordsFailAndAreAnsweredWithAnAlert) {
    // Each case gets a fresh ConnPair, because a failed connection stays failed and would spoil
    // the next case.
    struct Case {
        const char *name;
        void (*tamper)(Bytes *);
        int alert;
    } cases[] = {
        {"flipped ciphertext", [](Bytes *r) { r->back() ^= 1; }, TLS_alert_bad_record_mac},
        {"flipped header type", [](Bytes *r) { (*r)[0] = TLS_record_alert; }, TLS_alert_bad_record_mac},
        {"length cut by a block",
         [](Bytes *r) {
             // Drops the last 16-byte block and rewrites the length in the 5-byte header to match,
             // so the record is framed consistently but its contents no longer authenticate.
             r->resize(r->size() - 16);
             tls_record_set_length(r->data(), r->size() - 5);
         },
         TLS_alert_bad_record_mac},
        {"length not whole blocks",
         [](Bytes *r) {
             // Cuts a single byte instead of a block. The same alert is expected as in the other
             // cases, so the kind of damage cannot be told apart from the alert.
             r->resize(r->size() - 1);
             tls_record_set_length(r->data(), r->size() - 5);
         },
         TLS_alert_bad_record_mac},
    };
    for (const Case &c : cases) {
        ConnPair p;
        p.server_raw_send(TLS_record_application_data, pattern(40), c.tamper);
        int ret = 0;
        // The received text is ignored; only the result and the alert matter.
        recv_text(p.client.get(), 100, &ret);
        EXPECT_EQ(ret, -1) << c.name;
        recv_text(p.client.get(), 100, &ret);
        EXPECT_EQ(ret, -1) << c.name << ": stays failed";
        EXPECT_EQ(p.alert_from_client(), c.alert) << c.name;
        // The client sends nothing more.
        size_t sent = 0;
        const uint8_t byte = 1;
        EXPECT_EQ(tls_send(p.client.get(), &byte, 1, &sent), -1);
    }
}

TEST(TlsConnectRecords, UnexpectedRecordsFail) {
    struct Case {
        const char *name;
        int type;
        int protocol;
        int alert;
    } cases[] = {
        {"handshake after the handshake", TLS_record_handshake, TLS_protocol_tlcp, TLS_alert_unexpected_message},
        {"ChangeCipherSpec", TLS_record_change_cipher_spec, TLS_protocol_tlcp, TLS_alert_unexpected_message},
        {"other version", TLS_record_application_data, TLS_protocol_tls12, TLS_alert_protocol_version},
        {"malformed alert", TLS_record_alert, TLS_protocol_tlcp, TLS_alert_decode_error},
    };
    for (const Case &c : cases) {
        ConnPair p;
        // The same four bytes serve as the fragment in every case. As an alert they are malformed,
        // since an alert fragment is two bytes, level then description, as PeerAlerts sends.
        p.server_raw_send(c.type, {20, 0, 0, 0}, nullptr, c.protocol);
        int ret = 0;
        recv_text(p.client.get(), 100, &ret);
        EXPECT_EQ(ret, -1) << c.name;
        EXPECT_EQ(p.alert_from_client(), c.alert) << c.name;
    }
}

TEST_F(TlsConnect, PeerAlerts) {
    // A warning other than close_notify is passed over.
    pair_.server_raw_send(TLS_record_alert, {TLS_alert_level_warning, TLS_alert_user_canceled});
    send_text(server_, "still here");
    int ret = 0;
    // Only the alert record is consumed: the call succeeds with no bytes, and the data arrives on
    // the next call.
    EXPECT_EQ(recv_text(client_, 100, &ret), "");
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(recv_text(client_, 100, &ret), "still here");
    // A fatal alert ends the stream and is not answered.
    ASSERT_EQ(tls_send_alert(server_, TLS_alert_handshake_failure), 1);
    recv_text(client_, 100, &ret);
    EXPECT_EQ(ret, -1);
    // The client only reads the fatal alert; alert_from_client gives -1 because nothing came back
    // on the socket.
    EXPECT_EQ(pair_.alert_from_client(), -1);
    // The server sent its alert: it sends nothing more.
    EXPECT_EQ(tls_shutdown(server_), 1);
    size_t sent = 0;
    const uint8_t byte = 1;
    EXPECT_EQ(tls_send(server_, &byte, 1, &sent), -1);
}

TEST_F(TlsConnect, HandshakePhaseRecords) {
    // Clearing the flags puts both connections in the state before ChangeCipherSpec, where records
    // travel as plaintext.
    client_->write_protected = client_->read_protected = 0;
    server_->write_protected = server_->read_protected = 0;
    // Application data needs protection; an empty send is refused anyway.
    const uint8_t byte = 1;
    size_t n = 0;
    EXPECT_EQ(tls_send(client_, &byte, 1, &n), -1);
    // Nothing has been written to the socket yet, so this -1 comes back without the call waiting
    // for a record.
    EXPECT_EQ(tls_recv(client_, client_->record, 1, &n), -1);
    // Only write protection is switched on, so the refusal of a zero-length send is tested
    // separately from the refusal for missing protection.
    server_->write_protected = 1;
    EXPECT_EQ(tls_send(server_, &byte, 0, &n), -1);
    server_->write_protected = 0;

    // Plaintext handshake records, then ChangeCipherSpec and a protected
    // Finished, the way a handshake goes.
    const Bytes hello = make_record(TLS_record_handshake, {14, 0, 0, 0});
    ASSERT_EQ(tls_connect_send_record(server_, hello.data(), hello.size()), 1);
    const Bytes ccs = make_record(TLS_record_change_cipher_spec, {1});
    ASSERT_EQ(tls_connect_send_record(server_, ccs.data(), ccs.size()), 1);
    // Protection is switched on right after ChangeCipherSpec goes out, so only Finished is
    // encrypted.
    server_->write_protected = 1;
    const Bytes finished = make_record(TLS_record_handshake, {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_EQ(tls_connect_send_record(server_, finished.data(), finished.size()), 1);

    Bytes rec(TLS_MAX_RECORD_SIZE);
    size_t len = 0;
    ASSERT_EQ(tls_connect_recv_record(client_, rec.data(), &len), 1);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + static_cast<long>(len)), hello);
    ASSERT_EQ(tls_connect_recv_record(client_, rec.data(), &len), 1);
    EXPECT_EQ(tls_record_get_change_cipher_spec(rec.data()), 1);
    // The reader mirrors the writer: read protection turns on only after ChangeCipherSpec has been
    // read.
    client_->read_protected = 1;
    ASSERT_EQ(tls_connect_recv_record(client_, rec.data(), &len), 1);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + static_cast<long>(len)), finished);
    // Only the protected Finished advanced the client's count of server records, so the value is
    // 1, not 3; the two plaintext records do not consume sequence numbers.
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(client_->server_seq_num, one, 8), 0);
}

}  // namespace
