#!/usr/bin/python3
"""server_login.py: the server half of a login with the secure password
input, in the Python standard library and velard_server (a sketch to copy
from, not a production server: no TLS here, put it behind one).

  GET  /login/start   -> {"factor": F, "key_id": ID, "key": {type, value},
                          "options": {...the page's initinput options...}}
      A fresh one-time factor (128 random bits) and the public key the page
      hands to setPublicKey. The factor is kept for --factor-lifetime
      seconds, with the key id it was issued for.
  POST /login         <- {"user": NAME, "factor": F, "cipher_text": getValue's retval}
                      -> 200 {"ok": true} or 401 {"ok": false, "error": "login refused"}
      The factor is taken out of the table first, so it serves one attempt
      whatever the outcome; an expired or unknown factor is refused before
      any private-key work. The cipher text is opened with the key the
      factor was issued for, the factor inside it must equal the one
      posted, and the password is checked against the account's scrypt
      hash. The client learns nothing but "login refused".

Run:
  python3 examples/server_login.py hash-password < password.txt   # a line for --accounts
  python3 examples/server_login.py serve --key rsa-2026 rsa-2026.pem rsa-2026.modulus \\
      --accounts accounts.json [--port 8080]

--key ID PEM PUBLIC (repeatable): the private key in PEM (VELARD_KEY_PASSPHRASE
in the environment unlocks an encrypted one), and the page's form of its
public half (for RSA the modulus in hexadecimal; docs/server.md shows how to
make both). The first --key is given to new pages; each factor remembers the
key id it was issued with, so the others go on opening what pages made
before the current key was put first (this example keeps its factors in
memory: a server whose factors live in a shared store keeps the old key
until the last of them has expired). accounts.json maps user names to the
lines hash-password prints.

Logged: the time, the user name, the outcome and, for the operator only, the
reason of a refusal. Never logged: the password, the cipher text, the factor
or the request body.
"""

import argparse
import hashlib
import hmac
import http.server
import json
import logging
import os
import secrets
import sys
import threading
import time

import velard_server

# The options the pages get, and the server opens with; "key" is added per
# request. They must be the ones the page passes to initinput.
PAGE_OPTIONS = {
    "algorithm": "rsa-pkcs1",
    "plaintext-convert-type": "anti-replay-colon",
    "cipher-format-type": "layer1_raw_hex",
    "anti-replay-type": "random",
}

SCRYPT = {"n": 2**14, "r": 8, "p": 1, "dklen": 32}
MAX_BODY = 64 * 1024

log = logging.getLogger("server_login")


def hash_password(password: bytes) -> str:
    salt = secrets.token_bytes(16)
    digest = hashlib.scrypt(password, salt=salt, **SCRYPT)
    return "scrypt$%s$%s" % (salt.hex(), digest.hex())


def password_matches(password: bytes, stored: str) -> bool:
    try:
        scheme, salt, digest = stored.split("$")
    except ValueError:
        return False
    if scheme != "scrypt":
        return False
    computed = hashlib.scrypt(password, salt=bytes.fromhex(salt), **SCRYPT)
    return hmac.compare_digest(computed, bytes.fromhex(digest))


# Checked against for unknown users.
DUMMY_HASH = hash_password(secrets.token_bytes(16))


class Factors:
    """The one-time factors issued and not used yet: factor -> (expiry, key id)."""

    def __init__(self, lifetime):
        self.lifetime = lifetime
        self.lock = threading.Lock()
        self.issued = {}

    def issue(self, key_id):
        factor = secrets.token_hex(16)
        now = time.monotonic()
        with self.lock:
            # Forget the expired ones, so the table cannot grow without end.
            for f in [f for f, (expiry, _) in self.issued.items() if expiry < now]:
                del self.issued[f]
            self.issued[factor] = (now + self.lifetime, key_id)
        return factor

    def take(self, factor):
        """The key id the factor was issued for, once; None when it is
        unknown, used or expired."""
        with self.lock:
            entry = self.issued.pop(factor, None)
        if entry is None or entry[0] < time.monotonic():
            return None
        return entry[1]


class LoginServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, keyring, page_keys, current_key, accounts, factors):
        super().__init__(address, LoginHandler)
        self.keyring = keyring
        self.page_keys = page_keys  # key id -> {type, value}
        self.current_key = current_key
        self.accounts = accounts
        self.factors = factors


