/*
 * A scripted TLCP server for tests. serveConnection runs one server-side handshake on a socket
 * through the private Handshake class, whose steps run in a fixed order and stop at the first
 * failure; ServerBehaviour switches decide what the server sends wrongly, and results land in a
 * ServerLog. After a failure drain() keeps reading until the client's alert arrives or its stream
 * ends; after success an optional session callback such as echoSession handles application data.
 * TlcpTestServer wraps this in a loopback listener that serves each accepted connection on its own
 * thread and collects the logs under one mutex, while RecordQueue is a separate
 * mutex-and-condition FIFO of records.
 */
#include "tlcp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "crypto/rand.h"
#include "crypto/sm3.h"
#include "crypto/x509.h"

namespace tlcptest {

namespace {

// Three-byte big-endian length; 1000 (0x0003E8) gives {0x00, 0x03, 0xE8}, and bits above 24 are
// dropped.
Bytes u24(size_t n) { return {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

void append(Bytes *out, const Bytes &more) { out->insert(out->end(), more.begin(), more.end()); }
void append(Bytes *out, const uint8_t *data, size_t len) { out->insert(out->end(), data, data + len); }

// The server side of one handshake.
class Handshake {
public:
    // hash_ starts empty; every handshake message in both directions is added to it in wire order.
    Handshake(TLS_CONNECT *conn, const TlcpPki &pki, const ServerBehaviour &b, ServerLog *log)
        : conn_(conn), pki_(pki), b_(b), log_(log) {
        sm3_init(&hash_);
    }

    // The && chain stops at the first failed step, so no later message is sent.
    bool run() {
        return clientHello() && serverHello() && certificate() && keyExchange() && requestAndDone() && clientFlight() &&
               finished();
    }

    // After a failed step (a send may fail once the client has gone):
    // reads what the client still sent, for its alert.
    void drain() {
        // All work happens in the condition: the loop ends on an alert (recv sets alertFromClient
        // and returns -1), on end of stream, or on a receive error.
        while (log_->alertFromClient < 0 && recv() == 1) {
        }
    }

private:
    // 1 a record; 0 or -1 the client ended or failed (an alert is logged).
    int recv() {
        // Cleared so the length reported is that of the record just received.
        conn_->recordlen = 0;
        const int ret = tls_connect_recv_record(conn_, conn_->record, &conn_->recordlen);
        if (ret != 1) {
            // A return of 0 means the client closed; any other non-1 value is a failure.
            log_->clientClosed = ret == 0;
            return ret;
        }
        // An alert is logged and reported as -1, so every step treats it as the end of the
        // handshake.
        if (tls_record_type(conn_->record) == TLS_record_alert) {
            int level = 0;
            int description = -1;
            tls_record_get_alert(conn_->record, &level, &description);
            log_->alertFromClient = description;
            return -1;
        }
        return 1;
    }
    void hashFragment(const uint8_t *record, size_t len) {
        // The record header is skipped so the hash and transcript hold handshake messages only;
        // hash_ serves the Finished digests and transcript_ keeps the bytes for checking
        // CertificateVerify.
        sm3_update(&hash_, record + TLS_RECORD_HEADER_SIZE, len - TLS_RECORD_HEADER_SIZE);
        append(&transcript_, record + TLS_RECORD_HEADER_SIZE, len - TLS_RECORD_HEADER_SIZE);
    }
    bool send(bool hash = true) {
        // ChangeCipherSpec and other non-handshake records are sent unhashed.
        if (hash && tls_record_type(conn_->record) == TLS_record_handshake)
            hashFragment(conn_->record, conn_->recordlen);
        return tls_connect_send_record(conn_, conn_->record, conn_->recordlen) == 1;
    }
    // Finishes a copy, so hash_ keeps accumulating; the result is the hash of the messages up to
    // this point.
    void digest(uint8_t out[32]) {
        SM3_CTX copy;
        sm3_ctx_copy(&copy, &hash_);
        sm3_finish(&copy, out);
    }
    // A foreign chain swaps all server keys as well as certificates, so the signature and
    // decryption match the chain sent and only trust in it fails.
    const TlcpPki &certs() const { return b_.foreignCertificates != nullptr ? *b_.foreignCertificates : pki_; }

    bool clientHello() {
        int protocol = 0;
        const uint8_t *random = nullptr;
        const uint8_t *sid = nullptr;
        size_t sid_len = 0;
        const uint8_t *suites = nullptr;
        size_t suites_len = 0;
        const uint8_t *exts = nullptr;
        size_t exts_len = 0;
        if (recv() != 1 || tls_record_get_handshake_client_hello(conn_->record, &protocol, &random, &sid, &sid_len,
                                                                 &suites, &suites_len, &exts, &exts_len) != 1)
            return false;
        // Kept for the ServerKeyExchange signature and the key derivation.
        std::memcpy(clientRandom_, random, 32);
        hashFragment(conn_->record, conn_->recordlen);
        return true;
    }

    bool serverHello() {
        rand_bytes(serverRandom_, 32);
        uint8_t sid[32];
        rand_bytes(sid, sizeof sid);
        // The record version is overridden for this record only and reset to TLCP afterwards,
        // whether or not building or sending succeeded.
        tls_record_set_protocol(conn_->record, b_.recordVersion);
        const bool ok =
            tls_record_set_handshake_server_hello(conn_->record, &conn_->recordlen, b_.helloVersion, serverRandom_, sid,
                                                  sizeof sid, b_.cipherSuite, nullptr, 0) == 1 &&
            send();
        tls_record_set_protocol(conn_->record, TLS_protocol_tlcp);
        return ok;
    }

    bool certificate() {
        Bytes list = certs().serverSignCert;
        append(&list, certs().serverEncCert);
        return tls_record_set_handshake_certificate(conn_->record, &conn_->recordlen, list.data(), list.size()) == 1 &&
               send();
    }

    // Signs e = SM3(Z || client random || server random || 3-byte length || encryption
    // certificate) with the signing key; badSignature flips one bit of e, so the signature stays
    // well formed but does not verify against what the client computes.
    bool keyExchange() {
        const SM2_KEY &key = certs().serverSignKey;
        const Bytes &enc = certs().serverEncCert;
        uint8_t z[32];
        uint8_t e[32];
        SM3_CTX sm3;
        const Bytes len = u24(enc.size());
        sm2_compute_z(z, &key.public_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH);
        sm3_init(&sm3);
        sm3_update(&sm3, z, 32);
        sm3_update(&sm3, clientRandom_, 32);
        sm3_update(&sm3, serverRandom_, 32);
        sm3_update(&sm3, len.data(), len.size());
        sm3_update(&sm3, enc.data(), enc.size());
        sm3_finish(&sm3, e);
        if (b_.badSignature)
            e[0] ^= 1;
        std::vector<uint8_t> sig;
        return sm2_sign(&key, e, &sig) == 1 &&
               tlcp_record_set_handshake_server_key_exchange_pke(conn_->record, &conn_->recordlen, sig.data(),
                                                                 sig.size()) == 1 &&
               send();
    }

    // Builds the raw message: type count, types, a two-byte length of the names, then each name as
    // a two-byte length and DER subject; with one type and no names the body is {1, type, 0, 0},
    // length 4. requestTrailer is appended after the message, outside its stated length.
    Bytes certificateRequest() {
        Bytes body = {static_cast<uint8_t>(b_.certTypes.size())};
        append(&body, b_.certTypes);
        Bytes names;
        if (b_.caNames) {
            const TlcpPki *named = b_.otherAuthority != nullptr ? b_.otherAuthority : &pki_;
            const uint8_t *subject = nullptr;
            size_t subject_len = 0;
            // The CA certificate is self-issued: its issuer is its subject.
            x509_cert_get_issuer(named->caCert.data(), named->caCert.size(), &subject, &subject_len);
            // Two-byte length prefix of the single name.
            names = {static_cast<uint8_t>(subject_len >> 8), static_cast<uint8_t>(subject_len)};
            append(&names, subject, subject_len);
        }
        body.push_back(static_cast<uint8_t>(names.size() >> 8));
        body.push_back(static_cast<uint8_t>(names.size()));
        append(&body, names);
        Bytes message = {TLS_handshake_certificate_request};
        append(&message, u24(body.size()));
        append(&message, body);
        append(&message, b_.requestTrailer);
        return message;
    }

    // Wraps arbitrary bytes in a handshake record, so one record can carry two messages or a stray
    // trailing fragment.
    bool sendFragment(const Bytes &fragment) {
        if (tls_record_set_type(conn_->record, TLS_record_handshake) != 1 ||
            tls_record_set_data(conn_->record, fragment.data(), fragment.size()) != 1)
            return false;
        // The length is taken from the header just written.
        conn_->recordlen = tls_record_length(conn_->record);
        return send();
    }

    bool requestAndDone() {
        const Bytes done = {TLS_handshake_server_hello_done, 0, 0, 0};
        switch (b_.request) {
        case ServerBehaviour::Request::None:
            return sendFragment(done);
        case ServerBehaviour::Request::Separate:
            return sendFragment(certificateRequest()) && sendFragment(done);
        case ServerBehaviour::Request::Joined: {
            Bytes both = certificateRequest();
            // With a trailer the Done is left out, so the trailer is all that follows the request.
            if (b_.requestTrailer.empty())
                append(&both, done);
            return sendFragment(both);
        }
        }
        // Reached only for a value outside the three listed.
        return false;
    }

    // Reads client records until Finished; message order is not enforced. Each message is hashed
    // only after it is handled, so h and transcript_ cover the messages before the current one,
    // which is what CertificateVerify and the client Finished are computed over.
    bool clientFlight() {
        SM2_KEY clientKey;
        for (;;) {
            if (recv() != 1)
                return false;
            // From here records are decrypted; the ChangeCipherSpec itself is not hashed.
            if (tls_record_type(conn_->record) == TLS_record_change_cipher_spec) {
                conn_->read_protected = 1;
                continue;
            }
            int type = 0;
            const uint8_t *body = nullptr;
            size_t len = 0;
            if (tls_record_get_handshake(conn_->record, &type, &body, &len) != 1)
                return false;
            uint8_t h[32];
            digest(h);
            if (type == TLS_handshake_certificate) {
                uint8_t list[TLS_MAX_CERTIFICATES_SIZE];
                size_t list_len = 0;
                const uint8_t *cert = nullptr;
                size_t cert_len = 0;
                // The first certificate in the list is the client's signing certificate, whose
                // public key checks CertificateVerify.
                if (tls_record_get_handshake_certificate(conn_->record, list, &list_len, sizeof list) != 1 ||
                    x509_certs_get_cert_by_index(list, list_len, 0, &cert, &cert_len) != 1 ||
                    x509_cert_get_subject_public_key(cert, cert_len, &clientKey) != 1)
                    return false;
                log_->clientCertificate = true;
            } else if (type == TLS_handshake_client_key_exchange) {
                const uint8_t *enced = nullptr;
                size_t enced_len = 0;
                std::vector<uint8_t> pms;
                // The premaster secret must decrypt to exactly TLS_PRE_MASTER_SECRET_SIZE bytes;
                // keys are installed here so the client's Finished, sent after its
                // ChangeCipherSpec, can be decrypted.
                if (tls_record_get_handshake_client_key_exchange_pke(conn_->record, &enced, &enced_len) != 1 ||
                    sm2_decrypt(&certs().serverEncKey, std::span<const uint8_t>(enced, enced_len), &pms) != 1 ||
                    pms.size() != TLS_PRE_MASTER_SECRET_SIZE ||
                    tls_master_secret_generate(conn_->master_secret, pms.data(), clientRandom_, serverRandom_) != 1 ||
                    tlcp_key_block_generate(conn_->key_block, conn_->master_secret, clientRandom_, serverRandom_) !=
                        1 ||
                    tls_connect_set_keys(conn_) != 1)
                    return false;
            } else if (type == TLS_handshake_certificate_verify) {
                // The raw body is kept for the test to check its framing; validity is logged
                // rather than failing the handshake.
                log_->certificateVerifySeen = true;
                log_->certificateVerifyBody.assign(body, body + len);
                const uint8_t *sig = nullptr;
                size_t sig_len = 0;
                // SM2 over the handshake messages so far: e = SM3(Z || them).
                uint8_t z[32];
                uint8_t e[32];
                SM3_CTX sm3;
                sm2_compute_z(z, &clientKey.public_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH);
                sm3_init(&sm3);
                sm3_update(&sm3, z, 32);
                sm3_update(&sm3, transcript_.data(), transcript_.size());
                sm3_finish(&sm3, e);
                log_->certificateVerifyValid =
                    tls_record_get_handshake_certificate_verify(conn_->record, &sig, &sig_len) == 1 &&
                    sm2_verify(&clientKey, e, std::span<const uint8_t>(sig, sig_len)) == 1;
            } else if (type == TLS_handshake_finished) {
                const uint8_t *vd = nullptr;
                size_t vd_len = 0;
                uint8_t expected[TLS_VERIFY_DATA_SIZE];
                if (tls_record_get_handshake_finished(conn_->record, &vd, &vd_len) != 1 ||
                    tls_verify_data_generate(expected, conn_->master_secret, TLS_LABEL_CLIENT_FINISHED, h) != 1 ||
                    std::memcmp(expected, vd, sizeof expected) != 0)
                    return false;
                // Hashed so the server's Finished covers the client's Finished.
                hashFragment(conn_->record, conn_->recordlen);
                return true;
            } else {
                return false;
            }
            hashFragment(conn_->record, conn_->recordlen);
        }
    }

    bool finished() {
        if (tls_record_set_change_cipher_spec(conn_->record, &conn_->recordlen) != 1 || !send())
            return false;
        conn_->write_protected = 1;
        // A hand-built record sent without encryption: handshake type, version bytes {1, 1}, a
        // two-byte length of size minus the 5-byte header, the rest filled with 0x5A; 310 gives a
        // length of 305.
        if (b_.finishedRecordSize > 0) {
            Bytes raw(b_.finishedRecordSize, 0x5A);
            raw[0] = TLS_record_handshake;
            raw[1] = 1;
            raw[2] = 1;
            raw[3] = static_cast<uint8_t>((raw.size() - 5) >> 8);
            raw[4] = static_cast<uint8_t>(raw.size() - 5);
            return tls_record_send(raw.data(), raw.size(), conn_->sock) == 1;
        }
        uint8_t h[32];
        uint8_t vd[TLS_VERIFY_DATA_SIZE];
        digest(h);
        tls_verify_data_generate(vd, conn_->master_secret, TLS_LABEL_SERVER_FINISHED, h);
        // One flipped bit makes the verify data wrong while the record still decrypts.
        if (b_.badFinished)
            vd[0] ^= 1;
        return tls_record_set_handshake_finished(conn_->record, &conn_->recordlen, vd, sizeof vd) == 1 && send();
    }

    // The PKI, behaviour and log are referenced, not copied, so they must outlive the Handshake.
    TLS_CONNECT *conn_;
    const TlcpPki &pki_;
    const ServerBehaviour &b_;
    ServerLog *log_;
    SM3_CTX hash_;
    Bytes transcript_;  // the handshake messages hashed so far
    uint8_t clientRandom_[32]{};
    uint8_t serverRandom_[32]{};
};

}  // namespace

void RecordQueue::push(Bytes record) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::move(record));
    }
    // Waiters are woken after the lock is released.
    changed_.notify_all();
}

