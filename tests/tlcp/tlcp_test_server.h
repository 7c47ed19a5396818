// A TLCP test server written on the project's record layer: the server
// side of the handshake (ECC_SM4_CBC_SM3, software SM2), with switches that
// make it misbehave in the ways a client must survive, and a session run
// on the connection once the handshake is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tls/tls.h"
#include "tlcp_test_pki.h"

namespace tlcptest {

using Bytes = std::vector<uint8_t>;

struct ServerBehaviour {
    enum class Request {
        None,      // ServerHelloDone alone
        Separate,  // CertificateRequest, then ServerHelloDone in a record of its own
        Joined,    // both messages in one record
    };
    Request request = Request::None;
    Bytes certTypes = {TLS_cert_type_ecdsa_sign};
    // List the CA's subject as the one authority (else no names); the
    // name of otherAuthority's CA instead when that is set.
    bool caNames = true;
    const TlcpPki *otherAuthority = nullptr;
    // Bytes put after the CA names of the request (before a joined
    // ServerHelloDone, which is then left out).
    Bytes requestTrailer;
    int recordVersion = TLS_protocol_tlcp;  // of the ServerHello record
    int helloVersion = TLS_protocol_tlcp;
    int cipherSuite = TLS_cipher_ecc_sm4_cbc_sm3;
    bool badSignature = false;
    // Certificates (and keys) of another CA than the client trusts.
    const TlcpPki *foreignCertificates = nullptr;
    // A protected Finished record of this many bytes in all (0: the real
    // Finished).
    size_t finishedRecordSize = 0;
    bool badFinished = false;
};

// What the server saw of one connection.
struct ServerLog {
    bool handshakeDone = false;
    int alertFromClient = -1;  // description, -1 none
    bool clientCertificate = false;
    bool certificateVerifyValid = false;
    bool certificateVerifySeen = false;
    Bytes certificateVerifyBody;
    std::vector<Bytes> records;  // application data, one entry per record
    bool clientClosed = false;   // close_notify or end of stream
};

// Runs once the server sent its Finished, on the server's connection (a
// client that refused the handshake shows as an alert in the log);
// records what it receives into the log it is given.
using ServerSession = std::function<void(TLS_CONNECT *conn, ServerLog *log)>;

// Records handed from a server session to the test thread.
class RecordQueue {
public:
    void push(Bytes record);
    // The next record, or nullopt-like empty result with ok false after
    // the time-out.
    bool pop(Bytes *record, int timeoutMs = 20000);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> records_;
};

// Receives records until the client ends, echoing each back.
void echoSession(TLS_CONNECT *conn, ServerLog *log);
// Receives one application-data record into the log; 1, 0 ended, -1 failed.
int receiveRecord(TLS_CONNECT *conn, ServerLog *log);

// Serves one handshake and session on a connected socket (not closed here).
ServerLog serveConnection(int sock, const TlcpPki &pki, const ServerBehaviour &behaviour,
                          const ServerSession &session = nullptr);

// A listener on 127.0.0.1 that serves each connection on a thread of its
// own, with the behaviour and session given. Destroying it shuts the open
// connections down and waits for their threads.
class TlcpTestServer {
public:
    TlcpTestServer(const TlcpPki &pki, ServerBehaviour behaviour = {}, ServerSession session = echoSession);
    ~TlcpTestServer();
    TlcpTestServer(const TlcpTestServer &) = delete;
    TlcpTestServer &operator=(const TlcpTestServer &) = delete;

    int port() const { return port_; }
    // The logs of the connections that ended, in order.
    std::vector<ServerLog> logs();
    // Waits until `count` connections have ended.
    bool waitConnections(size_t count, int timeoutMs = 20000);
    // Connections accepted so far.
    size_t accepted() const { return accepted_.load(); }

private:
    void run();

    const TlcpPki &pki_;
    ServerBehaviour behaviour_;
    ServerSession session_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<size_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServerLog> logs_;
    std::vector<int> sockets_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

}  // namespace tlcptest
