"""velard_server opens what the engine sealed: every algorithm with every
cipher format it writes, every plaintext layout, both RSA public key forms,
plain and encrypted private keys; and refuses with the right code what it
cannot open."""

import hashlib
import threading

import pytest

import velard_server as vs
from conftest import openssl

FACTOR = "k3J9xQ-1735500000"
PASSWORD = "Tr0ub4dor&3"

# Every algorithm with every cipher format the engine writes for it.
FORMS = [
    ("rsa-pkcs1", "layer1_raw_hex"),
    ("rsa-pkcs1", "layer1_raw_base64"),
    ("rsa-keyou", "layer1_raw_hex"),
    ("rsa-keyou", "layer1_raw_base64"),
    ("sm2", "layer1_raw_hex"),
    ("sm2", "layer1_raw_base64"),
    ("sm2", "layer1_der_hex"),
    ("sm2", "layer1_der_base64"),
    ("rsa-rc4", "layer1_raw_hex"),
    ("rsa-rc4", "layer1_der_base64"),
    ("rsa-pkcs1_with_rsa-rc4", "layer1_raw_hex"),
    ("rsa-pkcs1_with_rsa-rc4", "layer1_raw_base64"),
    ("rsa-keyou_with_rsa-rc4", "layer1_raw_hex"),
    ("rsa-keyou_with_rsa-rc4", "layer1_raw_base64"),
    ("sm2_with_rsa-rc4", "layer1_raw_hex"),
    ("sm2_with_rsa-rc4", "layer1_raw_base64"),
    ("sm2_with_rsa-rc4", "layer1_der_hex"),
    ("sm2_with_rsa-rc4", "layer1_der_base64"),
    ("sm2_with_sm2", "layer1_raw_hex"),
    ("sm2_with_sm2", "layer1_raw_base64"),
    ("sm2_with_sm2", "layer1_der_hex"),
    ("sm2_with_sm2", "layer1_der_base64"),
]

ONE_LAYER = ("rsa-pkcs1", "rsa-keyou", "sm2")
TWO_LAYER = ("rsa-pkcs1_with_rsa-rc4", "rsa-keyou_with_rsa-rc4",
             "sm2_with_rsa-rc4", "sm2_with_sm2")


def layers(algorithm):
    """The key names of the layers: first, second (None for one layer)."""
    first = "sm2a" if algorithm.startswith("sm2") else "rsa1"
    if algorithm in TWO_LAYER:
        return first, "sm2b" if algorithm.endswith("sm2") else "rsa2"
    return first, None


@pytest.fixture(scope="session")
def ring(keys):
    """A keyring with every test key under its own name as key id."""
    r = vs.Keyring()
    for name, pair in keys.items():
        r.add_pem(pair.pem, name)
    return r


def seal_and_open(keys, ring, sealer, options, password=PASSWORD, rsa_form=None, **open_kw):
    """Seals password under options with the engine, opens it again."""
    first, second = layers(options["algorithm"])
    cipher = sealer.seal(options, password, keys[first].page_key(rsa_form),
                         keys[second].page_key(rsa_form) if second else None)
    request = {k: v for k, v in options.items() if k != "anti-replay-factor"}
    request["key"] = first
    if second:
        request["key2"] = second
    return ring.open(cipher, request, **open_kw)


def default_layout(algorithm):
    if algorithm == "rsa-rc4":
        return "none"
    return "anti-replay-colon" if algorithm in ONE_LAYER else "length-header-2"


@pytest.mark.parametrize("algorithm,cipher_format", FORMS,
                         ids=["%s/%s" % f for f in FORMS])
def test_every_form_opens(keys, ring, sealer, algorithm, cipher_format):
    options = {
        "algorithm": algorithm,
        "cipher-format-type": cipher_format,
        "plaintext-convert-type": default_layout(algorithm),
        "anti-replay-type": "random",
        "anti-replay-factor": FACTOR,
    }
    with seal_and_open(keys, ring, sealer, options) as opened:
        assert opened.password == PASSWORD.encode()
        assert opened.factor == FACTOR
        if algorithm == "rsa-rc4":
            # rule_3 rates this password strong.
            assert opened.degree == "S"
        elif algorithm in TWO_LAYER:
            # The letter of the layer-1 plaintext as text ("11Tr0ub4dor&3").
            assert opened.degree in ("E", "W", "M", "H", "S")
        assert opened.fields["password"] == PASSWORD.encode()


