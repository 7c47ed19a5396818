// EncryptUpdate through the bus against SM4-CBC in this process with
// OpenSSL on the same data, key and mode, side by side, in chunks of
// --chunk=<bytes> (1 MiB when absent). Prints the ratio of the two
// throughputs at the end; with --min_ratio=<r> the program fails when the
// bus path reaches less than r of OpenSSL's throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "skf.h"
#include "symmetric_family_client.h"

namespace {

constexpr std::size_t kDefaultChunk = 1024 * 1024;
// The chunk of every EncryptUpdate, a whole number of blocks.
std::size_t chunkSize = kDefaultChunk;

struct Setup {
    benchsupport::UserSession bus;
    uint64_t keyHandle = 0;
    symtest::Bytes key;
    symtest::Bytes iv;
    symtest::Bytes chunk;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> local{nullptr, EVP_CIPHER_CTX_free};
    symtest::Bytes localOut;
};
Setup *setup = nullptr;

bool busEncryptUpdate() {
    const bustest::CallResult result =
        symtest::callWithChunk(*setup->bus.client, "EncryptUpdate", setup->bus.sid, setup->keyHandle, setup->chunk);
    symtest::Bytes out;
    return symtest::readBytesReply(result, &out) && out.size() == chunkSize;
}

bool localEncryptUpdate() {
    int n = 0;
    return EVP_EncryptUpdate(setup->local.get(), setup->localOut.data(), &n, setup->chunk.data(),
                             static_cast<int>(setup->chunk.size())) == 1 &&
           static_cast<std::size_t>(n) == chunkSize;
}

void BM_BusEncryptUpdate(benchmark::State &state) {
    benchsupport::runEach(state, busEncryptUpdate, "EncryptUpdate failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunkSize));
}
BENCHMARK(BM_BusEncryptUpdate)->MinTime(2.0)->UseRealTime();

void BM_OpenSslSm4(benchmark::State &state) {
    benchsupport::runEach(state, localEncryptUpdate, "EVP_EncryptUpdate failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunkSize));
}
BENCHMARK(BM_OpenSslSm4)->MinTime(2.0)->UseRealTime();

// Both in turn, so load changes on the machine touch both alike; the
// counters give each one's throughput and their ratio.
void BM_SideBySide(benchmark::State &state) {
    benchsupport::Clock::duration busTotal{};
    benchsupport::Clock::duration localTotal{};
    benchsupport::timeInTurn(state, busEncryptUpdate, localEncryptUpdate, &busTotal, &localTotal,
                             "an encryption failed");
    const double mib = static_cast<double>(state.iterations()) * static_cast<double>(chunkSize) / (1024.0 * 1024.0);
    const double busSeconds = std::chrono::duration<double>(busTotal).count();
    const double localSeconds = std::chrono::duration<double>(localTotal).count();
    if (mib > 0 && busSeconds > 0 && localSeconds > 0) {
        state.counters["bus_MiBps"] = mib / busSeconds;
        state.counters["openssl_MiBps"] = mib / localSeconds;
        state.counters["ratio"] = localSeconds / busSeconds;
    }
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// A daemon with a provisioned token, a user session, a CBC session key the
// client unwrapped, an encryption started under it on both sides.
bool prepare(Setup &env) {
    symtest::ClientSm2Key wrapKey;
    if (!benchsupport::startWithUserSession(&env.bus))
        return false;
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
    // The two sides agree.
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
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const double minRatio = benchsupport::ratioArgument(argc, argv, "min_ratio");
    const double chunk = benchsupport::ratioArgument(argc, argv, "chunk");
    if (chunk >= 16)
        chunkSize = static_cast<std::size_t>(chunk) / 16 * 16;
    benchmark::Initialize(&argc, argv);

    Setup env;
    if (!prepare(env))
        return 1;
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_SideBySide");

    if (counters.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return minRatio > 0 ? 1 : 0;
    }
    const double ratio = counters["ratio"];
    std::printf("EncryptUpdate, %zu-byte chunks, side by side: bus %.1f MiB/s, OpenSSL SM4 %.1f MiB/s, ratio %.3f\n",
                chunkSize, counters["bus_MiBps"], counters["openssl_MiBps"], ratio);
    return minRatio > 0 && ratio < minRatio ? 1 : 0;
}
