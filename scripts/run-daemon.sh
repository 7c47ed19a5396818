#!/usr/bin/env bash
# Runs qiv-corvane (from build/, or $BUILD_DIR) on a private D-Bus bus that
# uses the daemon's deployed policy, against a software token created in a
# temporary state directory and provisioned with ydr-init, as an
# administrator provisions a token. Waits until the daemon
# answers on the bus and the token has passed its self-test, then prints
# how to call it and stays in the foreground until Ctrl-C, when it stops
# everything and cleans up. When the daemon does not come up it fails with
# the daemon's error output.
#
# Audit records go through a preloaded stand-in for libaudit
# (tools/audit-capture) into <temp dir>/audit.log: the kernel audit log
# needs privileges and a host kernel.
#
#   scripts/run-daemon.sh [--tlcp-sign-key=FILE --tlcp-sign-cert=FILE --tlcp-ca-cert=FILE]
#
# The options give the token TLCP client credentials, which "ydr-init tlcp"
# loads onto it before the daemon starts (all three options, or none; the
# form "--option FILE" works too):
#   --tlcp-sign-key   the client's SM2 signing key, an encrypted PKCS#8 PEM file
#   --tlcp-sign-cert  its certificate
#   --tlcp-ca-cert    the CA certificates the server's chain must end in
# The daemon decrypts the key with the password of its setting
# QIV_CORVANE_TLCP_KEY_PASSWORD (default 7958), taken from the environment.
set -euo pipefail

