// browser-shell: --eval "T.finished()"
// The longest texts a page may hand the engine: 4096 bytes (UTF-8) for a
// pattern, 65536 for any other text. One byte more is refused with an
// exception that names the text and the limit, and nothing changes; a text
// far beyond the limit is refused at once.

//#include lib/velard_checks.js

var PATTERN = 4096, TEXT = 65536;
var MODULUS =
  "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167AD3F9F5D26BDA3507" +
  "6BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F6C342EBE12035B7D558D2EAB3447D15D" +
  "CBB6D456352E8EEBE5642673CC03BDA960D72FEDFFC5169F8CA46FD7120F7F9BA0D53B500659EE65";
var RSA_KEY = { type: "rsa-modulus-hex", value: MODULUS };

// A pattern of n bytes that accepts every printable password.
function pattern(n) { return "[:print:]+" + new Array(n - 10 + 1).join("?"); }
function text(n) { return new Array(n + 1).join("x"); }

T.step(function () {
  // [option, limit, a text of that many bytes]
  var cases = [
    ["accept-regexp", PATTERN, pattern],
    ["dictionary-filter", PATTERN, text],
    ["account", TEXT, text],
    ["salt", TEXT, text],
    ["anti-replay-factor", TEXT, text],
  ];
  cases.forEach(function (c) {
    var option = c[0], limit = c[1], make = c[2];
    var at = {}; at[option] = make(limit);
    T.eq(typeof QnVelard.initinput("limits", at).getLength, "function", option + " of " + limit + " bytes");
    var over = {}; over[option] = make(limit + 1);
    T.throws(function () { QnVelard.initinput("limits-over", over); },
             "initinput: option \"" + option + "\" is too long: at most " + limit + " bytes",
             option + " of " + (limit + 1) + " bytes");
  });
  // Bytes, not characters: 2049 two-byte characters are 4098 bytes.
  T.throws(function () { QnVelard.initinput("limits-over", { "accept-regexp": new Array(2050).join("\u00e9") }); },
           "initinput: option \"accept-regexp\" is too long: at most 4096 bytes", "UTF-8 bytes count");
  // Far beyond: refused before the engine compiles anything.
  var started = Date.now();
  T.throws(function () { QnVelard.initinput("limits-over", { "accept-regexp": pattern(16 << 20) }); },
           "initinput: option \"accept-regexp\" is too long: at most 4096 bytes", "16 MiB pattern");
  T.ok(Date.now() - started < 2000, "a 16 MiB pattern is refused at once");
  // A refused call made no input.
  T.throws(function () { QnVelard.initinput("x", {}).getDegree.call({ id: "limits-over" }); },
           "Invalid argument", "the refused initinput made no input");
  T.eq(QnVelard.initinput("limits", {}).getLength(), 0, "limits is an input");
  T.throws(function () { QnVelard.initinput(text(TEXT + 1), {}); },
           "initinput: the id is too long: at most 65536 bytes", "an over-long id");
  T.eq(typeof QnVelard.initinput(text(TEXT), {}).uninst, "function", "an id of 65536 bytes");
});

T.step(function () {
  var input = QnVelard.initinput("limits-keys", {
    "algorithm": "rsa-pkcs1", "plaintext-convert-type": "anti-replay-colon", "anti-replay-type": "random",
    "min-length": "0" });
  T.result(input.setPublicKey(RSA_KEY, null), "true", "", "", "a key");
  [["setSalt", "salt"], ["setAccount", "account"], ["setAntiReplayFactor", "anti-replay-factor"],
   ["setAlgorithm", "algorithm"]].forEach(function (m) {
    T.eq(input[m[0]](text(TEXT)), undefined, m[0] + " of 65536 bytes");
    T.throws(function () { input[m[0]](text(TEXT + 1)); },
             "\"" + m[1] + "\" is too long: at most 65536 bytes", m[0] + " of 65537 bytes");
  });
  input.setAlgorithm("rsa-pkcs1");
  T.throws(function () { input.setPublicKey({ type: "rsa-modulus-hex", value: text(TEXT + 1) }, null); },
           "setPublicKey: the layer-1 key's value is too long: at most 65536 bytes", "an over-long key");
  T.throws(function () { input.setPublicKey(RSA_KEY, { type: text(TEXT + 1), value: "" }); },
           "setPublicKey: the layer-2 key's type is too long: at most 65536 bytes", "an over-long type");
  // The refusals changed nothing: the key of the first call encrypts.
  var kbd = input.getSoftKeyboard().retval.kbdid;
  T.result(press(input, kbd, "lower", KEYS.symbol(0)), "true", "", "", "a key press");
  input.setAntiReplayFactor("1234");
  var r = input.getValue();
  T.eq(r.errorcode, "", "the earlier key stays");
  T.eq(r.retval.length, 256, "and encrypts");
  // A receiver whose id is over-long names no input.
  T.eq(input.getLength.call({ id: text(TEXT + 1) }), 0, "an over-long receiver id");
  input.uninst();
});

T.run("velard_limits");
