// browser-shell: --eval "T.finished()"
// Mistakes a page author makes are named at the call, on the page's
// console.warn, while every answer stays as documented: an option given as
// a number (ignored), a word the engine does not know (ignored, or a later
// failure of getValue), setPublicKey with one argument (installs nothing).

//#include lib/velard_checks.js

var warnings = [];
console.warn = function (text) { warnings.push(String(text)); };
// warnedBy runs fn and returns the warnings it gave (at once, in the call).
function warnedBy(fn) {
  warnings = [];
  fn();
  var given = warnings;
  warnings = [];
  return given;
}
function expectWarning(given, parts, what) {
  T.eq(given.length, 1, what + ": one warning, got " + JSON.stringify(given));
  parts.forEach(function (part) {
    T.ok(given[0].indexOf(part) >= 0, what + ": the warning names " + part + ": " + given[0]);
  });
}

var RSA_KEY = {
  type: "rsa-modulus-hex",
  value: "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167AD3F9F5D26BDA3507" +
         "6BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F6C342EBE12035B7D558D2EAB3447D15D" +
         "CBB6D456352E8EEBE5642673CC03BDA960D72FEDFFC5169F8CA46FD7120F7F9BA0D53B500659EE65",
};

T.step(function () {
  // [options, the parts the warning names]
  var cases = [
    [{ "max-length": 3 }, ["QnVelard.initinput", "\"max-length\"", "a number, not a string", "\"20\"", "\"3\""]],
    [{ "min-length": true }, ["\"min-length\"", "a boolean", "\"6\""]],
    [{ "algorithm": "rsa_pkcs1" }, ["\"algorithm\"", "\"rsa_pkcs1\"", "rsa-pkcs1, rsa-keyou", "sm2_with_sm2"]],
    [{ "plaintext-convert-type": "anti-replay-colon2" }, ["\"plaintext-convert-type\"", "anti-replay-colon,", "207"]],
    [{ "cipher-format-type": "hex" }, ["\"cipher-format-type\"", "layer1_raw_hex", "208"]],
    [{ "anti-replay-type": "nonce" }, ["\"anti-replay-type\"", "random-colon-timestamp"]],
    [{ "degree-rule": "rule_9" }, ["\"degree-rule\"", "rule_6", "rule_3"]],
  ];
  cases.forEach(function (c) {
    var input;
    var given = warnedBy(function () { input = QnVelard.initinput("warn", c[0]); });
    expectWarning(given, c[1], JSON.stringify(c[0]));
    T.eq(typeof input.getLength, "function", JSON.stringify(c[0]) + " still makes the input");
  });
  // The number is still ignored: max-length stays 20, so a fourth key counts.
  var input = QnVelard.initinput("warn", { "max-length": 3 });
  var kbd = input.getSoftKeyboard().retval.kbdid;
  for (var i = 0; i < 4; ++i) press(input, kbd, "lower", KEYS.symbol(i));
  T.eq(input.getLength(), 4, "a max-length given as a number is ignored");
  // Sound calls warn of nothing; letter case does not matter.
  T.eq(warnedBy(function () {
    QnVelard.initinput("warn", { "algorithm": "RSA-PKCS1", "max-length": "16", "plaintext-convert-type": "anti-replay-colon",
                                 "anti-replay-type": "random", "cipher-format-type": "layer1_raw_hex",
                                 "degree-rule": "rule_2", "account": "", "salt": null, "min-length": undefined });
  }).length, 0, "a sound initinput warns of nothing");
  input.uninst();
});

T.step(function () {
  var input = QnVelard.initinput("warn-methods", { "algorithm": "rsa-pkcs1" });
  expectWarning(warnedBy(function () { T.eq(input.setAlgorithm("sm3"), undefined, "setAlgorithm answers nothing"); }),
                ["input.setAlgorithm", "\"sm3\"", "rsa-pkcs1"], "setAlgorithm of an unknown name");
  expectWarning(warnedBy(function () { input.setAlgorithm(42); }),
                ["input.setAlgorithm", "a number, not a string", "\"42\""], "setAlgorithm of a number");
  expectWarning(warnedBy(function () { input.setSalt({}); }), ["input.setSalt", "an object"], "setSalt of an object");
  T.eq(warnedBy(function () { input.setAlgorithm("sm2"); input.setSalt("pepper"); }).length, 0,
       "sound setters warn of nothing");

  var answer = "unset";
  expectWarning(warnedBy(function () { answer = input.setPublicKey(RSA_KEY); }),
                ["setPublicKey", "two", "given 1", "null"], "setPublicKey with one argument");
  T.eq(answer, undefined, "setPublicKey with one argument still answers undefined");
  expectWarning(warnedBy(function () { input.setPublicKey(RSA_KEY, null, null); }), ["given 3"],
                "setPublicKey with three arguments");
  T.eq(warnedBy(function () {
    T.result(input.setPublicKey(RSA_KEY, null), "true", "", "", "setPublicKey with two arguments");
  }).length, 0, "setPublicKey with two arguments warns of nothing");
  input.uninst();
});

T.run("velard_warnings");