def digest(name, text):
    return hashlib.new(name, text.encode()).hexdigest()


# (layout, algorithm, password, account, the fields that must be there)
LAYOUTS = [
    ("anti-replay", "rsa-keyou", PASSWORD, None, {"password": PASSWORD}),
    ("anti-replay-colon", "sm2", "a:b:c", None, {"password": "a:b:c"}),
    ("anti-replay-degree-colon", "rsa-pkcs1", PASSWORD, None,
     {"password": PASSWORD, "degree": "S"}),
    ("anti-replay-colon-md5", "rsa-pkcs1", "abc", None, {"digest": digest("md5", "abc")}),
    ("anti-replay-colon-sha1", "sm2", "abc", None, {"digest": digest("sha1", "abc")}),
    # SM3("abc"), GB/T 32905-2016 appendix A.1
    ("anti-replay-colon-sm3", "rsa-keyou", "abc", None,
     {"digest": "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"}),
    ("none", "sm2_with_sm2", PASSWORD, None, {"password": PASSWORD}),
    ("x9.8", "rsa-keyou_with_rsa-rc4", "123456", None, {"pin": "123456"}),
    ("x9.8-pan", "sm2_with_rsa-rc4", "1234", "4000001234567899", {"pin": "1234"}),
    ("8x-right-0x00", "sm2_with_sm2", "123456789", None, {"password": "123456789"}),
    ("length-header-1", "rsa-pkcs1_with_rsa-rc4", PASSWORD, None, {"password": PASSWORD}),
    ("length-header-2", "sm2_with_rsa-rc4", PASSWORD, None, {"password": PASSWORD}),
    ("length-header-2-hex", "rsa-keyou_with_rsa-rc4", PASSWORD, None, {"password": PASSWORD}),
    ("length-header-2-fill-type1", "sm2_with_sm2", PASSWORD, None, {"password": PASSWORD}),
    ("length-header-3", "rsa-pkcs1_with_rsa-rc4", PASSWORD, None, {"password": PASSWORD}),
    ("length-header-4", "sm2_with_sm2", PASSWORD, None,
     {"password": PASSWORD, "header": "100001020304"}),
    ("length-header-5", "sm2_with_rsa-rc4", PASSWORD, None, {"password": PASSWORD}),
]


@pytest.mark.parametrize("layout,algorithm,password,account,expected", LAYOUTS,
                         ids=[row[0] for row in LAYOUTS])
def test_every_layout_opens(keys, ring, sealer, layout, algorithm, password, account,
                            expected):
    options = {
        "algorithm": algorithm,
        "plaintext-convert-type": layout,
        "anti-replay-type": "random",
        "anti-replay-factor": FACTOR,
    }
    if account:
        options["account"] = account
    with seal_and_open(keys, ring, sealer, options, password) as opened:
        assert opened.layout == layout
        fields = opened.fields
        for name, value in expected.items():
            assert name in fields, "no field %s in %s" % (name, sorted(fields))
            if name == "digest":
                assert fields[name].decode().lower() == value
            else:
                assert fields[name] == value.encode(), name
        assert opened.factor == FACTOR
        if "pin" in expected:
            assert opened.password == expected["pin"].encode()


@pytest.mark.parametrize("anti_replay_type,factor", [
    ("timestamp", "1735500000123"),
    ("random-colon-timestamp", "k3J9xQ:1735500000123"),
])
def test_time_factors_come_back(keys, ring, sealer, anti_replay_type, factor):
    # The engine adds 1000 per whole second since the factor was set: a
    # sealed text opened at once carries the factor itself or one a few
    # seconds later.
    options = {"algorithm": "rsa-pkcs1", "plaintext-convert-type": "anti-replay-colon",
               "anti-replay-type": anti_replay_type, "anti-replay-factor": factor}
    with seal_and_open(keys, ring, sealer, options) as opened:
        prefix, _, number = factor.rpartition(":")
        got_prefix, _, got_number = opened.factor.rpartition(":")
        assert got_prefix == prefix
        assert 0 <= int(got_number) - int(number) <= 5000
        assert opened.password == PASSWORD.encode()


