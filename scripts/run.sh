#!/usr/bin/env bash
# Installs what is needed, builds what the run needs (not the tests), and
# runs the daemon on a private bus against a freshly created software token
# (see scripts/run-daemon.sh).
#   scripts/run.sh [--tlcp-sign-key=FILE --tlcp-sign-cert=FILE --tlcp-ca-cert=FILE]
# The options load TLCP client credentials onto the token with "ydr-init
# tlcp" before the daemon starts; the daemon decrypts the key with the
# password in $QIV_CORVANE_TLCP_KEY_PASSWORD (default 7958). Relative paths
# are taken from the folder the script is started in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The programs scripts/run-daemon.sh starts: the daemon, ydr-init, the
# software token and its control command, the audit capture shim.
"$root/scripts/build.sh" qiv-corvane ydr-init es3000gm es3000gm-ctl corvane_audit_shim
exec "$root/scripts/run-daemon.sh" "$@"
