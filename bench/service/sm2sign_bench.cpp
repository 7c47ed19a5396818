// SM2SignData through the bus (the daemon runs the conformance test, then
// the token signs) against OpenSSL signing the same 32-byte digest in this
// process, side by side. Prints both rates and their ratio at the end; with
// --max_ratio=<r> the program fails when a bus signature takes more than r
// times an in-process one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane_harness.h"
#include "crypto_keys_client.h"
#include "crypto_keys_openssl.h"

namespace {

struct Setup {
    std::unique_ptr<bustest::CorvaneHarness> harness;
    std::unique_ptr<bustest::BusClient> client;
    uint32_t sid = 0;
    std::vector<uint8_t> digest;  // SM3(Z || message) for the token's key
    keytest::EvpPkeyPtr opensslKey;
};
Setup *setup = nullptr;

bool busSign() {
    keytest::Client crypto{*setup->client};
    return crypto.sm2SignData(setup->sid, setup->digest, static_cast<uint32_t>(setup->digest.size())).ok();
}

// SM2 over a digest already made, as the token does.
bool opensslSign() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(setup->opensslKey.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    uint8_t signature[80];
    std::size_t length = sizeof signature;
    return ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
           EVP_PKEY_sign(ctx.get(), signature, &length, setup->digest.data(), setup->digest.size()) == 1;
}

void BM_BusSm2SignData(benchmark::State &state) {
    for (auto _ : state) {
        if (!busSign()) {
            state.SkipWithError("SM2SignData failed");
            break;
        }
    }
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusSm2SignData)->MinTime(2.0)->UseRealTime();

void BM_OpensslSm2Sign(benchmark::State &state) {
    for (auto _ : state) {
        if (!opensslSign()) {
            state.SkipWithError("OpenSSL signing failed");
            break;
        }
    }
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpensslSm2Sign)->MinTime(2.0)->UseRealTime();

// Both in turn, so load changes on the machine touch both alike.
void BM_SideBySide(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration busTotal{};
    Clock::duration opensslTotal{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool busOk = busSign();
        const auto t1 = Clock::now();
        const bool opensslOk = opensslSign();
        const auto t2 = Clock::now();
        if (!busOk || !opensslOk) {
            state.SkipWithError("signing failed");
            break;
        }
        busTotal += t1 - t0;
        opensslTotal += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        const double busUs = std::chrono::duration<double, std::micro>(busTotal).count() / n;
        const double opensslUs = std::chrono::duration<double, std::micro>(opensslTotal).count() / n;
        state.counters["bus_us"] = busUs;
        state.counters["openssl_us"] = opensslUs;
        state.counters["ratio"] = opensslUs > 0 ? busUs / opensslUs : 0;
    }
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred ||
                run.benchmark_name().rfind("BM_SideBySide", 0) != 0)
                continue;
            for (const char *name : {"bus_us", "openssl_us", "ratio"}) {
                const auto it = run.counters.find(name);
                if (it != run.counters.end())
                    sideBySide[name] = it->second.value;
            }
        }
    }
    std::map<std::string, double> sideBySide;
};

// A daemon whose provisioned token has arrived, a session with the user
// PIN verified, and the digest of a message for the user's signing key.
bool prepare(Setup *env) {
    bustest::CorvaneHarness::Options options;
    options.captureAudit = false;
    options.prepareToken = bustest::provisionedToken(bustest::TokenSetup::Initialised);
    env->harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!env->harness->ready() || bustest::provisioningResult() != 0 || env->harness->insertToken() != 0 ||
        !env->harness->waitState(3)) {
        std::fprintf(stderr, "the daemon did not reach YdrWork: %s\n", env->harness->stderrText().c_str());
        return false;
    }
    env->client = env->harness->client();
    const auto session = env->client->open();
    if (!session.call.ok() ||
        env->client->verifyPinWith(session.sid, 1, session.token, bustest::kTestUserPin).result != 0) {
        std::fprintf(stderr, "no user session\n");
        return false;
    }
    env->sid = session.sid;

    keytest::Client crypto{*env->client};
    std::string pem;
    SM2_POINT point;
    if (!crypto.exportPublicKey(env->sid, true, &pem).ok() ||
        !keytest::opensslPoint(keytest::opensslPublicKeyFromPem(pem).get(), &point)) {
        std::fprintf(stderr, "no signing key\n");
        return false;
    }
    const std::vector<uint8_t> message(1024, 0xa5);
    env->digest = keytest::signedDigest(point, message);
    env->opensslKey = keytest::opensslGenerateKey();
    // The bus signatures measured are real ones.
    keytest::SignatureArgs signature;
    SM2_SIGNATURE sig;
    std::vector<uint8_t> der;
    if (!env->opensslKey || !crypto.sm2SignData(env->sid, env->digest, 32, &signature).ok() ||
        !keytest::signatureOf(signature, &sig) || sm2_signature_to_der(&sig, &der) != 1 ||
        !keytest::opensslVerify(keytest::opensslPublicKeyFromPem(pem).get(), message, der)) {
        std::fprintf(stderr, "the token's signature does not verify\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    double maxRatio = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--max_ratio=", 12) == 0)
            maxRatio = std::atof(argv[i] + 12);
    }
    benchmark::Initialize(&argc, argv);

    Setup env;
    if (!prepare(&env))
        return 1;
    setup = &env;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.sideBySide.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return maxRatio > 0 ? 1 : 0;
    }
    const double busUs = reporter.sideBySide["bus_us"];
    const double opensslUs = reporter.sideBySide["openssl_us"];
    const double ratio = reporter.sideBySide["ratio"];
    std::printf(
        "SM2 signing, side by side: SM2SignData over the bus %.0f calls/s (%.1f us), OpenSSL in process %.0f "
        "signs/s (%.1f us), ratio %.1f\n",
        busUs > 0 ? 1e6 / busUs : 0, busUs, opensslUs > 0 ? 1e6 / opensslUs : 0, opensslUs, ratio);
    return maxRatio > 0 && ratio > maxRatio ? 1 : 0;
}
