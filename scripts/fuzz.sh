#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, ASan and UBSan) into
# build-fuzz/ and runs each for SECONDS (default 10) over its seed corpus
# in tests/fuzz/corpus/<target>/, half as many at a time as there are
# cores. Fails when any target finds a crash, an overrun, undefined
# behaviour, a leak, a timeout or a failed property; the input that did it
# is left in build-fuzz/fuzz-run/<target>/ and the log's tail is printed.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --build-only
# QIV_FUZZ_BUILD_DIR chooses the build directory, QIV_FUZZ_JOBS how many
# targets run at once, CMAKE_BUILD_PARALLEL_LEVEL how many build jobs (as
# in scripts/build.sh; default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-jobs.sh
build_job_count=$(build_jobs)
seconds="${1:-10}"
shift || true
build="${QIV_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${QIV_FUZZ_JOBS:-$((($(nproc) + 1) / 2))}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQIV_FUZZ=ON -DQIV_BUILD_TESTS=OFF \
  -DQIV_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$build_job_count" --target fuzz_targets
if [ "$seconds" = "--build-only" ]; then
  exit 0
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in tests/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local target="$1"
  local run="$build/fuzz-run/$target"
  mkdir -p "$run/corpus"
  # New inputs go to the run's own corpus; the seeds are only read.
  if "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/" "$run/corpus" "tests/fuzz/corpus/$target" >"$run/log" 2>&1; then
    echo "fuzz: $target: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$run/log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target: FAILED (log: $run/log)"
    # The report: from the first sanitizer or property line on.
    sed -n '/property failed\|ERROR: \|runtime error\|==[0-9]*==/,$p' "$run/log" | head -n 80
    return 1
  fi
}

passed=0
failed=0
running=0
for target in "${targets[@]}"; do
  if [ ! -x "$build/tests/fuzz/$target" ]; then
    echo "fuzz: no target $target" >&2
    failed=$((failed + 1))
    continue
  fi
  run_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  running=$((running - 1))
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
