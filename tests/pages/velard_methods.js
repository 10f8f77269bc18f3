// browser-shell: --eval "T.finished()"
// The methods of a QnVelard input object: keys, setters, reads, their
// argument forms and their answers for an input without protector.

//#include lib/velard_checks.js

// A 1024-bit RSA modulus (public half only; generated with
// `openssl genrsa 1024` for this test).
var MODULUS =
  "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167AD3F9F5D26BDA3507" +
  "6BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F6C342EBE12035B7D558D2EAB3447D15D" +
  "CBB6D456352E8EEBE5642673CC03BDA960D72FEDFFC5169F8CA46FD7120F7F9BA0D53B500659EE65";
var RSA_KEY = { type: "rsa-modulus-hex", value: MODULUS };

// typeText presses the fixed row-0 keys for each character of text, which
// must be drawn from "!@#$%^&*()-+_=".
function typeText(input, kbd, text) {
  for (var i = 0; i < text.length; ++i) {
    var column = "!@#$%^&*()-+_=".indexOf(text.charAt(i));
    T.ok(column >= 0, "typeText: no fixed key for " + text.charAt(i));
    T.result(press(input, kbd, "lower", KEYS.symbol(column)), "true", "", "", "press");
  }
}

function newInput(id, options) {
  var input = QnVelard.initinput(id, options || {});
  var kbd = input.getSoftKeyboard().retval.kbdid;
  return { input: input, kbd: kbd };
}

T.step(function () {
  var input = QnVelard.initinput("keys", {});
  // Neither argument an object.
  T.result(input.setPublicKey(1, 2), "false", "E:1000", "Message", "two numbers");
  T.result(input.setPublicKey(null, "x"), "false", "E:1000", "Message", "null and a string");
  // Not handled with another argument count.
  T.eq(input.setPublicKey(RSA_KEY), undefined, "one argument");
  T.eq(input.setPublicKey(RSA_KEY, null, null), undefined, "three arguments");
  // Accepted keys.
  T.result(input.setPublicKey(RSA_KEY, null), "true", "", "", "valid layer 1");
  T.result(input.setPublicKey(null, RSA_KEY), "true", "", "", "valid layer 2");
  // Refused keys report the engine status in hexadecimal.
  T.result(input.setPublicKey({ type: "sm2-hex", value: "zz" }, null), "false", "E:1000",
           "0xb", "malformed sm2 key (ERROR_PACKAGE_INVALID 11)");
  T.result(input.setPublicKey({ type: "rsa-modulus-base64", value: "AAAA" }, null), "false",
           "E:1000", "0xa", "unsupported key form (ERROR_NO_IMPLEMENT 10)");
  T.result(input.setPublicKey({ type: "rsa-modulus-hex", value: "XYZ" }, null), "false",
           "E:1000", "0x65", "non-hex modulus (ERROR_PK_REGEXP_FAIL 101)");
  // Keys that could not encrypt are refused (the facade's unit test shows
  // that the installed key stays).
  var refusedKeys = [
    [{ type: 5, value: MODULUS }, "0x6b", "non-string type (ERROR_PK_UNKNOWN_TYPE 107)"],
    [{ type: "rsa-modulus", value: MODULUS }, "0x6b", "misspelled type name"],
    [{ typ: "rsa-modulus-hex", valeu: MODULUS }, "0x6b", "misspelled members"],
    [{ type: "rsa-modulus-hex", value: "" }, "0x6c", "empty modulus (ERROR_PK_BITS_TOO_FEW 108)"],
    [{ type: "rsa-modulus-hex", value: "FF" }, "0x6c", "modulus FF"],
    [{ type: "rsa-modulus-hex", value: MODULUS.substring(0, 127) }, "0x6c", "508-bit modulus"],
  ];
  refusedKeys.forEach(function (row) {
    T.result(input.setPublicKey(row[0], null), "false", "E:1000", row[1], row[2]);
  });
  input.uninst();
  // Without a protector nothing is installed, so the answer is a failure.
  T.result(input.setPublicKey(RSA_KEY, null), "false", "E:1000", "", "after uninst");
  T.result(input.setPublicKey(null, RSA_KEY), "false", "E:1000", "", "layer 2 after uninst");
});

