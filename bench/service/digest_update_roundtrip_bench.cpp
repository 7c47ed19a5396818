// A 16-byte DigestUpdate of a user session against GetState of the same
// daemon from the same client, side by side: both are one round trip, and
// the session call adds only its checks and the token's SM3 step. Prints the
// ratio of the two mean times at the end; with --max_ratio=<r> the program
// fails when DigestUpdate takes more than r times as long as GetState.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_support.h"
#include "symmetric_family_client.h"

namespace {

struct Setup {
    benchsupport::UserSession bus;
    uint64_t digestHandle = 0;
    symtest::Bytes chunk;
};
Setup *setup = nullptr;

bool digestUpdate() {
    return symtest::callWithChunk(*setup->bus.client, "DigestUpdate", setup->bus.sid, setup->digestHandle, setup->chunk)
        .ok();
}

bool getState() {
    uint32_t state = 0;
    return setup->bus.client->getState(&state).ok();
}

void BM_DigestUpdate(benchmark::State &state) { benchsupport::runEach(state, digestUpdate, "DigestUpdate failed"); }
BENCHMARK(BM_DigestUpdate)->MinTime(2.0)->UseRealTime();

void BM_GetState(benchmark::State &state) { benchsupport::runEach(state, getState, "GetState failed"); }
BENCHMARK(BM_GetState)->MinTime(2.0)->UseRealTime();

// Both in turn, so load changes on the machine touch both alike.
void BM_SideBySide(benchmark::State &state) {
    benchsupport::Clock::duration digestTotal{};
    benchsupport::Clock::duration stateTotal{};
    benchsupport::timeInTurn(state, digestUpdate, getState, &digestTotal, &stateTotal, "a call failed");
    benchsupport::setMeanMicros(state, digestTotal, stateTotal, "digest_update_us", "get_state_us");
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// A daemon with a provisioned token, a user session and a plain SM3 digest
// started in it.
bool prepare(Setup &env) {
    if (!benchsupport::startWithUserSession(&env.bus))
        return false;
    const bustest::CallResult init = symtest::callDigestInit(*env.bus.client, env.bus.sid, {}, {}, "", 0);
    if (!symtest::readHandleReply(init, &env.digestHandle)) {
        std::fprintf(stderr, "DigestInit failed: %s\n", init.errorMessage.c_str());
        return false;
    }
    env.chunk = symtest::pattern(16, 0x61);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const double maxRatio = benchsupport::ratioArgument(argc, argv, "max_ratio");
    benchmark::Initialize(&argc, argv);

    Setup env;
    if (!prepare(env))
        return 1;
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_SideBySide");

    if (counters.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return maxRatio > 0 ? 1 : 0;
    }
    const double ratio = counters["ratio"];
    std::printf("DigestUpdate of 16 bytes against GetState, side by side: %.1f us, %.1f us, ratio %.2f\n",
                counters["digest_update_us"], counters["get_state_us"], ratio);
    return maxRatio > 0 && ratio > maxRatio ? 1 : 0;
}
