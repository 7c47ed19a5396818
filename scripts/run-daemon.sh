#!/usr/bin/env bash
# Runs qiv-corvane (from build/) on a private D-Bus bus that uses the
# daemon's deployed policy, against a software token created and inserted
# in a temporary state directory. Prints how to call it with busctl, stays
# in the foreground until Ctrl-C, then stops everything and cleans up.
#
# Audit records go through a preloaded stand-in for libaudit into
# <temp dir>/audit.log (the kernel audit log needs root and a host kernel).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}

daemon=$build/src/service/qiv-corvane
ctl=$(find "$build/softtoken" -maxdepth 2 -type f -name es3000gm-ctl -perm -u+x 2>/dev/null | head -n1 || true)
shim=$build/tests/bus/libcorvane_audit_shim.so
provision=$build/tests/bus/corvane_provision_token
for need in "$daemon" "$ctl" "$provision"; do
  if [ ! -x "$need" ]; then
    echo "missing $need: run scripts/build.sh first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qiv-corvane-run.XXXXXX")
bus_pid=""
daemon_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null || true; wait "$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; wait "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  echo "stopped; removed $work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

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
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 3>"$work/bus.address" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
if [ ! -s "$work/bus.address" ]; then
  echo "the private bus did not start" >&2
  exit 1
fi
address="unix:path=$work/bus.sock"

# The token: created and provisioned (PIN files, keys, marker), then
# taken out; it is inserted once the daemon runs, which then tests it.
export ES3000GM_STATE_DIR=$work/token
mkdir -p "$ES3000GM_STATE_DIR"
"$ctl" create "ES3000GM VCR 1" >/dev/null
"$ctl" insert "ES3000GM VCR 1" >/dev/null
pins=$("$provision")
"$ctl" remove "ES3000GM VCR 1" >/dev/null

preload=()
if [ -f "$shim" ]; then
  preload=(env LD_PRELOAD="$shim" CORVANE_AUDIT_CAPTURE_FILE="$work/audit.log")
fi
DBUS_SYSTEM_BUS_ADDRESS=$address "${preload[@]}" "$daemon" &
daemon_pid=$!
sleep 0.5
"$ctl" insert "ES3000GM VCR 1" >/dev/null

cat <<EOF

qiv-corvane is running (pid $daemon_pid) on a private bus:
  bus address:      $address
  token state dir:  $ES3000GM_STATE_DIR
  audit records:    $work/audit.log

Call it, for example:
  busctl --address=$address call org.zantor.Corvane1 /org/zantor/Corvane1 org.zantor.Corvane1 GetState
  busctl --address=$address call org.zantor.Corvane1 /org/zantor/Corvane1 org.zantor.Corvane1 ListDevice
  busctl --address=$address call org.zantor.Corvane1 /org/zantor/Corvane1/Session org.zantor.Corvane1.Session Open
  busctl --address=$address introspect org.zantor.Corvane1 /org/zantor/Corvane1

The token is provisioned ($pins); GetState answers 3 once its
self-test has passed. VerifyPIN takes the lower-case hex SM3 of the 8 bytes
Open returned followed by the PIN. Pull the token out and put it back:
  ES3000GM_STATE_DIR=$ES3000GM_STATE_DIR $ctl remove "ES3000GM VCR 1"
  ES3000GM_STATE_DIR=$ES3000GM_STATE_DIR $ctl insert "ES3000GM VCR 1"

Ctrl-C stops the daemon and the bus and removes $work.
EOF
wait "$daemon_pid"