T.step(function () {
  // The first refusal is reported when both are given: an invalid layer-1
  // key beside a valid layer-2 key says "false" (layer 2 is installed), and a
  // one-layer encryption fails for want of layer 1.
  var t = newInput("layers", { algorithm: "rsa-pkcs1", "plaintext-convert-type": "anti-replay",
                               "anti-replay-type": "random", "anti-replay-factor": "1234" });
  typeText(t.input, t.kbd, "!@#$%^");
  T.result(t.input.setPublicKey({ type: "rsa-modulus-hex", value: "XYZ" }, RSA_KEY), "false",
           "E:1000", "0x65", "invalid layer 1, valid layer 2");
  T.result(t.input.getValue(), "", "E:202", "error code:202",
           "layer 1 missing (ERROR_GV_PUBLICKEY_NOTREADY)");

  // The reverse reports the failure of layer 2 though layer 1 was taken.
  T.result(t.input.setPublicKey(RSA_KEY, { type: "sm2-hex", value: "zz" }), "false", "E:1000",
           "0xb", "valid layer 1, invalid layer 2");
  var value = t.input.getValue();
  T.eq(value.errorcode, "", "layer 1 installed: " + value.errormsg);
  T.ok(/^[0-9A-F]{256}$/.test(value.retval), "1024-bit cipher text in upper-case hex");
  T.ok(t.input.getValue().retval !== value.retval, "fresh padding on every read");

  // A rejected key keeps the installed one.
  T.result(t.input.setPublicKey({ type: "rsa-der-hex", value: "00" }, null), "false", "E:1000",
           "0x69", "malformed DER (ERROR_PK_DER_DECODE_FAIL 105)");
  T.eq(t.input.getValue().errorcode, "", "previous layer-1 key still in place");
  t.input.uninst();
});

T.step(function () {
  var t = newInput("setters", { algorithm: "rsa-pkcs1", "plaintext-convert-type": "anti-replay",
                                "anti-replay-type": "random" });
  t.input.setPublicKey(RSA_KEY, null);
  typeText(t.input, t.kbd, "!@#$%^");
  T.result(t.input.getValue(), "", "E:203", "error code:203",
           "no factor (ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY)");

  // setAntiReplayFactor takes exactly one argument; a non-string sets "".
  T.eq(t.input.setAntiReplayFactor(), undefined, "no argument");
  T.eq(t.input.setAntiReplayFactor("1", "2"), undefined, "two arguments");
  T.eq(t.input.getValue().errorcode, "E:203", "wrong counts set nothing");
  T.eq(t.input.setAntiReplayFactor("5678"), undefined, "no value");
  T.eq(t.input.getValue().errorcode, "", "factor set");
  t.input.setAntiReplayFactor(5678);
  T.eq(t.input.getValue().errorcode, "E:203", "a number sets the empty factor");
  t.input.setAntiReplayFactor("5678");

  // setAlgorithm needs at least one argument; extra ones are ignored.
  T.eq(t.input.setAlgorithm(), undefined, "setAlgorithm without argument");
  T.eq(t.input.getValue().errorcode, "", "algorithm unchanged");
  T.eq(t.input.setAlgorithm("sm2", "ignored"), undefined, "setAlgorithm with two");
  T.ok(/^E:2[0-9][0-9]$/.test(t.input.getValue().errorcode), "sm2 cannot use an RSA key");
  t.input.setAlgorithm("RSA-PKCS1");
  T.eq(t.input.getValue().errorcode, "", "algorithm names ignore letter case");
  t.input.setAlgorithm(42);
  T.eq(t.input.getValue().errorcode, "", "a number sets \"\", which is no algorithm");

  // setAccount and setSalt: count rule and values.
  T.eq(t.input.setAccount(), undefined, "setAccount without argument");
  T.eq(t.input.setSalt(), undefined, "setSalt without argument");
  T.eq(t.input.setAccount("6222020200112233", 1), undefined, "setAccount");
  T.eq(t.input.setSalt("pepper", 2), undefined, "setSalt");
  T.eq(t.input.getValue().errorcode, "", "account and salt do not disturb rsa-pkcs1");
  t.input.uninst();
});

