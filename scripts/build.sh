#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize):
# everything, or only the targets named after the options.
#   scripts/build.sh [--sanitize] [TARGET...]
# It builds with as many jobs at once as there are cores, or as many as
# $CMAKE_BUILD_PARALLEL_LEVEL says (CMake's own setting), for example
#   CMAKE_BUILD_PARALLEL_LEVEL=3 scripts/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-jobs.sh
jobs=$(build_jobs)
dir=build
args=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  # -O1: the sanitizers' own advice, and the integration tests run the
  # daemon and the tool many times over; -g1 keeps the reports' file and
  # line numbers at a fraction of the build time of full debug information.
  args+=(-DQIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1")
  shift
fi
targets=()
if (($#)); then
  targets=(--target "$@")
fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
