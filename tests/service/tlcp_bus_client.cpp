/*
 * Test-side helpers that drive the daemon's TLCP bus methods and the FIFO pair each channel
 * returns. `create` and `close` wrap the Create and Close calls, which need a session id from
 * `verifiedSession`. `provisionedTokenWithTlcpFiles` puts the three TLCP files on a token, and
 * `startWithTlcpFiles` starts a harness on that token. `channelAsNobody` runs the session, Create,
 * pipe exchange and Close sequence in a child that has become nobody. `PipeClient` opens a Create
 * result's two FIFOs, and tests use it to write to and read from the channel.
 */
#include "tlcp_bus_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "process_util.h"
#include "skf/skf_wrapper.h"
#include "temp_dir.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"

namespace tlcpbus {

CreateResult create(bustest::BusClient &client, uint32_t sid, const std::string &host, uint32_t port) {
    CreateResult result;
    // The handshake runs inside the call.
    result.call = client.call(kTlcpPath, kTlcpInterface, "Create", "usu", sid, host.c_str(), port);
    // On a failed call the id stays 0 and both pipe names stay empty, so callers check call.ok()
    // before using them.
    if (!result.call.ok())
        return result;
    const char *sendPipe = nullptr;
    const char *recvPipe = nullptr;
    // The reply holds the id, then the FIFO the client reads, then the one it writes. If this read
    // fails, call still reports ok while the names stay empty.
    if (sd_bus_message_read(result.call.reply.get(), "uss", &result.id, &sendPipe, &recvPipe) >= 0) {
        result.sendPipe = sendPipe;
        result.recvPipe = recvPipe;
    }
    return result;
}

bustest::CallResult close(bustest::BusClient &client, uint32_t sid, uint32_t id) {
    return client.call(kTlcpPath, kTlcpInterface, "Close", "uu", sid, id);
}

uint32_t verifiedSession(bustest::BusClient &client, uint32_t pinType, std::string *refusal) {
    const auto session = client.open();
    if (!session.call.ok()) {
        if (refusal != nullptr)
            *refusal = "Open: " + session.call.errorMessage;
        return 0;
    }
    // pinType 0 takes the administrator test PIN and any other value the user PIN; the token that
    // Open returned goes along with the session id.
    const auto verified = client.verifyPinWith(session.sid, pinType, session.token,
                                               pinType == 0 ? bustest::kTestAdminPin : bustest::kTestUserPin);
    // A call that succeeds but answers a nonzero result still counts as a refusal, reported with
    // its result and retry count.
    if (verified.call.ok() && verified.result == 0)
        return session.sid;
    if (refusal != nullptr)
        *refusal = "VerifyPIN: " + verified.call.errorMessage + ", result " + std::to_string(verified.result) +
                   ", retries " + std::to_string(verified.retries);
    return 0;
}

std::function<void(testsupport::SoftTokenEnv &)> provisionedTokenWithTlcpFiles(const TlcpFiles &files) {
    // files is captured by value because the lambda runs later, when the harness prepares the
    // token.
    return [files](testsupport::SoftTokenEnv &token) {
        token.ctl({"insert", bustest::kDefaultDevice});
        bustest::provisioningResult() = bustest::runInChildProcess([&] {
            int result = bustest::provisionConnectedToken(bustest::TokenSetup::Initialised);
            if (result == 0) {
                // The files go under tlcp/ in a temporary directory named through
                // kSkfConfigDirEnv, which import_TLCP_files reads with the administrator PIN.
                testsupport::TempDir config("corvane-tlcp-config");
                config.write(std::string("tlcp/") + kSkfTlcpFileNames[0], files.signKeyPem);
                config.write(std::string("tlcp/") + kSkfTlcpFileNames[1], files.signCertPem);
                config.write(std::string("tlcp/") + kSkfTlcpFileNames[2], files.caCertPem);
                ::setenv(kSkfConfigDirEnv, config.path().c_str(), 1);
                result = import_TLCP_files(bustest::kTestAdminPin);
            }
            // Runs whether or not provisioning and import succeeded.
            skfDisconnectDev();
            return result;
        });
        token.ctl({"remove", bustest::kDefaultDevice});
    };
}

std::unique_ptr<bustest::CorvaneHarness> startWithTlcpFiles(const TlcpFiles &files,
                                                            std::map<std::string, std::string> env) {
    bustest::CorvaneHarness::Options options;
    options.prepareToken = provisionedTokenWithTlcpFiles(files);
    options.extraEnv = std::move(env);
    auto harness = std::make_unique<bustest::CorvaneHarness>(options);
    // Short-circuit order matters: insertToken is never called after a failed start or failed
    // provisioning, and any failed step gives nullptr.
    if (!harness->ready() || bustest::provisioningResult() != 0 || harness->insertToken() != 0 ||
        !harness->waitState(3))
        return nullptr;
    return harness;
}

std::unique_ptr<bustest::CorvaneHarness> startWithPeerTlcpFiles(const std::string &pkiDir) {
    const TlcpFiles files{testsupport::TempDir::read(pkiDir + "/client_sign_key.pem"),
                          testsupport::TempDir::read(pkiDir + "/client_sign_cert.pem"),
                          testsupport::TempDir::read(pkiDir + "/ca.pem")};
    return startWithTlcpFiles(files, {{kTlcpKeyPasswordEnv, "P@ssw0rd"}});
}

namespace {

// Passes only if both paths are FIFOs themselves, because lstat makes a symlink fail. Their
// permission bits must be exactly 0600, with no setuid, setgid or sticky bit, and owner must own
// both.
bool pipesBelongTo(const CreateResult &channel, uid_t owner) {
    for (const std::string &pipe : {channel.sendPipe, channel.recvPipe}) {
        struct stat st {};
        if (::lstat(pipe.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || (st.st_mode & 07777) != 0600 ||
            st.st_uid != owner)
            return false;
    }
    return true;
}

}  // namespace

int channelAsNobody(const std::string &address, uint32_t port, const std::function<bool(PipeClient &)> &exchange) {
    return bustest::runInChildProcess([&] {
        // Groups and gid are changed before the uid, because once the process runs as nobody it
        // can no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            return -1;
        bustest::BusClient client(address);
        const uint32_t sid = verifiedSession(client);
        if (sid == 0)
            return 2;
        const auto ch = create(client, sid, "127.0.0.1", port);
        if (!ch.call.ok())
            return 4;
        // Bits combine, so 8 | 16 = 24 means wrong mode plus a failed exchange. Close is still
        // attempted after either.
        int result = pipesBelongTo(ch, kNobody) ? 0 : 8;
        {
            // The scope closes both pipe ends before Close is called.
            PipeClient pipes(ch);
            if (!pipes.ok() || !exchange(pipes))
                result |= 16;
        }
        if (!close(client, sid, ch.id).ok())
            result |= 32;
        return result;
    });
}

PipeClient::PipeClient(const CreateResult &channel) {
    // The daemon holds its ends of both from the start: the reading end of
    // the first, the writing end of the second.
    writeFd_ = ::open(channel.recvPipe.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    // Both ends are opened non-blocking, so neither open waits for a peer on the FIFO.
    readFd_ = ::open(channel.sendPipe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (writeFd_ >= 0) {
        const int flags = fcntl(writeFd_, F_GETFL);
        // Only the write end goes back to blocking, so send writes all of text in one call. read
        // waits with poll instead.
        fcntl(writeFd_, F_SETFL, flags & ~O_NONBLOCK);
    }
}

PipeClient::~PipeClient() {
    if (writeFd_ >= 0)
        ::close(writeFd_);
    if (readFd_ >= 0)
        ::close(readFd_);
}

bool PipeClient::send(const std::string &text) {
    // A short write counts as failure and is not retried.
    return ::write(writeFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string PipeClient::read(size_t n, int timeoutMs) {
    std::string out;
    while (out.size() < n) {
        pollfd p{readFd_, POLLIN, 0};
        // The time-out applies to each wait, not to the whole read. A time-out or poll error
        // returns whatever was read so far.
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buf[4096];
        // Reads no more than the bytes still wanted, so anything beyond n stays in the pipe.
        const ssize_t got = ::read(readFd_, buf, std::min(sizeof buf, n - out.size()));
        if (got < 0 && errno == EAGAIN)
            continue;
        // 0 means every writer closed the FIFO; that or any other error ends the loop with a
        // partial result.
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

}  // namespace tlcpbus
