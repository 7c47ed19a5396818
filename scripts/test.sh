#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the full suite on a
# normal build, then the unit tests again under ASan and UBSan, then every
# fuzz target for a few seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)" -LE benchmark)
scripts/build.sh --sanitize
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" -L unit)
scripts/fuzz.sh
