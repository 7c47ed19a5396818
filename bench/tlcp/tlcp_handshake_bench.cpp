// The time of TLCP.Create (over the bus, the token doing the client's
// random, the server-signature check, the pre-master secret's encryption
// and the CertificateVerify signature) against the GmSSL peer's own client
// connecting to the same peer server, which asks for a client certificate.
// The peer client is timed from its start until the echo of a short
// message it sends after the handshake shows on its output; Create from
// the call until its reply. Both alternate on one server. Prints the ratio
// of the mean times; with --max_ratio=<r> fails when Create takes more
// than r times as long.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gmssl_peer.h"
#include "temp_dir.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"
#include "tlcp_bus_client.h"

extern char **environ;

namespace {

constexpr const char *kPing = "tlcp-bench-ping";
constexpr int kSkipped = 77;

struct Setup {
    testsupport::GmsslPeer *peer = nullptr;
    std::string pki;
    std::string input;
    std::unique_ptr<testsupport::GmsslTlcpServer> server;
    std::unique_ptr<bustest::CorvaneHarness> harness;
    uint32_t sid = 0;
};
Setup *setup = nullptr;

using benchsupport::Clock;

// Runs the peer's client until the echo shows; its time, or a negative
// duration when it failed.
Clock::duration peerClient() {
    const std::string port = std::to_string(setup->server->port());
    const std::vector<std::string> args = {setup->peer->dir() + "/bin/gmssl",
                                           "tlcp_client",
                                           "-host",
                                           "127.0.0.1",
                                           "-server_name",
                                           "localhost",
                                           "-port",
                                           port,
                                           "-cacert",
                                           setup->pki + "/ca.pem",
                                           "-cipher_suite",
                                           "TLS_ECC_SM4_CBC_SM3",
                                           "-cert",
                                           setup->pki + "/client_sign_certs.pem",
                                           "-key",
                                           setup->pki + "/client_sign_key.pem",
                                           "-pass",
                                           "P@ssw0rd",
                                           "-in",
                                           setup->input};
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = {"LD_LIBRARY_PATH=" + setup->peer->libraryDir()};
    std::vector<char *> envp = {envStrings[0].data(), nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return Clock::duration(-1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Clock::duration took(-1);
    std::string text;
    while (spawned == 0) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find(kPing) != std::string::npos) {
            took = Clock::now() - start;
            break;
        }
    }
    close(out[0]);
    if (spawned == 0) {
        // It would wait a while for more; the server takes the next client
        // once this one is gone.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return took;
}

Clock::duration tlcpCreate() {
    auto &client = setup->harness->mainClient();
    const auto start = Clock::now();
    const auto ch = tlcpbus::create(client, setup->sid, "127.0.0.1", static_cast<uint32_t>(setup->server->port()));
    const auto took = Clock::now() - start;
    if (!ch.call.ok())
        return Clock::duration(-1);
    tlcpbus::close(client, setup->sid, ch.id);
    return took;
}

void BM_CreateAgainstPeerClient(benchmark::State &state) {
    Clock::duration createTotal{};
    Clock::duration peerTotal{};
    for (auto _ : state) {
        const auto ours = tlcpCreate();
        const auto theirs = peerClient();
        if (ours.count() < 0 || theirs.count() < 0) {
            state.SkipWithError(ours.count() < 0 ? "TLCP.Create failed" : "the peer client failed");
            break;
        }
        createTotal += ours;
        peerTotal += theirs;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && peerTotal.count() > 0) {
        const double createMs = std::chrono::duration<double, std::milli>(createTotal).count() / n;
        const double peerMs = std::chrono::duration<double, std::milli>(peerTotal).count() / n;
        state.counters["create_ms"] = createMs;
        state.counters["peer_ms"] = peerMs;
        state.counters["ratio"] = createMs / peerMs;
    }
}
BENCHMARK(BM_CreateAgainstPeerClient)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const double maxRatio = benchsupport::ratioArgument(argc, argv, "max_ratio");
    benchmark::Initialize(&argc, argv);

    testsupport::GmsslPeer peer;
    if (!peer.available()) {
        std::printf("no GmSSL peer: skipped\n");
        return kSkipped;
    }
    testsupport::TempDir dir("tlcp-handshake-bench");
    Setup env;
    env.peer = &peer;
    env.pki = dir.file("pki");
    env.input = dir.write("ping.txt", std::string(kPing) + "\n");
    std::string log;
    if (peer.makePki(env.pki, &log) != 0) {
        std::fprintf(stderr, "make-pki failed: %s\n", log.c_str());
        return 1;
    }
    const tlcpbus::TlcpFiles files{testsupport::TempDir::read(env.pki + "/client_sign_key.pem"),
                                   testsupport::TempDir::read(env.pki + "/client_sign_cert.pem"),
                                   testsupport::TempDir::read(env.pki + "/ca.pem")};
    env.harness = tlcpbus::startWithTlcpFiles(files, {{kTlcpKeyPasswordEnv, "P@ssw0rd"}});
    if (env.harness == nullptr || (env.sid = tlcpbus::verifiedSession(env.harness->mainClient())) == 0) {
        std::fprintf(stderr, "the daemon is not ready\n");
        return 1;
    }
    env.server = std::make_unique<testsupport::GmsslTlcpServer>(peer, env.pki, dir.file("server.log"), true);
    const int probe = env.server->connect();
    if (probe < 0) {
        std::fprintf(stderr, "the peer server does not listen\n");
        return 1;
    }
    close(probe);
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_CreateAgainstPeerClient");

    const auto ratio = counters.find("ratio");
    if (ratio == counters.end()) {
        std::fprintf(stderr, "no ratio was measured\n%s\n", testsupport::TempDir::read(dir.file("server.log")).c_str());
        return 1;
    }
    std::printf("TLCP.Create / peer client: %.3f (%.1f ms against %.1f ms)\n", ratio->second, counters["create_ms"],
                counters["peer_ms"]);
    if (maxRatio > 0 && ratio->second > maxRatio) {
        std::printf("above the allowed %.2f\n", maxRatio);
        return 1;
    }
    return 0;
}
