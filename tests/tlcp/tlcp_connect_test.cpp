// The client handshake against the test server over a socket pair, with
// the software token doing the client's public-key steps: completed
// handshakes with and without a certificate request (the two messages in
// one record or two), and each refusal with its alert.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "skf_test_support.h"
#include "tlcp/tlcp/tlcp_connect.h"
#include "tlcp_test_pki.h"
#include "tlcp_test_server.h"

namespace {

using tlcptest::Bytes;
using tlcptest::ServerBehaviour;
using tlcptest::ServerLog;
using Request = ServerBehaviour::Request;

// Built on first call and shared by every test in the process; a function-local static is
// initialised once even when several threads reach it, so the server thread and the test see the
// same keys and certificates.
const tlcptest::TlcpPki &pki() {
    static const auto made = tlcptest::makeTlcpPki();
    return *made;
}
// A second PKI with its own CA name and freshly generated keys, so nothing in it chains to pki()'s
// CA; the refusal cases use it for a foreign server chain and for a request naming another
// authority.
const tlcptest::TlcpPki &otherPki() {
    static const auto made = tlcptest::makeTlcpPki("Other TLCP CA");
    return *made;
}

// What one run yields: tlcp_do_connect's return (1 on success, -1 in every refusal case), the
// server thread's log, and the text written to stderr during the run, which holds the progress
// lines.
struct Outcome {
    int result = 0;
    ServerLog log;
    std::string stderrText;
};

class TlcpConnect : public skftest::ConnectedToken {
protected:
    // A client connection as the channel code sets it up.
    std::unique_ptr<TLS_CONNECT> client(bool withCertificate) {
        auto conn = std::make_unique<TLS_CONNECT>();
        conn->protocol = TLS_protocol_tlcp;
        conn->is_client = 1;
        // A single suite is offered; the "cipher suite" refusal case expects a ServerHello naming
        // any other to end with handshake_failure.
        conn->cipher_suites[0] = TLS_cipher_ecc_sm4_cbc_sm3;
        conn->cipher_suites_cnt = 1;
        // Only the test CA is trusted, so a server chain from otherPki() is refused with
        // bad_certificate.
        std::copy(pki().caCert.begin(), pki().caCert.end(), conn->ca_certs);
        conn->ca_certs_len = pki().caCert.size();
        // With withCertificate false, client_certs_len is left untouched; a certificate request to
        // such a client is expected to end with internal_error.
        if (withCertificate) {
            std::copy(pki().clientCert.begin(), pki().clientCert.end(), conn->client_certs);
            conn->client_certs_len = pki().clientCert.size();
        }
        // The signing key is copied even without a certificate; the first test checks that the
        // connection wipes it when no certificate is requested.
        EXPECT_EQ(sm2_key_copy(&conn->sign_key, &pki().clientKey), 1);
        return conn;
    }

    // Runs the server on one end of a UNIX socket pair in its own thread and the client on the
    // other in this thread; the server writes outcome.log by reference, so the log is read only
    // after join.
    Outcome handshake(TLS_CONNECT *conn, const ServerBehaviour &behaviour) {
        int fds[2];
        // SOCK_CLOEXEC keeps both descriptors out of any child process a test might start.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Outcome outcome;
        std::thread server(
            [&] { outcome.log = tlcptest::serveConnection(fds[1], pki(), behaviour, tlcptest::echoSession); });
        {
            // The capture stays active through the handshake, the echo and the server's join, and
            // is taken before the descriptors are closed.
            testsupport::StderrCapture capture;
            EXPECT_EQ(tls_set_socket(conn, fds[0]), 1);
            outcome.result = tlcp_do_connect(conn);
            if (outcome.result == 1) {
                // One echo proves both directions' keys.
                const std::string text = "ping";
                size_t n = 0;
                uint8_t buf[64];
                EXPECT_EQ(tls_send(conn, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &n), 1);
                EXPECT_EQ(tls_recv(conn, buf, sizeof buf, &n), 1);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), text);
                EXPECT_EQ(tls_shutdown(conn), 1);
            }
            // Shutting the client end lets the server see end of stream, both while draining after
            // a failed handshake and inside the echo session, so join does not wait forever.
            shutdown(fds[0], SHUT_RDWR);
            server.join();
            outcome.stderrText = capture.take();
        }
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
};

// True only when the key holds no private part: the flag cleared, no library key object, and all
// 32 private-key bytes zero.
bool keyWiped(const SM2_KEY &key) {
    return !key.has_private_key && !key.pkey &&
           std::all_of(key.private_key, key.private_key + 32, [](uint8_t b) { return b == 0; });
}