class LoginHandler(http.server.BaseHTTPRequestHandler):
    server_version = "server_login"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        # The base class logs request lines; ours carry nothing secret, but
        # the outcome lines below say what matters.
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path != "/login/start":
            return self.answer(404, {"error": "not found"})
        key_id = self.server.current_key
        factor = self.server.factors.issue(key_id)
        self.answer(200, {"factor": factor, "key_id": key_id,
                          "key": self.server.page_keys[key_id], "options": PAGE_OPTIONS})

    def do_POST(self):
        if self.path != "/login":
            return self.answer(404, {"error": "not found"})
        try:
            length = int(self.headers.get("Content-Length", "0"))
            if not 0 < length <= MAX_BODY:
                raise ValueError("body size")
            body = json.loads(self.rfile.read(length))
            user, factor, cipher = body["user"], body["factor"], body["cipher_text"]
            if not all(isinstance(v, str) for v in (user, factor, cipher)):
                raise ValueError("field types")
        except (ValueError, KeyError, TypeError):
            log.info("refused: malformed request")
            return self.answer(400, {"ok": False, "error": "malformed request"})
        ok, reason = self.check(user, factor, cipher)
        if ok:
            log.info("login ok: user %r", user)
            return self.answer(200, {"ok": True})
        log.info("login refused: user %r: %s", user, reason)
        return self.answer(401, {"ok": False, "error": "login refused"})

    def check(self, user, factor, cipher):
        """(True, None) or (False, the reason, for the log only)."""
        # Single use first: whatever happens next, this factor is spent.
        key_id = self.server.factors.take(factor)
        if key_id is None:
            return False, "unknown, used or expired factor"
        options = dict(PAGE_OPTIONS, key=key_id)
        try:
            opened = self.server.keyring.open(cipher, options)
        except velard_server.OpenError as e:
            return False, "cipher text: %s" % e
        with opened:
            # The factor that travelled inside the cipher text is the proof
            # that this text was made for this attempt.
            # (A changed RSA text may open to pseudo-random fields rather
            # than fail: implicit rejection. This check is what refuses it.)
            inside = (opened.factor or "").encode("utf-8", "surrogateescape")
            if not hmac.compare_digest(inside, factor.encode()):
                return False, "the factor inside does not match"
            stored = self.server.accounts.get(user)
            password = opened.password
            if stored is None or password is None:
                # Spend the time of a real check, so that whether a user
                # name exists does not show.
                password_matches(password or b"", DUMMY_HASH)
                return False, "no such user"
            if not password_matches(password, stored):
                return False, "wrong password"
        return True, None


def serve(args):
    keyring = velard_server.Keyring()
    passphrase = os.environ.get("VELARD_KEY_PASSPHRASE")
    page_keys = {}
    for key_id, pem_path, public_path in args.key:
        with open(pem_path, "rb") as f:
            pem = f.read()
        # Only an encrypted PEM takes the passphrase.
        encrypted = b"ENCRYPTED" in pem
        keyring.add_pem(pem, key_id, passphrase if encrypted else None)
        with open(public_path) as f:
            page_keys[key_id] = {"type": args.key_type, "value": f.read().strip()}
    with open(args.accounts) as f:
        accounts = json.load(f)
    server = LoginServer((args.host, args.port), keyring, page_keys, args.key[0][0],
                         accounts, Factors(args.factor_lifetime))
    host, port = server.server_address[:2]
    print("listening on http://%s:%d" % (host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("hash-password", help="read a password on standard input, print its hash")
    s = sub.add_parser("serve", help="serve the login")
    s.add_argument("--key", nargs=3, action="append", required=True,
                   metavar=("ID", "PEM", "PUBLIC"))
    s.add_argument("--key-type", default="rsa-modulus-hex",
                   help="the page's key form of the PUBLIC files (default rsa-modulus-hex)")
    s.add_argument("--accounts", required=True)
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--port", type=int, default=8080)
    s.add_argument("--factor-lifetime", type=float, default=120.0,
                   help="seconds a factor stays usable (default 120)")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(name)s: %(message)s")
    if args.command == "hash-password":
        password = sys.stdin.buffer.readline().rstrip(b"\r\n")
        print(hash_password(password))
    else:
        serve(args)


if __name__ == "__main__":
    main()
