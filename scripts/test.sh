#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the full suite on a
# normal build, then the unit and integration tests again under ASan and
# UBSan (the daemon, the tool and the token control command they start are
# sanitizer builds too: a leak or error in any of them fails its test), then
# every fuzz target for a few seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)" -LE benchmark)
scripts/build.sh --sanitize
started=$(date +%s)
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" -L 'unit|integration' -LE benchmark)
echo "sanitizer tests: $(($(date +%s) - started)) s"
scripts/fuzz.sh
