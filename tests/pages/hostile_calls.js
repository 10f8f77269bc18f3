// browser-shell: --timeout 110 --eval "hostileRound(1)" --eval "hostileRound(2)"
// A hostile page: thousands of calls of every script function and method
// with random argument counts, types and receivers, input methods borrowed
// onto other receivers, getters and callbacks that call back into the API.
// Every answer must have one of the documented forms; render-host must stay
// alive and keep answering. The PRNG is seeded, so a failure reproduces:
// hostileRound(round, seed) replays a round, and each FAIL line names the
// call number and the call.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}

// ---- seeded PRNG (mulberry32) ----
var rngState = 1;
function seed(s) { rngState = s >>> 0; }
function rand() {
  rngState = (rngState + 0x6D2B79F5) >>> 0;
  var t = rngState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
function below(n) { return Math.floor(rand() * n); }
function pick(list) { return list[below(list.length)]; }

// ---- the script surface and its documented answers ----
// Answer forms: "undef", "result" (ScriptResult of strings), "kbd"
// (ScriptResult whose retval is the keyboard object), "number", "string",
// "input" (an input object), "util" (the object of QnApp.initutil).
var FORWARD = ["Exit", "Minimize", "Fresh", "Update", "Continue", "MaxOrRestore", "RepairTool",
               "About", "Print", "ClearCacheBeforeExit", "ReloadIgnoreCache", "ClearAndExit",
               "PreOpenWindow", "DisableIME", "EnableIME", "UpdateExit", "AboutExit",
               "RepairExit", "RepairItem", "TipExit", "ExitPrtWd", "MaxPrtWd", "MinPrtWd",
               "DoPrint", "SetPrint", "beginDownld", "PreViewFile", "TopMost", "SetWebVersion",
               "ShowMainPage"];
var QNAPP = {GetVersion: "result", GetClientSN: "result", OpenIEUrl: "result",
             OpenUkeyMgr: "result", HMAC: "result", initutil: "util"};
FORWARD.forEach(function (name) { QNAPP[name] = "undef"; });
var QNMARQEL = ["getCertList", "selectCert", "getSignCertInfo", "getSignCert", "sign",
                "createX509ReqData", "importCertData"];
// Input methods: [answer when the argument count fits, count rule].
var INPUT_METHODS = {
  uninst: ["undef", "any"], setFocus: ["undef", "any"], killFocus: ["undef", "any"],
  setPublicKey: ["result", 2], setAntiReplayFactor: ["undef", 1],
  setAlgorithm: ["undef", "1+"], setAccount: ["undef", "1+"], setSalt: ["undef", "1+"],
  clear: ["undef", "any"], verify: ["number", "any"], getLength: ["number", "any"],
  getDegree: ["string", "any"], getValue: ["result", "any"],
  getMeasureValue: ["string", "any"], OnDegree: ["undef", "any"],
  getSoftKeyboard: ["kbd", "any"], setInputPosition: ["result", "any"]
};
var INPUT_METHOD_NAMES = Object.keys(INPUT_METHODS);
var UTIL_METHODS = ["setPublicKey", "setAntiReplayFactor", "getMFM"];
// Exception texts a call may throw, per function.
var THROWS = {initinput: ["Invalid argument type"], initutil: ["InValid argument type"],
              getDegree: ["Invalid argument"], getMeasureValue: ["Invalid argument"]};
// The refusal of a text over its length limit, and the functions that may
// give it.
var TOO_LONG = /^.* is too long: at most (4096|65536) bytes$/;
var TAKES_TEXTS = ["initinput", "setPublicKey", "setAntiReplayFactor", "setAlgorithm", "setAccount",
                   "setSalt"];
// The text a hostile getter or proxy trap throws; a read of such a value may
// end the call with it.
var PAGE_ERROR = "hostile page error";

// A short printable description of v, for FAIL lines.
function describe(v) {
  var text = describeValue(v, 0);
  return text.length > 300 ? text.slice(0, 300) + "..." : text;
}
function describeValue(v, depth) {
  if (v === undefined) return "undefined";
  if (typeof v === "string") {
    var s = v.length > 40 ? v.slice(0, 40) + "...(" + v.length + ")" : v;
    return JSON.stringify(s);
  }
  if (typeof v === "function") return "function";
  if (v === null || typeof v !== "object") return String(v);
  if (depth > 1) return "{...}";
  try {
    // Data properties only: describing must not run the page's getters.
    return "{" + Object.keys(v).slice(0, 6).map(function (k) {
      var d = Object.getOwnPropertyDescriptor(v, k);
      var shown = d && "value" in d ? describeValue(d.value, depth + 1) : "<getter>";
      return JSON.stringify(k.length > 20 ? k.slice(0, 20) : k) + ":" + shown;
    }).join(",") + "}";
  } catch (e) {
    return "{hostile}";
  }
}

function isInputObject(v) {
  if (v === null || typeof v !== "object" || typeof v.id !== "string") return false;
  return INPUT_METHOD_NAMES.every(function (m) { return typeof v[m] === "function"; });
}
function isUtilObject(v) {
  return v !== null && typeof v === "object" && typeof v.id === "string" &&
         UTIL_METHODS.every(function (m) { return typeof v[m] === "function"; });
}

// Returns "" when r is a ScriptResult of the documented shape, else why not.
function resultProblem(r, keyboard) {
  if (r === null || typeof r !== "object") return "not an object";
  if (Object.keys(r).join(",") !== "retval,errorcode,errormsg") return "keys " + Object.keys(r);
  if (typeof r.errorcode !== "string" || typeof r.errormsg !== "string") return "non-string error";
  if (r.errorcode !== "" && !/^E:-?[0-9]+$/.test(r.errorcode)) return "errorcode " + r.errorcode;
  if (keyboard) {
    var k = r.retval;
    if (k === null || typeof k !== "object" || typeof k.kbdid !== "number") return "keyboard retval";
    if ((k.lower !== undefined && typeof k.lower !== "string") ||
        (k.upper !== undefined && typeof k.upper !== "string")) return "keyboard pictures";
  } else if (typeof r.retval !== "string") {
    return "retval " + typeof r.retval;
  }
  return "";
}

// Returns "" when the answer fits the form, else why not.
function formProblem(form, value) {
  switch (form) {
    case "undef": return value === undefined ? "" : "expected undefined";
    case "result": return resultProblem(value, false);
    case "kbd": return resultProblem(value, true);
    case "number": return typeof value === "number" && value === Math.floor(value) ? "" : "expected an integer";
    case "string": return typeof value === "string" ? "" : "expected a string";
    case "input": return isInputObject(value) ? "" : "expected an input object";
    case "util": return isUtilObject(value) ? "" : "expected the initutil object";
  }
  return "unknown form " + form;
}

// ---- hostile values ----
var IDS = ["pw", "pin", "", "a\u0000b", "\u00e9\u4e2d", "\ud800", new Array(300).join("id"),
           "PW"];
var VOCABULARY = ["rsa-pkcs1", "rsa-keyou", "sm2", "rsa-rc4", "sm2_with_sm2",
                  "rsa-pkcs1_with_rsa-rc4", "RSA-PKCS1", "anti-replay-colon", "x9.8", "none",
                  "timestamp", "random", "random-colon-timestamp", "layer1_der_base64",
                  "layer1_raw_hex", "rule_1", "rule_7", "upper", "lower", "[:digit:]+",
                  "[[:alpha:]", "(a|", "0", "-1", "99999999999", " 85", "12abc",
                  // patterns and numbers meant to hurt the checks and the limits
                  "(((a*)*)*)*", "(a{999}){999}", "[[:digit:]]{0,1000}", "x{2,1}", "[z-a]",
                  "\\", "[[:foo:]]", "(?=a)", "(a)\\1", "2147483647", "2147483648",
                  "-2147483649", "1e9", "255", "rule_0", "rule_99"];
// The SM2 generator, a valid point; a 1024-bit modulus; malformed keys.
var SM2_POINT = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7," +
                "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
var RSA_MODULUS = "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167A" +
                  "D3F9F5D26BDA35076BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F" +
                  "6C342EBE12035B7D558D2EAB3447D15DCBB6D456352E8EEBE5642673CC03BDA960D72FED" +
                  "FFC5169F8CA46FD7120F7F9BA0D53B500659EE65";
var KEYS = [{type: "rsa-modulus-hex", value: RSA_MODULUS}, {type: "sm2-hex", value: SM2_POINT},
            {type: "rsa-der-hex", value: "3082"}, {type: "sm2-hex", value: SM2_POINT + ","},
            {type: "rsa-blob-base64", value: "BgIAAACkAABSU0Ex"}, {type: "rsa", value: ""},
            {type: "sm2-hex", value: "G" + SM2_POINT.slice(1)}, {type: 5, value: null}];
var OPTION_NAMES = ["anti-replay-type", "anti-replay-factor", "algorithm", "account", "salt",
                    "dictionary-filter", "accept-regexp", "required-content-type", "max-length",
                    "min-length", "degree-rule", "plaintext-convert-type", "cipher-format-type"];
var HUGE = new Array(1 << 15).join("\u00e9x\u0000\ud83d\ude00z0123456789abcdefghijklmnopq").slice(0, 1 << 20);
var CHARS = ["a", "z", "0", "9", ":", "<", "~", " ", "\u0000", "\u00e9", "\u00ff", "\u4e2d",
             "\ud83d\ude00", "\ud800", "\udfff", "\n", "\"", "\\", "%s", "%n"];

var inputs = {};     // id -> the last input object made for it
var pool = [];       // earlier answers, reused as arguments and receivers
var calls = 0;       // calls made so far in this round
var keyboards = 0;   // keyboard pictures asked for by random calls in this round
var sessions = 0;    // sessions run in this round
var depth = 0;       // nesting of calls made from getters and callbacks
var failures = 0;
var outcomes = {};   // form -> count, for the summary line

function randomString() {
  var n = below(4) === 0 ? below(200) : below(12);
  var s = "";
  for (var i = 0; i < n; ++i) s += pick(CHARS);
  return s;
}
function randomNumber() {
  return pick([0, 1, -1, 2147483647, -2147483648, 2147483648, 4294967296, 1e300, -1e300, NaN,
               Infinity, -Infinity, -0, 0.5, 85.9, below(1200), below(400), -below(100)]);
}

// An object whose reads run page code: a getter that calls the API, or
// throws, or a proxy whose every trap throws.
function hostileObject() {
  var id = pick(IDS);
  switch (below(4)) {
    case 0:
      return {get id() { reenter(); return id; }, get type() { reenter(); return "sm2-hex"; },
              get value() { reenter(); return SM2_POINT; }, get algorithm() { reenter(); return "sm2"; }};
    case 1:
      return {get id() { throw new Error(PAGE_ERROR); }, get type() { throw new Error(PAGE_ERROR); },
              get value() { throw new Error(PAGE_ERROR); }};
    case 2:
      return new Proxy({}, {
        get: function () { throw new Error(PAGE_ERROR); },
        has: function () { throw new Error(PAGE_ERROR); },
        ownKeys: function () { throw new Error(PAGE_ERROR); },
        getOwnPropertyDescriptor: function () { throw new Error(PAGE_ERROR); }
      });
    default:
      return {id: {toString: function () { reenter(); return id; }}, type: [1, 2], value: {}};
  }
}

function randomOptions() {
  var o = {};
  var n = below(6);
  for (var i = 0; i < n; ++i) {
    var value = below(3) === 0 ? randomValue(1) : pick(VOCABULARY);
    o[below(8) === 0 ? randomString() : pick(OPTION_NAMES)] = value;
  }
  return o;
}

// A callback for OnDegree: it may call the API again, never throws.
function randomCallback() {
  return function (e) {
    try {
      if (depth < 3 && e && e.event) reenter();
    } catch (x) {
      // Whatever the API threw here was checked by the call that threw it.
    }
  };
}

function randomValue(level) {
  level = level || 0;
  var choice = below(level > 0 ? 12 : 17);
  switch (choice) {
    case 0: return undefined;
    case 1: return null;
    case 2: return below(2) === 0;
    case 3: case 4: return randomNumber();
    case 5: case 6: return randomString();
    case 7: return pick(VOCABULARY);
    case 8: return pick(IDS);
    case 9: return pick(KEYS);
    case 10: return pool.length ? pick(pool) : {};
    case 11: return function () { return 1; };
    case 12: return randomOptions();
    case 13: return [randomValue(level + 1), randomValue(level + 1)];
    case 14: return below(40) === 0 ? HUGE : randomString();
    case 15: return hostileObject();
    default: return randomCallback();
  }
}

function randomArguments() {
  var n = pick([0, 0, 1, 1, 2, 2, 3, 4, 5, 9]);
  var args = [];
  for (var i = 0; i < n; ++i) args.push(randomValue());
  return args;
}

function randomReceiver() {
  switch (below(9)) {
    case 0: return undefined;
    case 1: return null;
    case 2: return randomValue();
    case 3: return {id: pick(IDS)};
    case 4: return hostileObject();
    case 5: return QnApp;
    default: return anyInput();
  }
}

function anyInput() {
  var id = pick(IDS);
  if (!inputs[id]) inputs[id] = QnVelard.initinput(id, randomOptions());
  return inputs[id];
}

// ---- one call, checked ----
function checked(label, name, form, call) {
  ++calls;
  var value, thrown = null;
  try {
    value = call();
  } catch (e) {
    thrown = e;
  }
  var problem = "";
  if (thrown !== null) {
    var message = thrown && thrown.message;
    var allowed = (THROWS[name] || []).concat([PAGE_ERROR]);
    // An over-long text is refused by the functions that hand texts on.
    var tooLong = TOO_LONG.test(message) && TAKES_TEXTS.indexOf(name) >= 0;
    // The engine's own recursion limit may stop a callback chain.
    if (!(thrown instanceof Error) || (allowed.indexOf(message) < 0 && !tooLong)) {
      if (!(thrown instanceof RangeError)) problem = "threw " + String(thrown);
    }
    outcomes.thrown = (outcomes.thrown || 0) + 1;
  } else {
    problem = form === "any" ? "" : formProblem(form, value);
    if (problem !== "" && form === "result" && value === undefined && name === "setPublicKey") {
      problem = "";  // wrong argument count: not handled
    }
    outcomes[form] = (outcomes[form] || 0) + 1;
    if (value !== undefined && value !== null && pool.length < 64) pool.push(value);
    else if (value !== undefined && value !== null) pool[below(pool.length)] = value;
  }
  if (problem !== "") {
    ++failures;
    if (failures <= 20) check("call " + calls + " " + label, false, problem + "; got " + describe(value));
  }
  return value;
}

// Answer of an input method for the given argument count.
function inputForm(name, count) {
  var rule = INPUT_METHODS[name][1];
  var fits = rule === "any" || (rule === "1+" ? count >= 1 : count === rule);
  return fits ? INPUT_METHODS[name][0] : "undef";
}

function callInputMethod() {
  var name = pick(INPUT_METHOD_NAMES);
  if (name === "getSoftKeyboard" && keyboards >= 6) name = "getLength";
  if (name === "getSoftKeyboard") ++keyboards;
  var owner = anyInput();
  var method = owner[name];
  var args = randomArguments();
  if (name === "setInputPosition" && below(2) === 0) {
    // A real keyboard id and a click inside the pictures, so keys get typed.
    var kbd = pool.filter(function (v) { return v && v.retval && typeof v.retval.kbdid === "number"; });
    var at = below(2) === 0 ? keyCentre() : [below(1130), below(310)];
    args = [kbd.length ? pick(kbd).retval.kbdid : 0, pick(["upper", "lower", "UPPER"]), at[0], at[1]];
  }
  var form = inputForm(name, args.length);
  var value;
  switch (below(4)) {
    case 0:  // called on its own object
      value = checked(name + describe(args), name, form, function () { return method.apply(owner, args); });
      break;
    case 1:  // borrowed onto another receiver
      var receiver = randomReceiver();
      value = checked(name + " on " + describe(receiver) + describe(args), name, form,
                      function () { return method.apply(receiver, args); });
      break;
    case 2:  // set on another object as its own method
      var holder = below(2) === 0 ? anyInput() : {id: pick(IDS)};
      holder.borrowed = method;
      value = checked(name + " borrowed by " + describe(holder.id) + describe(args), name, form,
                      function () { return holder.borrowed.apply(holder, args); });
      break;
    default:  // called as a constructor: JavaScript makes the answer an object
      value = checked("new " + name + describe(args), name, "any", function () {
        return Reflect.construct(method, args);
      });
  }
  // How deep the calls reached: keys typed, values encrypted.
  if (name === "setInputPosition" && value && value.retval === "true") outcomes.typed = (outcomes.typed || 0) + 1;
  if (name === "getValue" && value && value.errorcode === "" && value.retval !== "") {
    outcomes.encrypted = (outcomes.encrypted || 0) + 1;
  }
  return value;
}

function callQnApp() {
  var name = pick(Object.keys(QNAPP));
  var args = randomArguments();
  var value = checked("QnApp." + name + describe(args), name, QNAPP[name], function () {
    return QnApp[name].apply(below(4) === 0 ? randomReceiver() : QnApp, args);
  });
  if (isUtilObject(value)) {  // and its three methods, on any receiver
    var m = pick(UTIL_METHODS);
    var receiver = below(2) === 0 ? value : randomReceiver();
    var margs = randomArguments();
    checked("initutil." + m + describe(margs), m, "result", function () {
      return value[m].apply(receiver, margs);
    });
    if (below(8) === 0) {  // borrowed by an input object: still QnApp's method
      var input = anyInput();
      input.utilMethod = value[m];
      checked("initutil." + m + " on an input", m, "result", function () { return input.utilMethod(); });
    }
  }
}

function callQnMarqel() {
  var name = pick(QNMARQEL);
  var args = randomArguments();
  var value = checked("QnMarqel." + name + describe(args), name, "result", function () {
    return QnMarqel[name].apply(randomReceiver(), args);
  });
  if (value && value.errorcode !== "E:10") {
    ++failures;
    check("QnMarqel." + name + " is not implemented", false, describe(value));
  }
}

function callInitinput() {
  var id = below(6) === 0 ? randomValue() : pick(IDS);
  var options = below(3) === 0 ? randomValue() : randomOptions();
  var value = checked("initinput(" + describe(id) + ", " + describe(options) + ")", "initinput",
                      "input", function () { return QnVelard.initinput(id, options); });
  if (typeof id === "string" && isInputObject(value)) inputs[id] = value;
}

// A call made from a getter or a callback, in the middle of another call.
function reenter() {
  if (depth >= 3) return;
  ++depth;
  try {
    randomCall();
  } finally {
    --depth;
  }
}

// The centre of a key cap: the 40 shuffled keys sit in columns 1 to 10 of
// rows 1 to 4 of a grid of 70 x 60 cells, each cap 10 pixels into its cell;
// the delete key sits at the right end of row 1.
function keyCentre() {
  if (below(12) === 0) return [1055, 95];
  return [(1 + below(10)) * 70 + 40, (1 + below(4)) * 60 + 35];
}

// Algorithms with a convert type that suits them and the key each layer takes.
var SESSIONS = [["rsa-pkcs1", "anti-replay-colon", KEYS[0], null],
                ["sm2", "anti-replay", KEYS[1], null],
                ["rsa-rc4", "none", KEYS[0], null],
                ["sm2_with_sm2", "length-header-2", KEYS[1], KEYS[1]],
                ["rsa-keyou_with_rsa-rc4", "8x-right-0x00", KEYS[0], KEYS[0]]];

// A page that means well, with hostile calls in between: an input set up to
// encrypt, a keyboard, clicks on keys, then the value. Without it random
// calls would seldom get as far as the cipher routines.
function session() {
  var id = pick(IDS.slice(0, 2));
  var plan = pick(SESSIONS);
  var input = checked("session initinput", "initinput", "input", function () {
    return QnVelard.initinput(id, {"algorithm": plan[0], "plaintext-convert-type": plan[1],
                                   "anti-replay-type": "random", "min-length": "4"});
  });
  inputs[id] = input;
  checked("session setPublicKey", "setPublicKey", "result", function () {
    return input.setPublicKey(plan[2], plan[3]);
  });
  ++sessions;
  var kbd = checked("session getSoftKeyboard", "getSoftKeyboard", "kbd", function () {
    return input.getSoftKeyboard();
  });
  var kbdid = kbd && kbd.retval ? kbd.retval.kbdid : 0;
  for (var i = 0, n = 4 + below(12); i < n; ++i) {
    var at = keyCentre();
    var typed = checked("session setInputPosition", "setInputPosition", "result", function () {
      return input.setInputPosition(kbdid, below(2) === 0 ? "upper" : "lower", at[0], at[1]);
    });
    if (typed && typed.retval === "true") outcomes.typed = (outcomes.typed || 0) + 1;
    if (below(4) === 0) randomCall();
  }
  checked("session setAntiReplayFactor", "setAntiReplayFactor", "undef", function () {
    return input.setAntiReplayFactor("f" + below(100000));
  });
  var value = checked("session getValue", "getValue", "result", function () { return input.getValue(); });
  if (value && value.errorcode === "" && value.retval !== "") outcomes.encrypted = (outcomes.encrypted || 0) + 1;
}

function randomCall() {
  var r = below(1000);
  if (r < 3 && sessions < 8 && depth === 0) session();
  else if (r < 550) callInputMethod();
  else if (r < 800) callQnApp();
  else if (r < 900) callQnMarqel();
  else callInitinput();
}

// A callback that clears its own input from inside the degree event that
// clear() delivers, without end: the chain is stopped by the script engine's
// recursion limit and must unwind cleanly.
function endlessClear() {
  var input = QnVelard.initinput("pw", {});
  var levels = 0;
  input.OnDegree(function () {
    ++levels;
    try {
      input.clear();
    } catch (e) {
      // the recursion limit, thrown at the deepest level
    }
  });
  try {
    input.clear();
  } catch (e) {
    // as above
  }
  input.OnDegree(null);
  input.uninst();
  return levels;
}

// hostileRound(round [, seed [, calls]]): one round of random calls (5000
// unless calls says otherwise) with the round's seed, then the checks.
function hostileRound(round, withSeed, callCount) {
  var s = withSeed !== undefined ? withSeed : 0x5EED0000 + round;
  seed(s);
  calls = 0;
  keyboards = 0;
  sessions = 0;
  failures = 0;
  outcomes = {};
  var target = callCount || 5000;
  while (calls < target) randomCall();
  var levels = endlessClear();

  // Still alive and answering: every id can be removed and reads as empty.
  IDS.forEach(function (id) { QnVelard.initinput(id, {}).uninst(); });
  var emptied = IDS.every(function (id) {
    var probe = QnVelard.initinput(id, {});
    probe.uninst();
    var threw = "";
    try { probe.getDegree(); } catch (e) { threw = e.message; }
    return probe.getLength() === 0 && threw === "Invalid argument";
  });
  inputs = {};
  pool = [];
  check("round " + round + " (seed " + s + "): " + calls + " calls answered in documented forms",
        failures === 0, failures + " calls did not");
  check("round " + round + ": every input removed reads as empty afterwards", emptied);
  check("round " + round + ": calls reached the keys and the cipher routines",
        outcomes.typed > 0 && outcomes.encrypted > 0, JSON.stringify(outcomes));
  check("round " + round + ": a callback chain of clear() unwinds", levels > 1, "levels " + levels);
  var hmac = QnApp.HMAC("still alive");
  check("round " + round + ": render-host still answers",
        resultProblem(hmac, false) === "" && /^[0-9A-F]{40}$/.test(hmac.retval), describe(hmac));
  return JSON.stringify(outcomes);
}

// Collects garbage, then holds the render thread still for ms milliseconds after printing a mark,
// so that a watcher can read the process's memory at a quiet moment.
function hostileMark(name, ms) {
  // Collect garbage first, so that the size read is that of live data: the
  // engine's test object $vm is there when render-host runs with
  // JSC_useDollarVM=1 (as the memory test runs it).
  if (typeof $vm === "object" && typeof $vm.gc === "function") {
    $vm.gc();
    $vm.gc();
  }
  console.log("hostile-mark " + name);
  var end = Date.now() + (ms || 1500);
  while (Date.now() < end) {
    // busy on purpose: nothing allocates while the watcher reads
  }
  return name;
}