// Waits up to timeoutMs for a record; returns false if the queue is still empty then, otherwise
// takes the oldest.
bool RecordQueue::pop(Bytes *record, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !records_.empty(); }))
        return false;
    *record = std::move(records_.front());
    records_.erase(records_.begin());
    return true;
}

// Returns 1 for application data, whose bytes are appended to log->records; 0 for any alert
// (close_notify marks the client closed, others are logged); the receive's own 0 or -1 on closure
// or error; -1 for any other record type.
int receiveRecord(TLS_CONNECT *conn, ServerLog *log) {
    // One buffer per thread, so connections served on different threads do not share it.
    static thread_local uint8_t record[TLS_MAX_RECORD_SIZE];
    size_t len = 0;
    const int ret = tls_connect_recv_record(conn, record, &len);
    if (ret != 1) {
        // ORed so an earlier close stays recorded.
        log->clientClosed = log->clientClosed || ret == 0;
        return ret;
    }
    if (tls_record_type(record) == TLS_record_alert) {
        int level = 0;
        int description = -1;
        tls_record_get_alert(record, &level, &description);
        if (description == TLS_alert_close_notify)
            log->clientClosed = true;
        else
            log->alertFromClient = description;
        return 0;
    }
    if (tls_record_type(record) != TLS_record_application_data)
        return -1;
    log->records.emplace_back(tls_record_data(record), tls_record_data(record) + tls_record_data_length(record));
    return 1;
}

