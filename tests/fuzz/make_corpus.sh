#!/usr/bin/env bash
# Makes the seed corpus again (see corpus/README.md): two SM2 certificates
# from the openssl command, everything else from fuzz_seed_writer, built
# here in the fuzz build that scripts/fuzz.sh configures.
#   tests/fuzz/make_corpus.sh [BUILD_DIR]
# BUILD_DIR defaults to $QIV_FUZZ_BUILD_DIR, else build-fuzz (from the
# repository's top).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-${QIV_FUZZ_BUILD_DIR:-build-fuzz}}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for name in ca peer; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out "$tmp/$name.key"
  openssl req -x509 -new -key "$tmp/$name.key" -sm3 -sigopt distid:1234567812345678 \
    -subj "/CN=fuzz-$name" -days 3650 -out "$tmp/$name.pem"
done
cmake --build "$build" --target fuzz_seed_writer >/dev/null
"$build/tests/fuzz/fuzz_seed_writer" "$here/corpus" "$tmp/ca.pem" "$tmp/peer.pem"