def test_rsa_der_public_key_form(keys, ring, sealer):
    # A page given the PKCS#1 RSAPublicKey (DER in hex) encrypts to the same
    # private key as one given the modulus.
    options = {"algorithm": "rsa-pkcs1_with_rsa-rc4", "plaintext-convert-type": "none",
               "anti-replay-type": "random", "anti-replay-factor": FACTOR}
    with seal_and_open(keys, ring, sealer, options, rsa_form="rsa-der-hex") as opened:
        assert opened.password == PASSWORD.encode()


def test_password_of_any_printable_byte(keys, ring, sealer):
    password = "~!@#$%^&*()_+`-={}|[]\\:\";'<>?,./ \u00e9"
    options = {"algorithm": "sm2", "cipher-format-type": "layer1_der_base64",
               "plaintext-convert-type": "anti-replay-colon", "anti-replay-type": "random",
               "anti-replay-factor": FACTOR}
    # The engine_seal helper types the UTF-8 bytes one by one.
    with seal_and_open(keys, ring, sealer, options, password) as opened:
        assert opened.password == password.encode()


# ---- private keys ------------------------------------------------------------------


def key_forms(keys, tmp_path):
    """(name, pem, passphrase, key pair) for every private key form."""
    rsa, sm2 = keys["rsa1"], keys["sm2a"]
    pkcs1 = openssl("rsa", "-in", rsa.path, "-traditional")
    sec1 = openssl("ec", "-in", sm2.path)
    rsa_enc = openssl("pkey", "-in", rsa.path, "-aes-256-cbc", "-passout", "pass:s3cret pass")
    sm2_enc = openssl("pkey", "-in", sm2.path, "-aes-256-cbc", "-passout", "pass:s3cret pass")
    return [
        ("rsa-pkcs8", rsa.pem, None, rsa),
        ("rsa-pkcs1", pkcs1, None, rsa),
        ("rsa-pkcs8-encrypted", rsa_enc, "s3cret pass", rsa),
        ("rsa-pkcs8-encrypted-bytes-pass", rsa_enc, b"s3cret pass", rsa),
        ("sm2-pkcs8", sm2.pem, None, sm2),
        ("sm2-sec1", sec1, None, sm2),
        ("sm2-pkcs8-encrypted", sm2_enc, "s3cret pass", sm2),
    ]


def test_every_private_key_form(keys, sealer, tmp_path):
    for name, pem, passphrase, pair in key_forms(keys, tmp_path):
        ring = vs.Keyring()
        ring.add_pem(pem, "k", passphrase)
        algorithm = "rsa-pkcs1" if pair.kind == "rsa" else "sm2"
        options = {"algorithm": algorithm, "plaintext-convert-type": "anti-replay-colon",
                   "anti-replay-type": "random"}
        cipher = sealer.seal(dict(options, **{"anti-replay-factor": FACTOR}), PASSWORD,
                             pair.page_key())
        with ring.open(cipher, dict(options, key="k")) as opened:
            assert opened.password == PASSWORD.encode(), name


def test_refused_keys(keys):
    rsa_enc = openssl("pkey", "-in", keys["rsa1"].path, "-aes-256-cbc",
                      "-passout", "pass:right")
    p256 = openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
    public = openssl("pkey", "-in", keys["rsa1"].path, "-pubout")
    rows = [
        ("not PEM", b"hello", None, vs.ERR_BAD_PEM),
        ("truncated", keys["rsa1"].pem[:200], None, vs.ERR_BAD_PEM),
        ("public key", public, None, vs.ERR_BAD_PEM),
        ("wrong passphrase", rsa_enc, "wrong", vs.ERR_BAD_PEM),
        ("encrypted, no passphrase", rsa_enc, None, vs.ERR_BAD_PEM),
        ("P-256 key", p256, None, vs.ERR_BAD_PEM),
    ]
    for name, pem, passphrase, code in rows:
        ring = vs.Keyring()
        with pytest.raises(vs.KeyringError) as caught:
            ring.add_pem(pem, "k", passphrase)
        assert caught.value.code == code, name
        assert str(caught.value) == vs.strerror(code), name
    ring = vs.Keyring()
    ring.add_pem(keys["rsa1"].pem, "k")
    with pytest.raises(vs.KeyringError) as caught:
        ring.add_pem(keys["rsa2"].pem, "k")
    assert caught.value.code == vs.ERR_DUPLICATE_KEY_ID
    with pytest.raises(ValueError):
        ring.add_pem(keys["rsa2"].pem, "k2", "pass\0word")
    with pytest.raises(TypeError):
        ring.add_pem(keys["rsa2"].pem, "k2", 42)


