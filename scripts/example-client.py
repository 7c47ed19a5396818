#!/usr/bin/python3
"""A client of qiv-corvane: each command opens a session, verifies a PIN by
challenge and response, does its task and closes the session, all from this
one process (a session belongs to the process that opened it).

Commands:
  verify-pin  (the default) verify the PIN and nothing more
  sign        sign a message with the session's container key
              (SM2SignData over the SM2 digest of the message) and verify
              the signature with SM2Verify and with `openssl dgst`
  encrypt     have the token make an SM4-CBC session key wrapped under an
              SM2 key of this client (GenerateAndExportSessionKey), encrypt
              a message with it and decrypt it again in the token, and check
              the ciphertext with `openssl enc` under the unwrapped key
  tlcp        open a TLCP channel to a server (TLCP.Create, user PIN
              only), write a line into the channel's pipe and read the echo

VerifyPIN takes no PIN: it takes the lower-case hex SM3 digest of the 8
bytes that Session.Open returned followed by the PIN's characters.

Uses Debian's D-Bus bindings (python3-dbus), SM3 from hashlib (OpenSSL) or
from `openssl dgst -sm3` where hashlib has none, and the `openssl` command
for the client's own SM2 and SM4 work.

Exit status: 0 the command did its task, 1 a PIN refused, an error reply or
a check that failed, 2 bad usage.
"""
import argparse
import base64
import contextlib
import hashlib
import os
import select
import subprocess
import sys
import tempfile

import dbus

SERVICE = "org.zantor.Corvane1"
MODULE_PATH = "/org/zantor/Corvane1"
MODULE_INTERFACE = "org.zantor.Corvane1"
SESSION_PATH = "/org/zantor/Corvane1/Session"
SESSION_INTERFACE = "org.zantor.Corvane1.Session"
CRYPTO_PATH = "/org/zantor/Corvane1/Cryptographic"
CRYPTO_INTERFACE = "org.zantor.Corvane1.Cryptographic"
TLCP_PATH = "/org/zantor/Corvane1/TLCP"
TLCP_INTERFACE = "org.zantor.Corvane1.TLCP"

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
    4101: "out of memory, or the session holds 128 handles already",
}
PIN_REFUSED = 0x2000