usage() {
  echo "run-daemon.sh: $1" >&2
  echo "usage: run-daemon.sh [--tlcp-sign-key=FILE --tlcp-sign-cert=FILE --tlcp-ca-cert=FILE]" >&2
  exit 2
}
# The TLCP files by option, as absolute paths (the script changes folder).
declare -A tlcp_files=()
while (($#)); do
  case $1 in
    --tlcp-sign-key=* | --tlcp-sign-cert=* | --tlcp-ca-cert=*) option=${1%%=*} file=${1#*=} ;;
    --tlcp-sign-key | --tlcp-sign-cert | --tlcp-ca-cert)
      (($# >= 2)) || usage "$1 needs a file"
      option=$1 file=$2
      shift
      ;;
    *) usage "unknown option $1" ;;
  esac
  shift
  [ -n "$file" ] || usage "$option needs a file"
  [[ "$file" = /* ]] || file=$PWD/$file
  tlcp_files[$option]=$file
done
if ((${#tlcp_files[@]} != 0 && ${#tlcp_files[@]} != 3)); then
  usage "the TLCP credentials need all three of --tlcp-sign-key, --tlcp-sign-cert and --tlcp-ca-cert"
fi
for option in "${!tlcp_files[@]}"; do
  file=${tlcp_files[$option]}
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "run-daemon.sh: $option: $file is not a readable file" >&2
    exit 1
  fi
done

cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}

# The token, the administrator PIN it has when new, and the PINs that
# provisioning gives it (README.md names the same; scripts/example-client.py
# defaults to the user PIN).
device="ES3000GM VCR 1"
factory_admin_pin=53535353
admin_pin=24682468
user_pin=13571357

daemon=$build/src/service/qiv-corvane
ctl=$build/softtoken/es3000gm-ctl
shim=$build/tools/audit-capture/libcorvane_audit_shim.so
ydr_init=$build/src/tool/ydr-init
client=$root/scripts/example-client.py
for need in "$daemon" "$ctl" "$ydr_init" "$shim"; do
  if [ ! -f "$need" ]; then
    echo "missing $need: run scripts/build.sh first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qiv-corvane-run.XXXXXX")
bus_pid=""
daemon_pid=""
cleanup() {
  trap - EXIT
  trap '' INT TERM
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null || true; wait "$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; wait "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  echo "stopped; removed $work"
}
trap cleanup EXIT
# A second signal (a stop signals the whole process group, and may signal
# the script on its own too) must not cut the clean-up short: an "exit"
# inside the clean-up would end the script there. Further signals are
# ignored before anything else runs.
trap "trap '' INT TERM; exit 0" INT TERM

# The bus: system-bus defaults (nobody owns names or calls methods) plus
# the daemon's policy from deploy/.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <include>$root/scripts/system-bus-defaults.conf</include>
  <include>$root/deploy/org.zantor.Corvane1.conf</include>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 3>"$work/bus.address" \
  2>"$work/bus.stderr" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
if [ ! -s "$work/bus.address" ]; then
  echo "the private bus did not start:" >&2
  sed 's/^/  /' "$work/bus.stderr" >&2
  exit 1
fi
address="unix:path=$work/bus.sock"

# The token: created, provisioned by "ydr-init init" (CA files, containers,
# PIN files, signing key pairs, initialisation marker), then taken out; it
# is inserted once the daemon answers, and the daemon then tests it.
# ydr-init installs the PINs of its settings and reads the CA files from
# $QIV_CORVANE_CONFIG_DIR/rootca/; the software token checks nothing against
# them, so placeholders serve.
export ES3000GM_STATE_DIR=$work/token
mkdir -p "$ES3000GM_STATE_DIR" "$work/config/rootca"
for ca in quarnstel_ydr_sm2.crt quarnstel_ydr_sm2_ca.crt quarnstel_root_sm2_ca.crt; do
  echo "placeholder CA certificate $ca" >"$work/config/rootca/$ca"
done
"$ctl" create "$device" >/dev/null
"$ctl" insert "$device" >/dev/null
if ! (cd "$work" && QIV_CORVANE_CONFIG_DIR=$work/config YDR_INIT_INITIAL_ADMIN_PIN=$admin_pin \
  YDR_INIT_INITIAL_USER_PIN=$user_pin "$ydr_init" init "$factory_admin_pin") >"$work/provision.log" 2>&1; then
  echo "provisioning the token with ydr-init failed:" >&2
  sed 's/^/  /' "$work/provision.log" >&2
  exit 1
fi
# The TLCP client credentials, under the names "ydr-init tlcp" reads from
# $QIV_CORVANE_CONFIG_DIR/tlcp/.
if ((${#tlcp_files[@]})); then
  mkdir -p "$work/config/tlcp"
  cp "${tlcp_files[--tlcp-sign-key]}" "$work/config/tlcp/tlcp_sign_key.pem"
  cp "${tlcp_files[--tlcp-sign-cert]}" "$work/config/tlcp/tlcp_sign_cert.pem"
  cp "${tlcp_files[--tlcp-ca-cert]}" "$work/config/tlcp/tlcp_ca_cert.pem"
  if ! (cd "$work" && QIV_CORVANE_CONFIG_DIR=$work/config "$ydr_init" tlcp "$admin_pin") >"$work/tlcp.log" 2>&1; then
    echo "loading the TLCP client credentials with ydr-init tlcp failed:" >&2
    sed 's/^/  /' "$work/tlcp.log" >&2
    exit 1
  fi
fi
"$ctl" remove "$device" >/dev/null

# The daemon: console on this terminal, its errors also kept for a failure
# report. (A sanitizer build must accept the shim preloaded ahead of its
# runtime.)
env DBUS_SYSTEM_BUS_ADDRESS="$address" LD_PRELOAD="$shim" CORVANE_AUDIT_CAPTURE_FILE="$work/audit.log" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  "$daemon" 2> >(tee "$work/daemon.stderr" >&2) &
daemon_pid=$!

# Ends the run with `message` and the daemon's error output.
fail() {
  local status=""
  if [ -n "$daemon_pid" ] && ! kill -0 "$daemon_pid" 2>/dev/null; then
    wait "$daemon_pid" 2>/dev/null && status=0 || status=$?
    daemon_pid=""
  fi
  sleep 0.2 # lets tee catch up
  {
    echo
    echo "qiv-corvane: $1${status:+ (exit status $status)}"
    if [ -s "$work/daemon.stderr" ]; then
      echo "its error output:"
      sed 's/^/  /' "$work/daemon.stderr"
    fi
    if [ "$(id -u)" -ne 0 ]; then
      echo "note: the bus policy (deploy/org.zantor.Corvane1.conf) lets only root own org.zantor.Corvane1"
    fi
  } >&2
  exit 1
}

# GetState's answer ("" while the daemon does not answer on the bus).
get_state() {
  busctl --address="$address" --timeout=2 call org.zantor.Corvane1 /org/zantor/Corvane1 org.zantor.Corvane1 \
    GetState 2>/dev/null | sed -n 's/^u \([0-9]*\)$/\1/p'
}

# Waits up to `seconds` for GetState to answer `wanted` ("any": any answer).
wait_for_state() {
  local wanted=$1 seconds=$2 state=""
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$daemon_pid" 2>/dev/null || fail "exited before it was ready"
    state=$(get_state || true)
    if [ -n "$state" ] && { [ "$wanted" = any ] || [ "$state" = "$wanted" ]; }; then
      return 0
    fi
    sleep 0.1
  done
  if [ -z "$state" ]; then
    fail "does not answer GetState on the private bus after ${seconds} s"
  fi
  fail "GetState still answers $state, not $wanted, after ${seconds} s"
}

# The banner's paragraph on the TLCP credentials, when the token has them.
tlcp_banner() {
  ((${#tlcp_files[@]})) || return 0
  cat <<EOF
The token also holds the TLCP client credentials given (ydr-init tlcp); the
daemon decrypts the key with the password in QIV_CORVANE_TLCP_KEY_PASSWORD.
This opens a TLCP channel to a server, sends it a line and prints its answer:
  $client --address=$address tlcp --host=HOST --port=PORT --line=hello

EOF
}

wait_for_state any 15
"$ctl" insert "$device" >/dev/null
wait_for_state 3 60

cat <<EOF

qiv-corvane is running (pid $daemon_pid) on a private bus; GetState answers 3 (working):
  bus address:      $address
  token state dir:  $ES3000GM_STATE_DIR
  audit records:    $work/audit.log

The token "$device" is provisioned and initialised (ydr-init init). It now has
  administrator PIN $admin_pin, user PIN $user_pin
(a new software token has 53535353 and 86868686; provisioning replaced them).

A session belongs to the process that opened it, so a session's calls come
from one client process. This one opens a session, verifies the user PIN by
challenge-response and closes the session:
  $client --address=$address --pin=$user_pin

EOF
tlcp_banner
cat <<EOF
Calls that need no session:
  busctl --address=$address call org.zantor.Corvane1 /org/zantor/Corvane1 org.zantor.Corvane1 GetState
  busctl --address=$address call org.zantor.Corvane1 /org/zantor/Corvane1 org.zantor.Corvane1 ListDevice
  busctl --address=$address introspect org.zantor.Corvane1 /org/zantor/Corvane1/Session
(GetState: 0 self-test running, 1 error or no usable token, 2 not initialised, 3 working.)

Pull the token out and put it back:
  ES3000GM_STATE_DIR=$ES3000GM_STATE_DIR $ctl remove "$device"
  ES3000GM_STATE_DIR=$ES3000GM_STATE_DIR $ctl insert "$device"

Ctrl-C stops the daemon and the bus and removes $work.
EOF
status=0
wait "$daemon_pid" || status=$?
daemon_pid=""
echo "qiv-corvane ended (exit status $status)" >&2
exit "$status"
