// SM2 signing, SM3 over 1 MiB and SM4-CBC over 1 MiB through the software
// token's SKF interface, each next to the same operation on the crypto
// layer or OpenSSL directly. After the runs it prints how much slower the
// token path is; with --enforce-ratios it fails when SM3 or SM4 lose more
// than 10% or SM2 signing more than 15%.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "control.h"
#include "crypto/sm2.h"
#include "device_registry.h"
#include "skf.h"

namespace {

constexpr size_t kMiB = 1 << 20;
char kDevice[] = "ES3000GM VCR 1";
char kApp[] = "ENTERSAFE-ESPK";
char kUserPin[] = "86868686";
char kContainer[] = "bench";

// A token in a private state directory, connected, with a signing key.
struct BenchToken {
    std::string dir;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;

    BenchToken() {
        char pattern[] = "/tmp/es3000gm-bench-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        setenv("ES3000GM_STATE_DIR", dir.c_str(), 1);
        ULONG retries = 0;
        ECCPUBLICKEYBLOB pub{};
        if (dir.empty() || !softtoken::createToken(dir, kDevice, "53535353", kUserPin, 10).empty() ||
            !softtoken::insertToken(dir, kDevice).empty() || SKF_ConnectDev(kDevice, &dev) != SAR_OK ||
            SKF_OpenApplication(dev, kApp, &app) != SAR_OK ||
            SKF_VerifyPIN(app, USER_TYPE, kUserPin, &retries) != SAR_OK ||
            SKF_CreateContainer(app, kContainer, &container) != SAR_OK ||
            SKF_GenECCKeyPair(container, SGD_SM2_1, &pub) != SAR_OK) {
            std::fprintf(stderr, "token_bench: cannot set up a token\n");
            std::exit(1);
        }
    }
    ~BenchToken() {
        SKF_DisConnectDev(dev);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchToken &token() {
    static BenchToken t;
    return t;
}

std::vector<uint8_t> &megabyte() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kMiB);
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<uint8_t>(i * 131 + 7);
        return d;
    }();
    return data;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void BM_Sm2Sign_Skf(benchmark::State &state) {
    uint8_t digest[32] = {1, 2, 3};
    ECCSIGNATUREBLOB sig;
    for (auto _ : state) {
        if (SKF_ECCSignData(token().container, digest, 32, &sig) != SAR_OK)
            state.SkipWithError("SKF_ECCSignData failed");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_Sm2Sign_Direct(benchmark::State &state) {
    SM2_KEY key;
    sm2_key_generate(&key);
    uint8_t digest[32] = {1, 2, 3};
    SM2_SIGNATURE sig;
    for (auto _ : state) {
        if (sm2_do_sign(&key, digest, &sig) != 1)
            state.SkipWithError("sm2_do_sign failed");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_Sm3_Skf(benchmark::State &state) {
    auto &data = megabyte();
    uint8_t out[32];
    for (auto _ : state) {
        HANDLE hash = nullptr;
        ULONG len = sizeof out;
        if (SKF_DigestInit(token().dev, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
            SKF_DigestUpdate(hash, data.data(), static_cast<ULONG>(data.size())) != SAR_OK ||
            SKF_DigestFinal(hash, out, &len) != SAR_OK || SKF_CloseHandle(hash) != SAR_OK)
            state.SkipWithError("SKF digest failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Sm3_OpenSsl(benchmark::State &state) {
    auto &data = megabyte();
    uint8_t out[32];
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, EVP_sm3(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Sm4Cbc_Skf(benchmark::State &state) {
    auto &data = megabyte();
    std::vector<uint8_t> out(data.size() + 16);
    HANDLE key = nullptr;
    SKF_SetSymmKey(token().dev, const_cast<uint8_t *>(kKey), SGD_SMS4_CBC, &key);
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, kIv, 16);
    param.IVLen = 16;
    param.PaddingType = 1;
    for (auto _ : state) {
        ULONG len = static_cast<ULONG>(out.size());
        ULONG fin = 0;
        if (SKF_EncryptInit(key, param) != SAR_OK ||
            SKF_EncryptUpdate(key, data.data(), static_cast<ULONG>(data.size()), out.data(), &len) != SAR_OK ||
            (fin = static_cast<ULONG>(out.size() - len), SKF_EncryptFinal(key, out.data() + len, &fin)) != SAR_OK)
            state.SkipWithError("SKF encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    SKF_CloseHandle(key);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Sm4Cbc_OpenSsl(benchmark::State &state) {
    auto &data = megabyte();
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0, fin = 0;
        EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Sm2Sign_Skf);
BENCHMARK(BM_Sm2Sign_Direct);
BENCHMARK(BM_Sm3_Skf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm3_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm4Cbc_Skf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm4Cbc_OpenSsl)->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers each benchmark's time per
// iteration (the median when repeated, else the single run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            std::string name = run.benchmark_name();
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median)
                name = name.substr(0, name.rfind('_'));
            if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))
                times_[name] = run.GetAdjustedRealTime();
            if (median)
                medians_[name] = true;
        }
    }
    double time(const std::string &name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    bool enforce = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--enforce-ratios") == 0)
            enforce = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    token();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Pair {
        const char *label, *skf, *direct;
        double allowance;
    } pairs[] = {
        {"SM2 signing", "BM_Sm2Sign_Skf", "BM_Sm2Sign_Direct", 1.15},
        {"SM3 1 MiB", "BM_Sm3_Skf", "BM_Sm3_OpenSsl", 1.10},
        {"SM4-CBC 1 MiB", "BM_Sm4Cbc_Skf", "BM_Sm4Cbc_OpenSsl", 1.10},
    };
    bool ok = true;
    for (const auto &p : pairs) {
        double skf = reporter.time(p.skf), direct = reporter.time(p.direct);
        if (skf <= 0 || direct <= 0)
            continue;
        double ratio = skf / direct;
        bool within = ratio <= p.allowance;
        ok = ok && within;
        std::printf("%-14s token/direct time %.3f (allowed %.2f) %s\n", p.label, ratio, p.allowance,
                    within ? "ok" : "TOO SLOW");
    }
    return enforce && !ok ? 1 : 0;
}
