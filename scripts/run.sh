#!/usr/bin/env bash
# Installs what is needed, builds what the run needs (not the tests), and
# runs the daemon on a private bus against a freshly created software token
# (see scripts/run-daemon.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The programs scripts/run-daemon.sh starts: the daemon, ydr-init, the
# software token and its control command, the audit capture shim.
scripts/build.sh qiv-corvane ydr-init es3000gm es3000gm-ctl corvane_audit_shim
exec scripts/run-daemon.sh "$@"
