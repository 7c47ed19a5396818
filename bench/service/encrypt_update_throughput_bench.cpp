// EncryptUpdate through the bus with 1 MiB chunks against SM4 in this
// process with OpenSSL on the same data, key and mode, side by side.
// Prints the ratio of the two throughputs at the end; with
// --min_ratio=<r> the program fails when the bus path reaches less than r
// of OpenSSL's throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "corvane_harness.h"
#include "skf.h"
#include "symmetric_family_client.h"

namespace {

constexpr std::size_t kChunk = 1024 * 1024;

struct Setup {
    std::unique_ptr<bustest::CorvaneHarness> harness;
    std::unique_ptr<bustest::BusClient> client;
    uint32_t sid = 0;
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
        symtest::callWithChunk(*setup->client, "EncryptUpdate", setup->sid, setup->keyHandle, setup->chunk);
    symtest::Bytes out;
    return symtest::readBytesReply(result, &out) && out.size() == kChunk;
}

bool localEncryptUpdate() {
    int n = 0;
    return EVP_EncryptUpdate(setup->local.get(), setup->localOut.data(), &n, setup->chunk.data(),
                             static_cast<int>(setup->chunk.size())) == 1 &&
           static_cast<std::size_t>(n) == kChunk;
}

void BM_BusEncryptUpdate(benchmark::State &state) {
    for (auto _ : state) {
        if (!busEncryptUpdate()) {
            state.SkipWithError("EncryptUpdate failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_BusEncryptUpdate)->MinTime(2.0)->UseRealTime();

void BM_OpenSslSm4(benchmark::State &state) {
    for (auto _ : state) {
        if (!localEncryptUpdate()) {
            state.SkipWithError("EVP_EncryptUpdate failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_OpenSslSm4)->MinTime(2.0)->UseRealTime();

// Both in turn, so load changes on the machine touch both alike; the
// counters give each one's throughput and their ratio.
void BM_SideBySide(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration busTotal{};
    Clock::duration localTotal{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool bus = busEncryptUpdate();
        const auto t1 = Clock::now();
        const bool local = localEncryptUpdate();
        const auto t2 = Clock::now();
        if (!bus || !local) {
            state.SkipWithError("an encryption failed");
            break;
        }
        busTotal += t1 - t0;
        localTotal += t2 - t1;
    }
    const double mib = static_cast<double>(state.iterations());
    const double busSeconds = std::chrono::duration<double>(busTotal).count();
    const double localSeconds = std::chrono::duration<double>(localTotal).count();
    if (mib > 0 && busSeconds > 0 && localSeconds > 0) {
        state.counters["bus_MiBps"] = mib / busSeconds;
        state.counters["openssl_MiBps"] = mib / localSeconds;
        state.counters["ratio"] = localSeconds / busSeconds;
    }
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// Keeps the side-by-side counters.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                run.benchmark_name().rfind("BM_SideBySide", 0) == 0) {
                for (const char *name : {"bus_MiBps", "openssl_MiBps", "ratio"}) {
                    const auto it = run.counters.find(name);
                    if (it != run.counters.end())
                        sideBySide[name] = it->second.value;
                }
            }
        }
    }
    std::map<std::string, double> sideBySide;
};

// A daemon with a provisioned token, a user session, a CBC session key the
// client unwrapped, an encryption started under it on both sides.
bool prepare(Setup &env) {
    bustest::CorvaneHarness::Options options;
    options.captureAudit = false;
    options.prepareToken = bustest::provisionedToken(bustest::TokenSetup::Initialised);
    env.harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!env.harness->ready() || bustest::provisioningResult() != 0 || env.harness->insertToken() != 0 ||
        !env.harness->waitState(3)) {
        std::fprintf(stderr, "the daemon did not start with its token: %s\n", env.harness->stderrText().c_str());
        return false;
    }
    env.client = env.harness->client();
    const auto session = env.client->open();
    const auto verified = session.call.ok()
                              ? env.client->verifyPinWith(session.sid, 1, session.token, bustest::kTestUserPin)
                              : bustest::BusClient::VerifyResult{};
    symtest::ClientSm2Key wrapKey;
    if (!verified.call.ok() || verified.result != 0 || !wrapKey.generate()) {
        std::fprintf(stderr, "no user session\n");
        return false;
    }
    env.sid = session.sid;
    const symtest::SessionKey key = symtest::generateSessionKey(*env.client, env.sid, SGD_SMS4_CBC, wrapKey);
    if (!key.call.ok() || key.key.size() != 16) {
        std::fprintf(stderr, "no session key: %s\n", key.call.errorMessage.c_str());
        return false;
    }
    env.keyHandle = key.handle;
    env.key = key.key;
    env.iv = symtest::pattern(16, 0x3C);
    env.chunk = symtest::pattern(kChunk, 0x5A);
    env.localOut.resize(kChunk + 16);
    env.local.reset(EVP_CIPHER_CTX_new());
    if (!symtest::callWithParam(*env.client, "EncryptInit", env.sid, env.keyHandle, env.iv, 16, 0).ok() || !env.local ||
        EVP_EncryptInit_ex(env.local.get(), EVP_sm4_cbc(), nullptr, env.key.data(), env.iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(env.local.get(), 0) != 1) {
        std::fprintf(stderr, "cannot start the encryptions\n");
        return false;
    }
    // The two sides agree.
    symtest::Bytes busOut;
    const bool same =
        symtest::readBytesReply(symtest::callWithChunk(*env.client, "EncryptUpdate", env.sid, env.keyHandle, env.chunk),
                                &busOut) &&
        [&] {
            int n = 0;
            return EVP_EncryptUpdate(env.local.get(), env.localOut.data(), &n, env.chunk.data(),
                                     static_cast<int>(kChunk)) == 1 &&
                   static_cast<std::size_t>(n) == kChunk &&
                   std::memcmp(busOut.data(), env.localOut.data(), kChunk) == 0;
        }();
    if (!same) {
        std::fprintf(stderr, "the bus and OpenSSL disagree\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    double minRatio = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--min_ratio=", 12) == 0)
            minRatio = std::atof(argv[i] + 12);
    }
    benchmark::Initialize(&argc, argv);

    Setup env;
    if (!prepare(env))
        return 1;
    setup = &env;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.sideBySide.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return minRatio > 0 ? 1 : 0;
    }
    const double ratio = reporter.sideBySide["ratio"];
    std::printf("EncryptUpdate, 1 MiB chunks, side by side: bus %.1f MiB/s, OpenSSL SM4 %.1f MiB/s, ratio %.2f\n",
                reporter.sideBySide["bus_MiBps"], reporter.sideBySide["openssl_MiBps"], ratio);
    return minRatio > 0 && ratio < minRatio ? 1 : 0;
}
