#!/usr/bin/env bash
# Installs what is needed, builds, and runs the daemon on a private bus
# against a freshly created software token (see scripts/run-daemon.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec scripts/run-daemon.sh "$@"
