// EncryptUpdate through the daemon against the bus's own cost of carrying
// the same call, an echo service on the same private bus answering with the
// bytes it was given, and against SM4-CBC in this process with OpenSSL on
// the same data, key and mode; all three side by side, in chunks of
// --chunk=<bytes> (1 MiB when absent). Carrying a chunk there and back
// through dbus-daemon costs about as much as encrypting it, so the daemon's
// part is what its call costs beyond the echo's, in CPU time of every
// process involved. The program prints that and OpenSSL's CPU time over it
// ("ratio": the daemon's own part runs at that fraction of OpenSSL's
// speed), and beside it the whole call's throughput as a fraction of the
// echo's and of OpenSSL's. With --min_ratio=<r> it fails when the ratio is
// below r.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include "bench_support.h"
#include "skf.h"
#include "symmetric_family_client.h"

namespace {

constexpr std::size_t kDefaultChunk = 1024 * 1024;
// The chunk of every EncryptUpdate, a whole number of blocks.
std::size_t chunkSize = kDefaultChunk;

// Each call allocates and frees a few chunk-sized buffers in this process
// and in dbus-daemon, which reads a message 2 KiB at a time into a buffer
// it grows as it goes. Left to itself glibc maps such buffers afresh and
// gives them back to the system after the message, so that every 1 MiB
// call faults in megabytes of pages again: measured here, that made up most
// of dbus-daemon's time, swung it between about 6 and 40 ms a call with
// its allocation history, differently for the two calls compared, and made
// the echo cost this process up to 30 ms more than the daemon's call. The
// bus and this process keep their freed memory on the heap (these mmap and
// trim thresholds), so that the bus's own cost stays steady and alike for
// both calls; the daemon and the echo service run with glibc's defaults,
// since how a service handles its memory is part of its cost.
constexpr int kMmapThreshold = 64 << 20;
constexpr int kTrimThreshold = 512 << 20;

struct Setup {
    benchsupport::UserSession bus;
    bustest::ChildProcess echo;
    uint64_t keyHandle = 0;
    symtest::Bytes key;
    symtest::Bytes iv;
    symtest::Bytes chunk;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> local{nullptr, EVP_CIPHER_CTX_free};
    symtest::Bytes localOut;
    // This process, the bus, the daemon and the echo service.
    benchsupport::CpuClock cpu;
};
Setup *setup = nullptr;

bool readChunkReply(const bustest::CallResult &result) {
    symtest::Bytes out;
    return symtest::readBytesReply(result, &out) && out.size() == chunkSize;
}

bool busEncryptUpdate() {
    return readChunkReply(
        symtest::callWithChunk(*setup->bus.client, "EncryptUpdate", setup->bus.sid, setup->keyHandle, setup->chunk));
}

// The same arguments and the same reply, without the daemon.
bool busEcho() {
    bustest::BusClient &client = *setup->bus.client;
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(client.bus(), &raw, benchsupport::kEchoName, benchsupport::kEchoPath,
                                       benchsupport::kEchoName, "Echo") < 0)
        return false;
    const bustest::MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "ut", setup->bus.sid, setup->keyHandle) < 0 ||
        sd_bus_message_append_array(call.get(), 'y', setup->chunk.data(), setup->chunk.size()) < 0 ||
        sd_bus_message_append(call.get(), "u", static_cast<uint32_t>(setup->chunk.size())) < 0)
        return false;
    return readChunkReply(client.send(call.get()));
}

bool localEncryptUpdate() {
    int n = 0;
    return EVP_EncryptUpdate(setup->local.get(), setup->localOut.data(), &n, setup->chunk.data(),
                             static_cast<int>(setup->chunk.size())) == 1 &&
           static_cast<std::size_t>(n) == chunkSize;
}

// Each one alone, in throughput.
void BM_Alone(benchmark::State &state, bool (*operation)(), const char *failure) {
    benchsupport::runEach(state, operation, failure);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunkSize));
}
BENCHMARK_CAPTURE(BM_Alone, BusEncryptUpdate, busEncryptUpdate, "EncryptUpdate failed")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Alone, BusEcho, busEcho, "the echo failed")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Alone, OpenSslSm4, localEncryptUpdate, "EVP_EncryptUpdate failed")->MinTime(2.0)->UseRealTime();

