// Client side of the TLCP bus tests: the TLCP methods, a user session, a
// token provisioned with TLCP files, and the two pipes of a channel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "corvane_harness.h"

namespace tlcpbus {

inline constexpr const char *kTlcpPath = "/org/zantor/Corvane1/TLCP";
inline constexpr const char *kTlcpInterface = "org.zantor.Corvane1.TLCP";

struct CreateResult {
    bustest::CallResult call;
    uint32_t id = 0;
    std::string sendPipe;  // the client reads it
    std::string recvPipe;  // the client writes it
};

CreateResult create(bustest::BusClient &client, uint32_t sid, const std::string &host, uint32_t port);
bustest::CallResult close(bustest::BusClient &client, uint32_t sid, uint32_t id);

// Opens a session and verifies the PIN of `pinType` (1 user, 0
// administrator); the session id, or 0 when either step failed (what the
// failed step answered goes to *refusal, when given).
uint32_t verifiedSession(bustest::BusClient &client, uint32_t pinType = 1, std::string *refusal = nullptr);

// The three TLCP files as provisioning loads them onto the token.
struct TlcpFiles {
    std::string signKeyPem;   // "tlcp_sign_key.pem"
    std::string signCertPem;  // "tlcp_sign_cert.pem"
    std::string caCertPem;    // "tlcp_ca_cert.pem"
};
// Options::prepareToken: an initialised token that also carries the TLCP
// files, written by import_TLCP_files from a configuration directory.
std::function<void(testsupport::SoftTokenEnv &)> provisionedTokenWithTlcpFiles(const TlcpFiles &files);

// A daemon whose initialised token carries `files`, started with `env`.
std::unique_ptr<bustest::CorvaneHarness> startWithTlcpFiles(const TlcpFiles &files,
                                                            std::map<std::string, std::string> env = {});
// The same with the GmSSL peer's client credentials from `pkiDir` (as the
// peer's PKI script writes them), the key decrypted with the peer's password.
std::unique_ptr<bustest::CorvaneHarness> startWithPeerTlcpFiles(const std::string &pkiDir);

// The local client's ends of a channel's two pipes.
class PipeClient {
public:
    explicit PipeClient(const CreateResult &channel);
    ~PipeClient();
    PipeClient(const PipeClient &) = delete;
    PipeClient &operator=(const PipeClient &) = delete;

    bool ok() const { return writeFd_ >= 0 && readFd_ >= 0; }
    bool send(const std::string &text);
    // Reads exactly n bytes ("" after the time-out or the pipe's end).
    std::string read(size_t n, int timeoutMs = 20000);

private:
    int writeFd_ = -1;
    int readFd_ = -1;
};

// The unprivileged user that tests run as a client when they run as root.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// A client that is not root, in a child process as kNobody (group
// kNogroup, no other groups): a user session on the bus at `address`, a
// channel to 127.0.0.1:port whose pipes must be FIFOs of kNobody with mode
// 0600, `exchange` on its pipes (true when the data went as it should),
// and Close. 0, or the bits of what failed: 2 the session, 4 Create, 8 the
// pipes' owner or mode, 16 the exchange, 32 Close; -1 when the child could
// not become kNobody.
int channelAsNobody(const std::string &address, uint32_t port, const std::function<bool(PipeClient &)> &exchange);

}  // namespace tlcpbus