// Echoes each non-empty application record back; ends at the first receive that is not data or the
// first failed send.
void echoSession(TLS_CONNECT *conn, ServerLog *log) {
    while (receiveRecord(conn, log) == 1) {
        const Bytes &last = log->records.back();
        size_t sent = 0;
        if (last.empty())
            continue;
        if (tls_send(conn, last.data(), last.size(), &sent) != 1)
            return;
    }
}

ServerLog serveConnection(int sock, const TlcpPki &pki, const ServerBehaviour &behaviour,
                          const ServerSession &session) {
    ServerLog log;
    auto conn = std::make_unique<TLS_CONNECT>();
    conn->is_client = 0;
    // The protocol is set on the record buffer before any record is built, so records go out with
    // the TLCP version.
    if (tls_set_socket(conn.get(), sock) != 1 || tls_record_set_protocol(conn->record, TLS_protocol_tlcp) != 1)
        return log;
    Handshake handshake(conn.get(), pki, behaviour, &log);
    if (!handshake.run()) {
        handshake.drain();
        return log;
    }
    log.handshakeDone = true;
    // The session runs only after a completed handshake.
    if (session)
        session(conn.get(), &log);
    return log;
}

// Binds the loopback address with port 0, so the system picks a free port that getsockname
// reports; on any failure the constructor returns with no thread started.
TlcpTestServer::TlcpTestServer(const TlcpPki &pki, ServerBehaviour behaviour, ServerSession session)
    : pki_(pki), behaviour_(std::move(behaviour)), session_(std::move(session)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    // The constructor returns once the thread runs: a test that forks right
    // after it must not catch the new thread half set up (under
    // AddressSanitizer, with the allocator's lock held, which would
    // deadlock the child's first allocation).
    std::promise<void> running;
    std::future<void> started = running.get_future();
    thread_ = std::thread([this, &running] {
        running.set_value();
        run();
    });
    started.wait();
}