# ---- refusals ----------------------------------------------------------------------


def raw_rsa_encrypt(pair, block):
    """block under pair's public key with no padding, so that the private
    operation gives block back as it is."""
    n = int(pair.page_key()["value"], 16)
    return pow(int.from_bytes(block, "big"), 65537, n).to_bytes(len(block), "big")


def padding_defects(pair):
    """PKCS#1 v1.5 blocks broken in each way the padding can be."""
    size = 128  # rsa1 is 1024 bits
    message = (FACTOR + ":" + PASSWORD).encode()
    filler = b"\x5a" * (size - 3 - len(message))
    return [
        ("first byte not 00", b"\x01\x02" + filler + b"\x00" + message),
        ("block type 01", b"\x00\x01" + filler + b"\x00" + message),
        ("no zero after the filler", b"\x00\x02" + filler + b"\x5a" + message),
        ("filler of 7 bytes", b"\x00\x02" + b"\x5a" * 7 + b"\x00" + b"x" * (size - 10)),
    ]


# With implicit rejection a bad padding gives a pseudo-random message, not
# an error; "anti-replay" (two length fields that must add up) is the layout
# such a message does not fit, where "anti-replay-colon" takes any message
# with a colon in it. The refusals below use it for the same reason.
STRICT = {"algorithm": "rsa-pkcs1", "plaintext-convert-type": "anti-replay",
          "anti-replay-type": "random"}


def test_every_padding_defect_reads_the_same(keys, ring):
    options = dict(STRICT, key="rsa1")
    texts = set()
    for name, block in padding_defects(keys["rsa1"]):
        cipher = raw_rsa_encrypt(keys["rsa1"], block).hex().upper()
        with pytest.raises(vs.OpenError) as caught:
            ring.open(cipher, options)
        assert caught.value.code == vs.ERR_CANNOT_OPEN, name
        assert caught.value.detail is None, name
        texts.add(str(caught.value))
    assert texts == {vs.strerror(vs.ERR_CANNOT_OPEN)}


def test_diagnose_names_the_check_for_the_operator(keys, ring):
    options = dict(STRICT, key="rsa1")
    _, block = padding_defects(keys["rsa1"])[1]
    with pytest.raises(vs.OpenError) as caught:
        ring.open(raw_rsa_encrypt(keys["rsa1"], block).hex(), options, diagnose=True)
    assert caught.value.code == vs.ERR_CANNOT_OPEN
    assert caught.value.detail


def flip(cipher_hex, position):
    digits = list(cipher_hex)
    digits[position] = "0" if digits[position] != "0" else "1"
    return "".join(digits)