// The progress lines in the order they were printed.
std::vector<std::string> progress(const std::string &text) {
    // The trailing newlines make each entry match a whole line only; for example "recv
    // ServerHello\n" does not match inside "recv ServerHelloDone\n".
    static const char *const kLines[] = {
        "send ClientHello\n",       "recv ServerHello\n",        "recv ServerCertificate\n",
        "recv ServerKeyExchange\n", "recv CertificateRequest\n", "recv ServerHelloDone\n",
        "send ClientCertificate\n", "generate secrets\n",        "send ClientKeyExchange\n",
        "send CertificateVerify\n", "send [ChangeCipherSpec]\n", "send Finished\n",
        "encrypt Finished\n",       "recv [ChangeCipherSpec]\n", "recv Finished\n",
        "decrypt Finished\n",       "Connection established!\n",
    };
    // Every occurrence of every line with its offset; sorting by offset restores print order, and
    // a line printed twice appears twice, so counts can be checked.
    std::vector<std::pair<size_t, std::string>> found;
    for (const char *line : kLines) {
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            found.emplace_back(at, std::string(line, std::strlen(line) - 1));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto &f : found)
        names.push_back(f.second);
    return names;
}

TEST_F(TlcpConnect, WithoutRequestNoClientCertificateIsSentAndTheKeyIsWiped) {
    auto conn = client(true);
    const Outcome out = handshake(conn.get(), {});
    ASSERT_EQ(out.result, 1) << out.stderrText;
    EXPECT_TRUE(out.log.handshakeDone);
    EXPECT_FALSE(out.log.clientCertificate);
    EXPECT_FALSE(out.log.certificateVerifySeen);
    // -1 means the server logged no alert from the client.
    EXPECT_EQ(out.log.alertFromClient, -1);
    EXPECT_EQ(conn->client_certs_len, 0u);
    EXPECT_TRUE(keyWiped(conn->sign_key));
    EXPECT_EQ(conn->cipher_suite, TLS_cipher_ecc_sm4_cbc_sm3);
    // 32 matches the 32-byte random session id the test server puts in its ServerHello.
    EXPECT_EQ(conn->session_id_len, 32u);
    const std::vector<std::string> expected = {
        "send ClientHello",     "recv ServerHello",       "recv ServerCertificate",  "recv ServerKeyExchange",
        "recv ServerHelloDone", "generate secrets",       "send ClientKeyExchange",  "send [ChangeCipherSpec]",
        "send Finished",        "encrypt Finished",       "recv [ChangeCipherSpec]", "recv Finished",
        "decrypt Finished",     "Connection established!"};
    EXPECT_EQ(progress(out.stderrText), expected);
    // The client also prints a dump labelled with the ServerKeyExchange record.
    EXPECT_NE(out.stderrText.find("server_key_exchange record"), std::string::npos);
}

TEST_F(TlcpConnect, RequestAndDoneInOneRecordOrTwo) {
    struct Case {
        const char *name;
        Request request;
        bool caNames;
    } const cases[] = {
        {"separate records", Request::Separate, true},
        {"one record", Request::Joined, true},
        {"one record, no CA names", Request::Joined, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerBehaviour b;
        b.request = c.request;
        b.caNames = c.caNames;
        auto conn = client(true);
        const Outcome out = handshake(conn.get(), b);
        ASSERT_EQ(out.result, 1) << out.stderrText;
        // The server checked the CertificateVerify and the Finished over
        // its own hash of the messages: the client hashed the same.
        EXPECT_TRUE(out.log.clientCertificate);
        // Validity is judged by the server over its own transcript, so a true here also shows the
        // client signed the same message bytes.
        EXPECT_TRUE(out.log.certificateVerifyValid);
        // 0x00, the DER length, the DER signature.
        const Bytes &cv = out.log.certificateVerifyBody;
        ASSERT_GE(cv.size(), 3u);
        EXPECT_EQ(cv[0], 0);
        // The one-byte length covers everything after the first two bytes; a 72-byte DER signature
        // gives a 74-byte body.
        EXPECT_EQ(cv[1] + 2u, cv.size());
        // 0x30 is the DER SEQUENCE tag that opens the encoded signature.
        EXPECT_EQ(cv[2], 0x30);
        const auto lines = progress(out.stderrText);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "recv CertificateRequest"), 1);
        // With a request the client prints no ServerHelloDone line, whether the Done arrived in
        // the same record or in its own.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "recv ServerHelloDone"), 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "send CertificateVerify"), 1);
    }
}