// Order matters: the stop pipe wakes poll so run() returns, joining it means no connection is
// added afterwards, shutting the sockets ends the connection threads' reads, and sockets are
// closed only after those threads are joined.
TlcpTestServer::~TlcpTestServer() {
    if (stopPipe_[1] >= 0)
        (void)!write(stopPipe_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int s : sockets_)
            shutdown(s, SHUT_RDWR);
    }
    for (auto &t : connections_)
        t.join();
    for (int s : sockets_)
        close(s);
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            close(fd);
}

void TlcpTestServer::run() {
    for (;;) {
        // Waits with no timeout for either a new connection or the stop signal.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        const int sock = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (sock < 0)
            continue;
        accepted_.fetch_add(1);
        // Held while adding the socket and thread; each connection thread takes the same mutex
        // only when storing its log.
        const std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(sock);
        connections_.emplace_back([this, sock] {
            ServerLog log = serveConnection(sock, pki_, behaviour_, session_);
            // Closing both directions tells the client the server is done, whatever the session
            // did.
            shutdown(sock, SHUT_RDWR);
            {
                const std::lock_guard<std::mutex> guard(mutex_);
                logs_.push_back(std::move(log));
            }
            changed_.notify_all();
        });
    }
}

std::vector<ServerLog> TlcpTestServer::logs() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read it without the lock.
    return logs_;
}

// True once at least count connections have finished and stored their logs; false if the timeout
// passes first.
bool TlcpTestServer::waitConnections(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return logs_.size() >= count; });
}

}  // namespace tlcptest
