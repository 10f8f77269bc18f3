"""Fixtures of the velard_server tests: key pairs made with openssl as an
operator makes them, their public halves in the page's key forms, and
cipher texts the engine made for given page options (engine_seal)."""

import json
import os
import subprocess

import pytest

OPENSSL = os.environ.get("OPENSSL", "openssl")


def openssl(*args, input=None):
    """Runs openssl; its standard output as bytes."""
    return subprocess.run([OPENSSL, *args], input=input, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


class KeyPair:
    """A private key file and the page's forms of its public half."""

    def __init__(self, directory, name, kind, bits=2048):
        self.kind = kind
        self.path = os.path.join(directory, name + ".pem")
        if kind == "rsa":
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:%d" % bits, "-out", self.path)
        else:
            openssl("genpkey", "-algorithm", "SM2", "-out", self.path)
        with open(self.path, "rb") as f:
            self.pem = f.read()

    def page_key(self, form=None):
        """The {type, value} description a page hands to setPublicKey."""
        if self.kind == "sm2":
            # The point from the SubjectPublicKeyInfo: its last 64 bytes
            # are X and Y (after the 04 that the page leaves out).
            point = openssl("pkey", "-in", self.path, "-pubout",
                            "-outform", "DER")[-64:].hex().upper()
            return {"type": "sm2-hex", "value": point[:64] + "," + point[64:]}
        if form == "rsa-der-hex":
            der = openssl("rsa", "-in", self.path, "-RSAPublicKey_out",
                          "-outform", "DER")
            return {"type": "rsa-der-hex", "value": der.hex().upper()}
        modulus = openssl("rsa", "-in", self.path, "-noout", "-modulus")
        return {"type": "rsa-modulus-hex",
                "value": modulus.decode().strip().split("=", 1)[1]}


@pytest.fixture(scope="session")
def keys(tmp_path_factory):
    """RSA and SM2 key pairs: rsa1 (1024 bits) and sm2a for the first
    layer, rsa2 (2048 bits) and sm2b for the second; rsa3, a wrong key of
    rsa1's size."""
    d = str(tmp_path_factory.mktemp("keys"))
    return {
        "rsa1": KeyPair(d, "rsa1", "rsa", 1024),
        "rsa2": KeyPair(d, "rsa2", "rsa", 2048),
        "sm2a": KeyPair(d, "sm2a", "sm2"),
        "sm2b": KeyPair(d, "sm2b", "sm2"),
        "rsa3": KeyPair(d, "rsa3", "rsa", 1024),
    }


class Sealer:
    """One engine_seal process for the whole session."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def seal(self, options, password, key1, key2=None):
        """The cipher text the engine makes; AssertionError when the
        engine refuses (its error number in the message)."""
        request = {"options": options, "key1": key1, "password": password}
        if key2 is not None:
            request["key2"] = key2
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        assert "cipher_text" in answer, "engine refused %r: %r" % (options, answer)
        return answer["cipher_text"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


@pytest.fixture(scope="session")
def sealer():
    program = os.environ.get("VELARD_ENGINE_SEAL")
    if not program:
        pytest.fail("VELARD_ENGINE_SEAL names no engine_seal program (run through ctest)")
    s = Sealer(program)
    yield s
    s.close()