T.step(function () {
  var t = newInput("reads", { "min-length": "4" });
  T.eq(t.input.verify(), -1, "verify: empty");
  var nothing = t.input.getMeasureValue();
  T.ok(/^[0-9A-F]{32}$/.test(nothing), "measure value: 32 upper-case hexadecimal digits: " + nothing);
  T.ok(nothing !== "D41D8CD98F00B204E9800998ECF8427E", "measure value of nothing is not its bare MD5");
  typeText(t.input, t.kbd, "!@");
  T.eq(t.input.verify(), -2, "verify: too short");
  // MD5("!@"), computed with: printf '!@' | md5sum. A page that could
  // compute the value itself could test guesses one character at a time.
  var typed = t.input.getMeasureValue();
  T.ok(/^[0-9A-F]{32}$/.test(typed) && typed !== nothing, "measure value of the password: " + typed);
  T.ok(typed !== "4EBCAE6550482E3F4065AD9DF472E5CB", "measure value is not the bare MD5");
  // Equal passwords of one origin give equal values; the salt plays no part.
  var twin = newInput("reads-twin", { "salt": "pepper" });
  typeText(twin.input, twin.kbd, "!");
  T.ok(twin.input.getMeasureValue() !== typed, "another password, another value");
  typeText(twin.input, twin.kbd, "@");
  T.eq(twin.input.getMeasureValue(), typed, "the same password, the same value");
  twin.input.uninst();
  t.kbd = t.input.getSoftKeyboard().retval.kbdid;  // uninst dropped the keyboard
  typeText(t.input, t.kbd, "#$");
  T.eq(t.input.verify(), 0, "verify: passes");
  T.eq(typeof t.input.getLength(), "number", "getLength is a number");
  T.eq(t.input.getLength(), 4, "getLength");
  T.ok(["weak", "medium", "high", "strong", "forbid"].indexOf(t.input.getDegree()) >= 0,
       "getDegree gives a strength word: " + t.input.getDegree());
  // Arguments are ignored by the reads.
  T.eq(t.input.getLength(1, 2, 3), 4, "getLength ignores arguments");

  // clear empties; setFocus and killFocus leave the characters alone.
  t.input.setFocus();
  t.input.killFocus();
  T.eq(t.input.getLength(), 4, "focus calls keep the characters");
  T.eq(t.input.clear(), undefined, "clear has no value");
  T.eq(t.input.getLength(), 0, "clear empties");
  T.eq(t.input.getDegree(), "empty", "cleared input rates empty");

  // The default algorithm rsa-rc4 with no key fails with an engine code.
  typeText(t.input, t.kbd, "!@#$%^");
  var r = t.input.getValue();
  T.eq(r.retval, "", "no key: no value");
  T.ok(/^E:[1-9][0-9]*$/.test(r.errorcode) && r.errorcode !== "E:0", "errorcode " + r.errorcode);
  T.eq(r.errormsg, "error code:" + r.errorcode.substring(2), "errormsg names the same code");
  t.input.uninst();
});

T.step(function () {
  // After uninst, and for inputs that never existed, every method reports
  // "nothing" in its own way.
  var input = QnVelard.initinput("gone", {});
  input.setPublicKey(RSA_KEY, null);
  input.uninst();
  T.eq(input.id, "gone", "the object stays");
  T.eq(input.getLength(), 0, "getLength");
  T.eq(input.verify(), 0, "verify");
  T.throws(function () { input.getDegree(); }, "Invalid argument", "getDegree");
  T.throws(function () { input.getMeasureValue(); }, "Invalid argument", "getMeasureValue");
  T.result(input.getValue(), "", "E:1000", "", "getValue");
  T.result(input.setPublicKey(RSA_KEY, null), "false", "E:1000", "",
           "setPublicKey installs nothing without an input");
  T.eq(input.setAlgorithm("sm2"), undefined, "setters do nothing");
  T.eq(input.clear(), undefined, "clear does nothing");
  T.eq(input.uninst(), undefined, "a second uninst is harmless");
  T.eq(input.getLength(), 0, "setters created nothing");

  // A method called on another receiver acts on that receiver's id.
  var real = QnVelard.initinput("real", {});
  var kbd = real.getSoftKeyboard().retval.kbdid;
  press(real, kbd, "lower", KEYS.symbol(0));
  T.eq(real.getLength.call({ id: "real" }), 1, "a plain object with the id");
  T.eq(real.getLength.call({ id: 7 }), 0, "a non-string id is the empty id");
  T.eq(real.getLength.call({}), 0, "no id is the empty id");
  var getLength = real.getLength;
  T.eq(getLength(), 0, "no receiver object");
  T.throws(function () { real.getDegree.call(null); }, "Invalid argument", "null receiver");
  real.uninst();
});

T.run("velard_methods");
