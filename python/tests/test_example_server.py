"""examples/server_login.py as a page uses it: a factor and the key from
/login/start, the engine's cipher text posted to /login; a factor serves
one attempt only, an expired one none; the client learns only "login
refused"; the log never holds the password, the factor or the text."""

import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pytest

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "server_login.py")
PASSWORD = "c0rrect-Horse"


def run_example(*args, **kw):
    return subprocess.run([sys.executable, EXAMPLE, *args], check=True,
                          stdout=subprocess.PIPE, **kw).stdout


@pytest.fixture(scope="module")
def server(keys, tmp_path_factory):
    d = tmp_path_factory.mktemp("example")
    line = run_example("hash-password", input=(PASSWORD + "\n").encode()).decode().strip()
    (d / "accounts.json").write_text(json.dumps({"alice": line}))
    old, new = keys["rsa1"], keys["rsa2"]
    for name, pair in (("old", old), ("new", new)):
        (d / (name + ".modulus")).write_text(pair.page_key()["value"] + "\n")
    log = open(d / "server.log", "w+")
    process = subprocess.Popen(
        [sys.executable, EXAMPLE, "serve", "--port", "0", "--accounts", str(d / "accounts.json"),
         "--factor-lifetime", "2",
         "--key", "new", new.path, str(d / "new.modulus"),
         "--key", "old", old.path, str(d / "old.modulus")],
        stdout=subprocess.PIPE, stderr=log, text=True)
    first = process.stdout.readline()
    assert first.startswith("listening on "), first
    yield {"url": first.split()[-1], "log": log}
    process.terminate()
    process.wait(timeout=10)
    log.close()


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return json.loads(r.read())


def post(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def page_login(server, sealer, password, user="alice", factor=None):
    """What a page does: start, encrypt with the given factor and key."""
    start = get(server["url"] + "/login/start")
    options = dict(start["options"], **{"anti-replay-factor": factor or start["factor"]})
    cipher = sealer.seal(options, password, start["key"])
    return start, {"user": user, "factor": start["factor"], "cipher_text": cipher}


def test_login_once_and_only_once(server, sealer):
    start, body = page_login(server, sealer, PASSWORD)
    assert start["key_id"] == "new"
    assert post(server["url"] + "/login", body) == (200, {"ok": True})
    # The same request again: the factor is spent.
    assert post(server["url"] + "/login", body) == (401, {"ok": False, "error": "login refused"})


@pytest.mark.parametrize("case", ["wrong password", "unknown user", "other factor inside",
                                  "changed text", "expired factor"])
def test_refusals_look_alike(server, sealer, case):
    if case == "wrong password":
        _, body = page_login(server, sealer, "not-the-password")
    elif case == "unknown user":
        _, body = page_login(server, sealer, PASSWORD, user="mallory")
    elif case == "other factor inside":
        _, body = page_login(server, sealer, PASSWORD, factor="0123456789abcdef")
    elif case == "changed text":
        _, body = page_login(server, sealer, PASSWORD)
        text = body["cipher_text"]
        body["cipher_text"] = text[:10] + ("0" if text[10] != "0" else "1") + text[11:]
    else:
        _, body = page_login(server, sealer, PASSWORD)
        time.sleep(2.2)
    assert post(server["url"] + "/login", body) == (401, {"ok": False, "error": "login refused"})


def test_malformed_requests(server):
    assert post(server["url"] + "/login", {"user": "alice"})[0] == 400
    assert post(server["url"] + "/login", {"user": 1, "factor": "x", "cipher_text": "y"})[0] == 400


def test_log_holds_no_secret(server, sealer):
    _, body = page_login(server, sealer, PASSWORD)
    assert post(server["url"] + "/login", body)[0] == 200
    # The server writes its line once it has answered: read until it is there.
    deadline = time.monotonic() + 10
    while True:
        server["log"].seek(0)
        text = server["log"].read()
        if "login ok: user 'alice'" in text or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert "login ok: user 'alice'" in text
    for secret in (PASSWORD, body["factor"], body["cipher_text"][:32]):
        assert secret not in text