TEST_F(TlcpConnect, RefusalsEndWithTheirAlerts) {
    struct Case {
        const char *name;
        ServerBehaviour behaviour;
        bool clientCertificate;
        int alert;
    };
    // Starts from a default ServerBehaviour and applies one change, so each case states only how
    // it differs.
    auto with = [](auto change) {
        ServerBehaviour b;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"ServerHello version", with([](ServerBehaviour &b) { b.helloVersion = TLS_protocol_tls12; }), true,
         TLS_alert_protocol_version},
        {"record version", with([](ServerBehaviour &b) { b.recordVersion = TLS_protocol_tls12; }), true,
         TLS_alert_protocol_version},
        {"cipher suite", with([](ServerBehaviour &b) { b.cipherSuite = 0xC02F; }), true, TLS_alert_handshake_failure},
        {"chain of another CA", with([](ServerBehaviour &b) { b.foreignCertificates = &otherPki(); }), true,
         TLS_alert_bad_certificate},
        {"bad server signature", with([](ServerBehaviour &b) { b.badSignature = true; }), true,
         TLS_alert_decrypt_error},
        {"request with a trailing byte that is no ServerHelloDone", with([](ServerBehaviour &b) {
             // With a trailer the server leaves out the Done, so the joined record carries the
             // request followed by a CertificateVerify header instead.
             b.request = Request::Joined;
             b.requestTrailer = {TLS_handshake_certificate_verify, 0, 0, 0};
         }),
         true, TLS_alert_unexpected_message},
        {"request with an empty type list", with([](ServerBehaviour &b) {
             b.request = Request::Separate;
             // An empty list makes the request's type count zero.
             b.certTypes = {};
         }),
         true, TLS_alert_unexpected_message},
        {"request without an SM2 signing type", with([](ServerBehaviour &b) {
             b.request = Request::Separate;
             b.certTypes = {TLS_cert_type_rsa_sign};
         }),
         true, TLS_alert_unsupported_certificate},
        {"request naming another CA", with([](ServerBehaviour &b) {
             b.request = Request::Joined;
             b.otherAuthority = &otherPki();
         }),
         true, TLS_alert_unsupported_certificate},
        {"request to a client without certificate", with([](ServerBehaviour &b) { b.request = Request::Separate; }),
         false, TLS_alert_internal_error},
        {"Finished of 310 bytes", with([](ServerBehaviour &b) { b.finishedRecordSize = 310; }), true,
         TLS_alert_bad_record_mac},
        {"Finished of 309 bytes that does not decrypt", with([](ServerBehaviour &b) { b.finishedRecordSize = 309; }),
         true, TLS_alert_bad_record_mac},
        {"wrong verify data", with([](ServerBehaviour &b) { b.badFinished = true; }), true, TLS_alert_decrypt_error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = client(c.clientCertificate);
        const Outcome out = handshake(conn.get(), c.behaviour);
        // Every refusal makes tlcp_do_connect return -1 and print its function-name header.
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.log.alertFromClient, c.alert);
        EXPECT_NE(out.stderrText.find("tlcp_do_connect():\n"), std::string::npos);
        EXPECT_EQ(out.stderrText.find("Connection established!"), std::string::npos);
        // A Finished longer than its buffer is refused before decryption.
        if (c.behaviour.finishedRecordSize != 0) {
            EXPECT_EQ(out.stderrText.find("decrypt Finished") != std::string::npos,
                      c.behaviour.finishedRecordSize <= 309);
        }
    }
}

TEST_F(TlcpConnect, ASilentOrClosingServerFailsWithoutAlertHang) {
    // The server closes right after the ClientHello: the receive fails.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread server([&] {
        uint8_t buf[512];
        (void)!read(fds[1], buf, sizeof buf);
        // Closing both directions makes the client's wait for ServerHello see end of stream.
        shutdown(fds[1], SHUT_RDWR);
    });
    auto conn = client(true);
    ASSERT_EQ(tls_set_socket(conn.get(), fds[0]), 1);
    testsupport::StderrCapture capture;
    EXPECT_EQ(tlcp_do_connect(conn.get()), -1);
    const std::string text = capture.take();
    server.join();
    close(fds[0]);
    close(fds[1]);
    // The client reached the ServerHello receive and went no further.
    EXPECT_NE(text.find("recv ServerHello\n"), std::string::npos);
    EXPECT_EQ(text.find("recv ServerCertificate"), std::string::npos);
}

TEST_F(TlcpConnect, NoSecretInTheDiagnostics) {
    auto conn = client(true);
    ServerBehaviour b;
    b.request = Request::Joined;
    const Outcome out = handshake(conn.get(), b);
    ASSERT_EQ(out.result, 1);
    // Neither the master secret nor any key block byte run shows, in the
    // hex forms the dumps use.
    auto hexOf = [](const uint8_t *p, size_t n, const char *format) {
        std::string s;
        char item[8];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(item, sizeof item, format, p[i]);
            s += item;
        }
        return s;
    };
    for (const char *format : {"0x%02X ", "%02X"}) {
        // Only the first 8 bytes of each secret are searched; any dump starting at the secret's
        // first byte and printing at least 8 bytes would contain them.
        EXPECT_EQ(out.stderrText.find(hexOf(conn->master_secret, 8, format)), std::string::npos);
        EXPECT_EQ(out.stderrText.find(hexOf(conn->key_block, 8, format)), std::string::npos);
        EXPECT_EQ(out.stderrText.find(hexOf(pki().clientKey.private_key, 8, format)), std::string::npos);
    }
}

}  // namespace