def test_refusals(keys, ring, sealer):
    base = dict(STRICT)
    cipher = sealer.seal(dict(base, **{"anti-replay-factor": FACTOR}), PASSWORD,
                         keys["rsa1"].page_key())
    two = {"algorithm": "sm2_with_sm2", "plaintext-convert-type": "none",
           "anti-replay-type": "random"}
    cipher2 = sealer.seal(dict(two, **{"anti-replay-factor": FACTOR}), PASSWORD,
                          keys["sm2a"].page_key(), keys["sm2b"].page_key())
    rows = [
        ("wrong key", cipher, dict(base, key="rsa3"), vs.ERR_CANNOT_OPEN),
        ("key of another size", cipher, dict(base, key="rsa2"), vs.ERR_MALFORMED),
        ("changed byte", flip(cipher, 40), dict(base, key="rsa1"), vs.ERR_CANNOT_OPEN),
        ("unknown key id", cipher, dict(base, key="nope"), vs.ERR_UNKNOWN_KEY_ID),
        ("no key", cipher, dict(base), vs.ERR_BAD_OPTIONS),
        ("SM2 key for RSA", cipher, dict(base, key="sm2a"), vs.ERR_KEY_KIND),
        ("not hexadecimal", "XYZ" + cipher[3:], dict(base, key="rsa1"), vs.ERR_MALFORMED),
        ("empty text", "", dict(base, key="rsa1"), vs.ERR_MALFORMED),
        ("odd digit count", cipher[:-1], dict(base, key="rsa1"), vs.ERR_MALFORMED),
        ("unknown algorithm", cipher, dict(base, key="rsa1", algorithm="rsa-oaep"),
         vs.ERR_UNKNOWN_OPTION),
        ("unknown layout", cipher, dict(base, key="rsa1", **{"plaintext-convert-type": "x"}),
         vs.ERR_UNKNOWN_OPTION),
        ("two-layer layout for one layer", cipher,
         dict(base, key="rsa1", **{"plaintext-convert-type": "length-header-2"}),
         vs.ERR_OPTIONS_MISMATCH),
        ("DER format for RSA", cipher,
         dict(base, key="rsa1", **{"cipher-format-type": "layer1_der_hex"}),
         vs.ERR_OPTIONS_MISMATCH),
        ("second layer without key2", cipher2, dict(two, key="sm2a"), vs.ERR_BAD_OPTIONS),
        ("swapped layer keys", cipher2, dict(two, key="sm2b", key2="sm2a"),
         vs.ERR_CANNOT_OPEN),
        ("x9.8-pan without account", cipher2,
         dict(two, key="sm2a", key2="sm2b", **{"plaintext-convert-type": "x9.8-pan"}),
         vs.ERR_OPTIONS_MISMATCH),
    ]
    for name, text, options, code in rows:
        with pytest.raises(vs.OpenError) as caught:
            ring.open(text, options)
        assert caught.value.code == code, "%s: %s" % (name, caught.value)
        assert str(caught.value) == vs.strerror(code), name
        assert isinstance(caught.value, vs.Error)


def test_options_must_be_texts(ring):
    with pytest.raises(TypeError):
        ring.open("00", {"algorithm": "rsa-pkcs1", "min-length": 4})
    with pytest.raises(TypeError):
        ring.open(b"00", {1: "x"})
    with pytest.raises(TypeError):
        ring.open(12, {"algorithm": "rsa-pkcs1"})


# ---- the object --------------------------------------------------------------------


def test_opened_after_wipe_and_repr(keys, ring, sealer):
    options = {"algorithm": "rsa-rc4", "anti-replay-type": "random",
               "anti-replay-factor": FACTOR}
    opened = seal_and_open(keys, ring, sealer, options)
    # The repr goes into logs: names only, never a value.
    assert PASSWORD not in repr(opened) and FACTOR not in repr(opened)
    assert "password" in repr(opened)
    assert opened.get("password") == PASSWORD.encode()
    assert opened.get("no-such-field") is None
    opened.wipe()
    with pytest.raises(ValueError):
        opened.password
    opened.wipe()  # twice is harmless
    assert "wiped" in repr(opened)


def test_threads_share_one_keyring(keys, sealer):
    # Opens on many threads while keys are added on another: the module
    # keeps add_pem from running under an open.
    ring = vs.Keyring()
    ring.add_pem(keys["sm2a"].pem, "sm2a")
    options = {"algorithm": "sm2", "plaintext-convert-type": "anti-replay-colon",
               "anti-replay-type": "random"}
    texts = [sealer.seal(dict(options, **{"anti-replay-factor": "f%d" % i}), PASSWORD,
                         keys["sm2a"].page_key()) for i in range(8)]
    failures = []

    def opener(i):
        try:
            for _ in range(25):
                with ring.open(texts[i], dict(options, key="sm2a")) as opened:
                    if opened.factor != "f%d" % i:
                        failures.append(opened.factor)
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    threads = [threading.Thread(target=opener, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for i in range(20):
        ring.add_pem(keys["rsa1"].pem, "extra%d" % i)
    for t in threads:
        t.join()
    assert failures == []


def test_version_and_codes():
    major, minor, patch = vs.version().split(".")
    assert all(part.isdigit() for part in (major, minor, patch))
    assert vs.strerror(vs.ERR_CANNOT_OPEN)
    assert "\n" not in vs.strerror(vs.ERR_CANNOT_OPEN)
    assert vs.strerror(9999)
