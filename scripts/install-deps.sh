#!/usr/bin/env bash
# Installs what building, running and testing the project needs, from
# Debian's packages. Does nothing when everything is already there.
set -euo pipefail

# What a build of the programs needs (a package's build dependencies): the
# compilers and build tools, the libraries' development files, and systemd
# for its pkg-config file, which names the folder of the unit.
build_packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libglib2.0-dev libsystemd-dev libaudit-dev
  systemd
)
# What the tests and benchmarks need besides: the bus daemon and the tools
# they run, the test frameworks, the example client's Python.
test_packages=(
  openssl dbus-daemon dbus-bin
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-dbus procps psmisc
  man-db groff-base
)
# What the fuzz targets need (scripts/fuzz.sh): clang with libFuzzer.
fuzz_packages=(
  clang libclang-rt-14-dev
)
packages=("${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
