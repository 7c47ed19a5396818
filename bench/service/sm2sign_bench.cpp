// SM2SignData through the bus (the daemon runs the conformance test, then
// the token signs) against OpenSSL signing the same 32-byte digest in this
// process, side by side. Prints both rates and their ratio at the end; with
// --max_ratio=<r> the program fails when a bus signature takes more than r
// times an in-process one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crypto_keys_client.h"
#include "crypto_keys_openssl.h"

namespace {

struct Setup {
    benchsupport::UserSession bus;
    std::vector<uint8_t> digest;  // SM3(Z || message) for the token's key
    keytest::EvpPkeyPtr opensslKey;
};
Setup *setup = nullptr;

bool busSign() {
    keytest::Client crypto{*setup->bus.client};
    return crypto.sm2SignData(setup->bus.sid, setup->digest, static_cast<uint32_t>(setup->digest.size())).ok();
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
    benchsupport::runEach(state, busSign, "SM2SignData failed");
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusSm2SignData)->MinTime(2.0)->UseRealTime();

void BM_OpensslSm2Sign(benchmark::State &state) {
    benchsupport::runEach(state, opensslSign, "OpenSSL signing failed");
    state.counters["per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpensslSm2Sign)->MinTime(2.0)->UseRealTime();

// Both in turn, so load changes on the machine touch both alike.
void BM_SideBySide(benchmark::State &state) {
    benchsupport::Clock::duration busTotal{};
    benchsupport::Clock::duration opensslTotal{};
    benchsupport::timeInTurn(state, busSign, opensslSign, &busTotal, &opensslTotal, "signing failed");
    benchsupport::setMeanMicros(state, busTotal, opensslTotal, "bus_us", "openssl_us");
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// A daemon whose provisioned token has arrived, a session with the user
// PIN verified, and the digest of a message for the user's signing key.
bool prepare(Setup *env) {
    if (!benchsupport::startWithUserSession(&env->bus))
        return false;

    keytest::Client crypto{*env->bus.client};
    std::string pem;
    SM2_POINT point;
    if (!crypto.exportPublicKey(env->bus.sid, true, &pem).ok() ||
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
    if (!env->opensslKey || !crypto.sm2SignData(env->bus.sid, env->digest, 32, &signature).ok() ||
        !keytest::signatureOf(signature, &sig) || sm2_signature_to_der(&sig, &der) != 1 ||
        !keytest::opensslVerify(keytest::opensslPublicKeyFromPem(pem).get(), message, der)) {
        std::fprintf(stderr, "the token's signature does not verify\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const double maxRatio = benchsupport::ratioArgument(argc, argv, "max_ratio");
    benchmark::Initialize(&argc, argv);

    Setup env;
    if (!prepare(&env))
        return 1;
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_SideBySide");

    if (counters.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return maxRatio > 0 ? 1 : 0;
    }
    const double busUs = counters["bus_us"];
    const double opensslUs = counters["openssl_us"];
    const double ratio = counters["ratio"];
    std::printf(
        "SM2 signing, side by side: SM2SignData over the bus %.0f calls/s (%.1f us), OpenSSL in process %.0f "
        "signs/s (%.1f us), ratio %.1f\n",
        busUs > 0 ? 1e6 / busUs : 0, busUs, opensslUs > 0 ? 1e6 / opensslUs : 0, opensslUs, ratio);
    return maxRatio > 0 && ratio > maxRatio ? 1 : 0;
}