SGD_SM4_CBC = 0x00000402
PADDING_PKCS5 = 1
# The signer identity of SM2 signatures when none is agreed (GM/T 0009).
SM2_DEFAULT_ID = b"1234567812345678"
# SM2 curve parameters a, b, Gx, Gy (GM/T 0003.5), for the signer value Z.
SM2_CURVE = bytes.fromhex(
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0")


class Failure(Exception):
    """A step that did not succeed; its text has been printed."""


def sm3(data):
    """SM3 digest of `data`."""
    if "sm3" in hashlib.algorithms_available:
        return hashlib.new("sm3", data).digest()
    digest = subprocess.run(["openssl", "dgst", "-sm3", "-binary"], input=data, capture_output=True, check=True)
    return digest.stdout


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


def call(proxy, member, signature, *args):
    """Calls `member` with the arguments sent in `signature` (python-dbus
    guesses 32-bit signed integers otherwise, which no member takes). Byte
    arrays come back as bytes. An error reply prints and raises Failure."""
    try:
        return getattr(proxy, member)(*args, signature=signature, byte_arrays=True)
    except dbus.exceptions.DBusException as error:
        print("%s failed: %s" % (member, describe(error)), file=sys.stderr)
        raise Failure() from error


def openssl(args, data=None):
    """Runs the openssl command; its standard output, or Failure."""
    run = subprocess.run(["openssl"] + args, input=data, capture_output=True)
    if run.returncode != 0:
        print("openssl %s failed: %s" % (args[0], run.stderr.decode(errors="replace").strip()), file=sys.stderr)
        raise Failure()
    return run.stdout


def field64(value):
    """A coordinate, r or s right-aligned in the 64-byte field of the token records."""
    return bytes(64 - len(value)) + value


def der_length(n):
    return bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


def der_integer(value):
    value = value.lstrip(b"\0") or b"\0"
    return der(0x02, b"\0" + value if value[0] & 0x80 else value)


class Daemon:
    """Proxies of the daemon's objects on one bus connection."""

    def __init__(self, address):
        bus = dbus.bus.BusConnection(address) if address else dbus.SystemBus()

        def proxy(path, interface):
            return dbus.Interface(bus.get_object(SERVICE, path, introspect=False), interface)

        self.module = proxy(MODULE_PATH, MODULE_INTERFACE)
        self.session = proxy(SESSION_PATH, SESSION_INTERFACE)
        self.crypto = proxy(CRYPTO_PATH, CRYPTO_INTERFACE)
        self.tlcp = proxy(TLCP_PATH, TLCP_INTERFACE)


def verify_pin(daemon, sid, token, pin, pin_type):
    """VerifyPIN by challenge and response; True when verified."""
    digest = sm3(token + pin.encode("utf-8")).hex()
    retries, result = call(daemon.session, "VerifyPIN", "uus", sid, pin_type, digest)
    outcome = "verified" if result == 0 else "refused" if result == PIN_REFUSED else "unexpected result"
    print("VerifyPIN: result 0x%x (%s), %d retries left" % (result, outcome, retries))
    return result == 0


@contextlib.contextmanager
def session(daemon):
    """An open session: yields (session id, token); closes it at the end.
    A failed Close raises Failure after the body."""
    sid, token = call(daemon.session, "Open", "")
    sid = int(sid)
    print("Open: session %d, token %s" % (sid, bytes(token).hex()))
    try:
        yield sid, bytes(token)
    finally:
        call(daemon.session, "Close", "u", sid)
        print("Close: session %d closed" % sid)


def command_verify_pin(daemon, sid, args):
    return 0


def session_public_key(daemon, sid):
    """The container's signing public key: its PEM text and its point (x, y)."""
    text, length = call(daemon.crypto, "ExportPublicKey", "ub", sid, True)
    pem = bytes(text[:length]).decode("ascii")
    body = "".join(line for line in pem.splitlines() if not line.startswith("-----"))
    point = base64.b64decode(body)[-64:]  # the uncompressed point 04 || x || y ends the DER
    print("ExportPublicKey: signing key, %d characters of PEM" % length)
    return pem, point[:32], point[32:]


def command_sign(daemon, sid, args):
    message = args.message.encode("utf-8")
    pem, x, y = session_public_key(daemon, sid)
    # The SM2 digest of the message for this signer: SM3(Z || message).
    z = sm3(len(SM2_DEFAULT_ID * 8).to_bytes(2, "big") + SM2_DEFAULT_ID + SM2_CURVE + x + y)
    digest = sm3(z + message)
    # The token signs the digest as given.
    r, s = call(daemon.crypto, "SM2SignData", "uayu", sid, digest, len(digest))
    r, s = bytes(r)[-32:], bytes(s)[-32:]
    print("SM2SignData: r %s, s %s" % (r.hex(), s.hex()))
    # SM2Verify checks with the container's own key; the key argument is
    # carried but not used.
    call(daemon.crypto, "SM2Verify", "u(uayay)ayu(ayay)", sid, (256, field64(x), field64(y)), digest, len(digest),
         (field64(r), field64(s)))
    print("SM2Verify: signature valid")
    # The same signature is a plain SM2 signature of the message.
    with tempfile.TemporaryDirectory() as work:
        files = {"key.pem": pem.encode("ascii"), "message": message, "signature.der": der(0x30, der_integer(r) +
                                                                                          der_integer(s))}
        for name, content in files.items():
            with open(os.path.join(work, name), "wb") as out:
                out.write(content)
        openssl(["dgst", "-sm3", "-verify", os.path.join(work, "key.pem"), "-sigopt",
                 "distid:" + SM2_DEFAULT_ID.decode(), "-signature", os.path.join(work, "signature.der"),
                 os.path.join(work, "message")])
    print("openssl dgst -sm3 -verify: signature of the message valid")
    return 0


def client_key(work):
    """An SM2 key pair of this client: the path of its private key and its point (x, y)."""
    path = os.path.join(work, "client-key.pem")
    openssl(["genpkey", "-algorithm", "SM2", "-out", path])
    point = openssl(["pkey", "-in", path, "-pubout", "-outform", "DER"])[-64:]
    return path, point[:32], point[32:]


def unwrap(key_path, wrapped):
    """The session key from its cipher form, decrypted with the client's private key."""
    x, y, hash_, length, cipher = wrapped
    ciphertext = der(0x30, der_integer(bytes(x)[-32:]) + der_integer(bytes(y)[-32:]) + der(0x04, bytes(hash_)) +
                     der(0x04, bytes(cipher)[:length]))
    return openssl(["pkeyutl", "-decrypt", "-inkey", key_path], ciphertext)


def run_cipher(daemon, sid, handle, direction, params, data):
    """EncryptInit/Update/Final or DecryptInit/Update/Final over `data`."""
    call(daemon.crypto, direction + "Init", "ut(ayuuu)", sid, handle, params)
    part, length = call(daemon.crypto, direction + "Update", "utayu", sid, handle, data, len(data))
    out = bytes(part)[:length]
    part, length = call(daemon.crypto, direction + "Final", "ut", sid, handle)
    return out + bytes(part)[:length]


def command_encrypt(daemon, sid, args):
    plaintext = args.message.encode("utf-8")
    with tempfile.TemporaryDirectory() as work:
        key_path, x, y = client_key(work)
        wrapped, handle = call(daemon.crypto, "GenerateAndExportSessionKey", "uu(uayay)", sid, SGD_SM4_CBC,
                               (256, field64(x), field64(y)))
        print("GenerateAndExportSessionKey: handle %d, key wrapped in %d bytes" % (handle, wrapped[3]))
        session_key = unwrap(key_path, wrapped)
    print("openssl pkeyutl -decrypt: session key of %d bytes unwrapped" % len(session_key))

    iv = os.urandom(16)
    params = (iv, len(iv), PADDING_PKCS5, 0)
    ciphertext = run_cipher(daemon, sid, handle, "Encrypt", params, plaintext)
    print("Encrypt: %d bytes of plaintext, %d bytes of ciphertext %s" % (len(plaintext), len(ciphertext),
                                                                           ciphertext.hex()))
    local = openssl(["enc", "-d", "-sm4-cbc", "-K", session_key.hex(), "-iv", iv.hex()], ciphertext)
    if local != plaintext:
        print("openssl enc -d -sm4-cbc: the ciphertext does not decrypt to the plaintext", file=sys.stderr)
        return 1
    print("openssl enc -d -sm4-cbc: ciphertext decrypts to the plaintext")
    decrypted = run_cipher(daemon, sid, handle, "Decrypt", params, ciphertext)
    if decrypted != plaintext:
        print("Decrypt: %d bytes that differ from the plaintext" % len(decrypted), file=sys.stderr)
        return 1
    print("Decrypt: %d bytes, equal to the plaintext" % len(decrypted))
    return 0


def read_echo(fd, wanted, timeout):
    """Reads from the channel's pipe until `wanted` bytes of data have come.
    Each block that the server sent is followed by one 0x00 in the pipe."""
    data = b""
    while len(data) < wanted:
        if not select.select([fd], [], [], timeout)[0]:
            print("no echo within %g s (%d of %d bytes)" % (timeout, len(data), wanted), file=sys.stderr)
            raise Failure()
        chunk = os.read(fd, 4096)
        if not chunk:
            print("the channel's pipe ended (%d of %d bytes)" % (len(data), wanted), file=sys.stderr)
            raise Failure()
        data += chunk.replace(b"\0", b"")
    return data


def command_tlcp(daemon, sid, args):
    channel, send_pipe, recv_pipe = call(daemon.tlcp, "Create", "usu", sid, args.host, args.port)
    # sendPipe carries what the server sends (the client reads it);
    # recvPipe what the client writes for the server.
    print("TLCP.Create: channel %d, read %s, write %s" % (channel, send_pipe, recv_pipe))
    status = 1
    try:
        # The daemon holds its ends of both pipes already: the reading end
        # of recvPipe and the writing end of sendPipe.
        with contextlib.ExitStack() as pipes:
            writer = os.open(str(recv_pipe), os.O_WRONLY | os.O_CLOEXEC)
            pipes.callback(os.close, writer)
            reader = os.open(str(send_pipe), os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
            pipes.callback(os.close, reader)
            line = (args.line + "\n").encode("utf-8")
            os.write(writer, line)
            print("sent: %s" % args.line)
            echo = read_echo(reader, len(line), args.timeout)
            print("echo: %s" % echo.decode("utf-8", errors="replace").rstrip("\n"))
            status = 0 if echo == line else 1
    except OSError as error:
        print("the channel's pipes failed: %s" % error, file=sys.stderr)
    finally:
        call(daemon.tlcp, "Close", "uu", sid, channel)
        print("TLCP.Close: channel %d closed" % channel)
    return status


COMMANDS = {
    "verify-pin": command_verify_pin,
    "sign": command_sign,
    "encrypt": command_encrypt,
    "tlcp": command_tlcp,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n")[1], formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("command", nargs="?", choices=COMMANDS, default="verify-pin",
                        help="what to do (default: verify-pin)")
    parser.add_argument("--address", default=os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"),
                        help="bus address (default: $DBUS_SYSTEM_BUS_ADDRESS, else the system bus)")
    parser.add_argument("--pin", default="13571357",
                        help="the PIN to verify (default: the user PIN scripts/run-daemon.sh provisions)")
    parser.add_argument("--pin-type", type=int, choices=(0, 1), default=1,
                        help="0 administrator PIN, 1 user PIN (default; tlcp needs it)")
    parser.add_argument("--message", default="a message from the example client",
                        help="sign, encrypt: the message")
    parser.add_argument("--host", default="127.0.0.1", help="tlcp: the server's host (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=443, help="tlcp: the server's port (default 443)")
    parser.add_argument("--line", default="hello through TLCP", help="tlcp: the line to send")
    parser.add_argument("--timeout", type=float, default=20, help="tlcp: seconds to wait for the echo")
    args = parser.parse_args()

    try:
        daemon = Daemon(args.address)
        state = int(daemon.module.GetState())
    except dbus.exceptions.DBusException as error:
        print("qiv-corvane does not answer: %s" % describe(error), file=sys.stderr)
        return 1
    print("GetState: %d (%s)" % (state, STATES.get(state, "unknown")))
    status = 1
    try:
        with session(daemon) as (sid, token):
            try:
                if verify_pin(daemon, sid, token, args.pin, args.pin_type):
                    status = COMMANDS[args.command](daemon, sid, args)
            except Failure:
                status = 1
    except Failure:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
