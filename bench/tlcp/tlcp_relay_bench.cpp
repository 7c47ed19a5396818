// Bytes per second through a TLCP channel (client -> pipe -> relay ->
// TLCP -> echo server -> TLCP -> relay -> pipe -> client) against the same
// transfer by an in-process client on the record layer (the handshake done
// by the same code, the data sent and received directly), both to the same
// echo server, in 1023-byte messages (the relay's chunk size), both ways at
// once. Prints the ratio; with --min_ratio=<r> fails when the channel
// reaches less than r times the direct rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "corvane_harness.h"
#include "gmssl_peer.h"
#include "skf/skf_wrapper.h"
#include "soft_token_env.h"
#include "tlcp/tlcp/tlcp_connect.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"
#include "tlcp_test_pki.h"
#include "tlcp_test_server.h"

namespace {

constexpr size_t kMessage = kTlcpClientChunkSize;
constexpr size_t kMessages = 2000;
constexpr size_t kTotal = kMessage * kMessages;

struct Setup {
    std::unique_ptr<tlcptest::TlcpPki> pki;
    std::unique_ptr<tlcptest::TlcpTestServer> server;
    int channelId = 0;
    int writeFd = -1;
    int readFd = -1;
    std::unique_ptr<TLS_CONNECT> direct;
    int directSock = -1;
};
Setup *setup = nullptr;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Through the channel: one thread writes the messages into the pipe, this
// one reads the echoes (blocks separated by 0x00 bytes) until all are back.
bool throughChannel() {
    std::thread writer([] {
        const std::string message(kMessage, 'x');
        for (size_t i = 0; i < kMessages; ++i) {
            if (write(setup->writeFd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
                return;
        }
    });
    size_t data = 0;
    char buf[65536];
    while (data < kTotal) {
        pollfd p{setup->readFd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = read(setup->readFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            data += buf[i] != '\0' ? 1 : 0;
    }
    writer.join();
    return data == kTotal;
}

// Directly on the record layer, with the same message size.
bool direct() {
    TLS_CONNECT *conn = setup->direct.get();
    std::thread writer([conn] {
        const std::string message(kMessage, 'x');
        size_t sent = 0;
        for (size_t i = 0; i < kMessages; ++i) {
            if (tls_send(conn, reinterpret_cast<const uint8_t *>(message.data()), message.size(), &sent) != 1)
                return;
        }
    });
    size_t data = 0;
    uint8_t buf[TLS_MAX_PLAINTEXT_SIZE];
    while (data < kTotal) {
        size_t n = 0;
        if (tls_recv(conn, buf, sizeof buf, &n) != 1)
            break;
        data += n;
    }
    writer.join();
    return data == kTotal;
}

void BM_ChannelAgainstDirect(benchmark::State &state) {
    benchsupport::Clock::duration channelTotal{};
    benchsupport::Clock::duration directTotal{};
    benchsupport::timeInTurn(state, throughChannel, direct, &channelTotal, &directTotal, "a transfer did not complete");
    const double bytes = static_cast<double>(kTotal) * static_cast<double>(state.iterations());
    if (state.iterations() > 0 && seconds(channelTotal) > 0 && seconds(directTotal) > 0) {
        const double channelRate = bytes / seconds(channelTotal) / 1e6;
        const double directRate = bytes / seconds(directTotal) / 1e6;
        state.counters["channel_MBps"] = channelRate;
        state.counters["direct_MBps"] = directRate;
        state.counters["ratio"] = channelRate / directRate;
    }
}
BENCHMARK(BM_ChannelAgainstDirect)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

bool prepareToken(const tlcptest::TlcpPki &pki) {
    if (bustest::provisionConnectedToken(bustest::TokenSetup::Initialised) != 0)
        return false;
    const std::string files[3] = {pki.clientKeyPem(kTlcpBuiltInKeyPassword), pki.clientCertPem, pki.caPem};
    for (int type = 1; type <= 3; ++type) {
        const std::string &text = files[type - 1];
        if (skfImportTLCPFile(type, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size())) != 0)
            return false;
    }
    return true;
}

// The same client set-up as a channel's, on a connection of its own.
bool openDirect(Setup &env) {
    env.directSock = testsupport::connectLoopback(env.server->port());
    if (env.directSock < 0)
        return false;
    env.direct = std::make_unique<TLS_CONNECT>();
    TLS_CONNECT *conn = env.direct.get();
    conn->cipher_suites[0] = TLS_cipher_ecc_sm4_cbc_sm3;
    conn->cipher_suites_cnt = 1;
    std::memcpy(conn->ca_certs, env.pki->caCert.data(), env.pki->caCert.size());
    conn->ca_certs_len = env.pki->caCert.size();
    std::memcpy(conn->client_certs, env.pki->clientCert.data(), env.pki->clientCert.size());
    conn->client_certs_len = env.pki->clientCert.size();
    return sm2_key_copy(&conn->sign_key, &env.pki->clientKey) == 1 && tls_set_socket(conn, env.directSock) == 1 &&
           tlcp_do_connect(conn) == 1;
}

bool openChannel(Setup &env) {
    char sendPipe[kTlcpPipeNameSize];
    char recvPipe[kTlcpPipeNameSize];
    if (openTlcpChannel("127.0.0.1", static_cast<uint32_t>(env.server->port()), &env.channelId, nullptr, sendPipe,
                        recvPipe, getuid()) != 0)
        return false;
    env.writeFd = open(recvPipe, O_WRONLY | O_CLOEXEC);
    env.readFd = open(sendPipe, O_RDONLY | O_CLOEXEC);
    return env.writeFd >= 0 && env.readFd >= 0;
}

// Diagnostics of the set-up (handshake dumps) go nowhere.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

}  // namespace

int main(int argc, char **argv) {
    const double minRatio = benchsupport::ratioArgument(argc, argv, "min_ratio");
    benchmark::Initialize(&argc, argv);

    testsupport::SoftTokenEnv token;
    token.createAndInsert();
    Setup env;
    env.pki = tlcptest::makeTlcpPki();
    env.server = std::make_unique<tlcptest::TlcpTestServer>(*env.pki);
    bool ready = false;
    {
        QuietStderr quiet;
        ready = prepareToken(*env.pki) && openChannel(env) && openDirect(env);
    }
    if (!ready) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_ChannelAgainstDirect");

    closeTlcpChannel(env.channelId);
    close(env.writeFd);
    close(env.readFd);
    tls_shutdown(env.direct.get());
    close(env.directSock);
    skfDisconnectDev();

    const auto ratio = counters.find("ratio");
    if (ratio == counters.end()) {
        std::fprintf(stderr, "no ratio was measured\n");
        return 1;
    }
    std::printf("channel / direct throughput: %.3f (%.1f MB/s against %.1f MB/s)\n", ratio->second,
                counters["channel_MBps"], counters["direct_MBps"]);
    if (minRatio > 0 && ratio->second < minRatio) {
        std::printf("below the required %.2f\n", minRatio);
        return 1;
    }
    return 0;
}