// All three in turn, so load changes on the machine touch them alike. The
// counters: each one's mean time and CPU time per chunk (of this process,
// dbus-daemon, the daemon and the echo service together: a bus call's cost
// to the machine, which unlike its time does not depend on how the
// scheduler of a busy machine treats the daemon's long stretches of work
// against the bus's short ones); "ratio", OpenSSL's CPU time over the CPU
// time the daemon adds to the echo's; and the throughput of the whole
// daemon call as a fraction of the echo's and of OpenSSL's.
void BM_SideBySide(benchmark::State &state) {
    std::array<benchsupport::Cost, 3> totals{};
    benchsupport::costEachInTurn(state, setup->cpu, &totals, "a call failed", busEncryptUpdate, busEcho,
                                 localEncryptUpdate);
    const double calls = static_cast<double>(state.iterations());
    if (calls <= 0)
        return;
    const auto meanMs = [&](auto total) { return std::chrono::duration<double, std::milli>(total).count() / calls; };
    const double daemonMs = meanMs(totals[0].wall);
    const double addedCpuMs = meanMs(totals[0].cpu) - meanMs(totals[1].cpu);
    state.counters["daemon_ms"] = daemonMs;
    state.counters["daemon_cpu_ms"] = meanMs(totals[0].cpu);
    state.counters["echo_ms"] = meanMs(totals[1].wall);
    state.counters["echo_cpu_ms"] = meanMs(totals[1].cpu);
    state.counters["openssl_ms"] = meanMs(totals[2].wall);
    state.counters["openssl_cpu_ms"] = meanMs(totals[2].cpu);
    state.counters["ratio"] =
        addedCpuMs > 0 ? meanMs(totals[2].cpu) / addedCpuMs : std::numeric_limits<double>::infinity();
    state.counters["echo_ratio"] = meanMs(totals[1].wall) / daemonMs;
    state.counters["openssl_ratio"] = meanMs(totals[2].wall) / daemonMs;
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// A daemon with a provisioned token and the echo service on its bus, a
// user session, a CBC session key the client unwrapped, an encryption
// started under it on both sides.
bool prepare(Setup &env) {
    symtest::ClientSm2Key wrapKey;
    bustest::CorvaneHarness::Options options;
    options.extraBusPolicy = benchsupport::kEchoBusPolicy;
    options.busEnv["GLIBC_TUNABLES"] = "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThreshold) +
                                       ":glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
    if (!benchsupport::startWithUserSession(&env.bus, options) ||
        !benchsupport::startEchoService(CORVANE_BENCH_ECHO_PATH, env.bus.harness->busAddress(), *env.bus.client,
                                        &env.echo))
        return false;
    if (!env.cpu.add(::getpid()) || !env.cpu.add(env.bus.harness->busPid()) ||
        !env.cpu.add(env.bus.harness->daemon().pid()) || !env.cpu.add(env.echo.pid())) {
        std::fprintf(stderr, "cannot read the CPU time of the processes\n");
        return false;
    }
    if (!wrapKey.generate()) {
        std::fprintf(stderr, "no wrapping key\n");
        return false;
    }
    const symtest::SessionKey key = symtest::generateSessionKey(*env.bus.client, env.bus.sid, SGD_SMS4_CBC, wrapKey);
    if (!key.call.ok() || key.key.size() != 16) {
        std::fprintf(stderr, "no session key: %s\n", key.call.errorMessage.c_str());
        return false;
    }
    env.keyHandle = key.handle;
    env.key = key.key;
    env.iv = symtest::pattern(16, 0x3C);
    env.chunk = symtest::pattern(chunkSize, 0x5A);
    env.localOut.resize(chunkSize + 16);
    env.local.reset(EVP_CIPHER_CTX_new());
    if (!symtest::callWithParam(*env.bus.client, "EncryptInit", env.bus.sid, env.keyHandle, env.iv, 16, 0).ok() ||
        !env.local || EVP_EncryptInit_ex(env.local.get(), EVP_sm4_cbc(), nullptr, env.key.data(), env.iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(env.local.get(), 0) != 1) {
        std::fprintf(stderr, "cannot start the encryptions\n");
        return false;
    }
    // The two encryptions agree.
    symtest::Bytes busOut;
    const bool same =
        symtest::readBytesReply(
            symtest::callWithChunk(*env.bus.client, "EncryptUpdate", env.bus.sid, env.keyHandle, env.chunk), &busOut) &&
        [&] {
            int n = 0;
            return EVP_EncryptUpdate(env.local.get(), env.localOut.data(), &n, env.chunk.data(),
                                     static_cast<int>(chunkSize)) == 1 &&
                   static_cast<std::size_t>(n) == chunkSize &&
                   std::memcmp(busOut.data(), env.localOut.data(), chunkSize) == 0;
        }();
    if (!same) {
        std::fprintf(stderr, "the bus and OpenSSL disagree\n");
        return false;
    }
    if (!busEcho()) {
        std::fprintf(stderr, "the echo service does not answer with the chunk\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    const double minRatio = benchsupport::ratioArgument(argc, argv, "min_ratio");
    const double chunk = benchsupport::ratioArgument(argc, argv, "chunk");
    if (chunk >= 16)
        chunkSize = static_cast<std::size_t>(chunk) / 16 * 16;
    benchmark::Initialize(&argc, argv);

    Setup env;
    setup = &env;
    if (!prepare(env))
        return 1;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_SideBySide");

    if (counters.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return minRatio > 0 ? 1 : 0;
    }
    const double ratio = counters["ratio"];
    std::printf(
        "EncryptUpdate, %zu-byte chunks, side by side: daemon %.2f ms (CPU %.2f ms), bus echo %.2f ms "
        "(CPU %.2f ms), OpenSSL SM4 %.2f ms (CPU %.2f ms); the daemon adds %.2f ms of CPU to the bus's own, "
        "ratio %.3f to OpenSSL's; the whole call has %.3f of the echo's throughput and %.3f of OpenSSL's\n",
        chunkSize, counters["daemon_ms"], counters["daemon_cpu_ms"], counters["echo_ms"], counters["echo_cpu_ms"],
        counters["openssl_ms"], counters["openssl_cpu_ms"], counters["daemon_cpu_ms"] - counters["echo_cpu_ms"], ratio,
        counters["echo_ratio"], counters["openssl_ratio"]);
    return minRatio > 0 && ratio < minRatio ? 1 : 0;
}
