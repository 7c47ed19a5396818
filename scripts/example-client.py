#!/usr/bin/python3
"""A client of qiv-corvane: opens a session, verifies a PIN by challenge and
response, and closes the session, all from this one process (a session
belongs to the process that opened it).

VerifyPIN takes no PIN: it takes the lower-case hex SM3 digest of the 8
bytes that Session.Open returned followed by the PIN's characters.

Uses Debian's D-Bus bindings (python3-dbus) and SM3 from hashlib (OpenSSL),
or from `openssl dgst -sm3` where hashlib has none.

Exit status: 0 PIN verified, 1 PIN refused or an error reply, 2 bad usage.
"""
import argparse
import hashlib
import os
import subprocess
import sys

import dbus

SERVICE = "org.zantor.Corvane1"
MODULE_PATH = "/org/zantor/Corvane1"
MODULE_INTERFACE = "org.zantor.Corvane1"
SESSION_PATH = "/org/zantor/Corvane1/Session"
SESSION_INTERFACE = "org.zantor.Corvane1.Session"

STATES = {
    0: "self-test running",
    1: "error or no usable token",
    2: "token not initialised",
    3: "working",
}
# Error replies carry the number as errno and as the decimal message.
ERRORS = {
    1: "token operation failed",
    3: "no such session",
    4: "module status below 2 (self-test running, or no usable token)",
    8: "module status below 3 (token not initialised, self-test running, or no usable token)",
    9: "caller or role refused",
    4097: "bad parameters",
    4101: "out of memory",
}
PIN_REFUSED = 0x2000


def sm3_hex(data):
    """Lower-case hex SM3 digest of `data`."""
    if "sm3" in hashlib.algorithms_available:
        return hashlib.new("sm3", data).hexdigest()
    digest = subprocess.run(["openssl", "dgst", "-sm3", "-r"], input=data, capture_output=True, check=True)
    return digest.stdout.split()[0].decode("ascii")


def error_code(error):
    """The daemon's number from an error reply, or None."""
    try:
        return int(error.get_dbus_message())
    except (TypeError, ValueError):
        return None


def describe(error):
    code = error_code(error)
    if code is None:
        return "%s: %s" % (error.get_dbus_name(), error.get_dbus_message())
    return "error %d (%s)" % (code, ERRORS.get(code, "a token or self-test code"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default=os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"),
                        help="bus address (default: $DBUS_SYSTEM_BUS_ADDRESS, else the system bus)")
    parser.add_argument("--pin", default="13571357",
                        help="the PIN to verify (default: the user PIN scripts/run-daemon.sh provisions)")
    parser.add_argument("--pin-type", type=int, choices=(0, 1), default=1,
                        help="0 administrator PIN, 1 user PIN (default)")
    args = parser.parse_args()

    try:
        bus = dbus.bus.BusConnection(args.address) if args.address else dbus.SystemBus()
        module = dbus.Interface(bus.get_object(SERVICE, MODULE_PATH, introspect=False), MODULE_INTERFACE)
        session = dbus.Interface(bus.get_object(SERVICE, SESSION_PATH, introspect=False), SESSION_INTERFACE)
        state = int(module.GetState())
    except dbus.exceptions.DBusException as error:
        print("qiv-corvane does not answer: %s" % describe(error), file=sys.stderr)
        return 1
    print("GetState: %d (%s)" % (state, STATES.get(state, "unknown")))
    try:
        sid, token = session.Open(byte_arrays=True)
    except dbus.exceptions.DBusException as error:
        print("Open failed: %s" % describe(error), file=sys.stderr)
        return 1
    sid = int(sid)
    token = bytes(token)
    print("Open: session %d, token %s" % (sid, token.hex()))

    verified = False
    try:
        digest = sm3_hex(token + args.pin.encode("utf-8"))
        retries, result = session.VerifyPIN(dbus.UInt32(sid), dbus.UInt32(args.pin_type), digest)
        verified = int(result) == 0
        outcome = "verified" if verified else "refused" if int(result) == PIN_REFUSED else "unexpected result"
        print("VerifyPIN: result 0x%x (%s), %d retries left" % (int(result), outcome, int(retries)))
    except dbus.exceptions.DBusException as error:
        print("VerifyPIN failed: %s" % describe(error), file=sys.stderr)
    finally:
        try:
            session.Close(dbus.UInt32(sid))
            print("Close: session %d closed" % sid)
        except dbus.exceptions.DBusException as error:
            print("Close failed: %s" % describe(error), file=sys.stderr)
            verified = False
    return 0 if verified else 1


if __name__ == "__main__":
    sys.exit(main())
