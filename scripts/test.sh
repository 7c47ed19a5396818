#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the full suite on a
# normal build, then the unit and integration tests again under ASan and
# UBSan (the daemon, the tool and the token control command they start are
# sanitizer builds too: a leak or error in any of them fails its test), then
# every fuzz target for a few seconds (scripts/fuzz.sh).
#
# The sanitizer build runs beside the normal suite, and the fuzz build and
# run beside the sanitizer suite, at a lower priority: the suites spend much
# of their time waiting on daemons, buses and sockets (the sanitizer suite,
# whose tests wait longest, also runs more tests at once than there are
# cores). The sanitizer suite starts its tests longest first, as the normal
# suite timed them, so that no long test starts last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
elapsed() { echo "test.sh: $1 after $(($(date +%s) - started)) s"; }

# Waits for a build started in the background; its output when it failed.
wait_for_build() {
  local pid="$1" log="$2"
  if ! wait "$pid"; then
    tail -n 60 "$log"
    echo "test.sh: build failed (log: $log)" >&2
    exit 1
  fi
}

scripts/install-deps.sh
# Line tables only: a failure's backtrace keeps its files and lines, and the
# build takes a fifth less time than with full debug information.
cmake -S . -B build -G Ninja "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
scripts/build.sh
elapsed "normal build"

nice -n 15 scripts/build.sh --sanitize >build/sanitize-build.log 2>&1 &
sanitize_build=$!
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)" -LE benchmark)
elapsed "normal suite"
wait_for_build "$sanitize_build" build/sanitize-build.log
elapsed "sanitizer build"

# The fuzzing's output is printed once the sanitizer suite has ended.
(nice -n 15 scripts/fuzz.sh --build-only && nice -n 15 scripts/fuzz.sh) >build/fuzz.log 2>&1 &
fuzzing=$!
trap 'kill "$fuzzing" 2>/dev/null || true' EXIT
mkdir -p build-sanitize/Testing/Temporary
cp build/Testing/Temporary/CTestCostData.txt build-sanitize/Testing/Temporary/
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --timeout 600 -j "$(($(nproc) * 3 / 2))" -L 'unit|integration' -LE benchmark)
elapsed "sanitizer suite"
if ! wait "$fuzzing"; then
  tail -n 100 build/fuzz.log
  echo "test.sh: fuzzing failed (log: build/fuzz.log)" >&2
  exit 1
fi
grep '^fuzz: ' build/fuzz.log
elapsed "fuzzing"
