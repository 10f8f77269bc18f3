// demo-login.js: the demo's login page, built on login.js. Every page runs
// in a context of its own, so this text goes into one page file after a
// definition of the servers' public keys and after login.js (examples/demo.sh
// writes that file as demo/login-page.js):
//   var DEMO_KEYS = {rsaModulus: "<hex>", sm2: "<X hex>,<Y hex>",
//                    sm2Layer2: "<X hex>,<Y hex>"};
//
// One typed password is shown encrypted for several server configurations.
// login.js's input "password" is the one the user types into (RSA PKCS#1,
// "factor:password" plaintext); the page keeps one more secure input per
// other configuration, and every click on the keyboard goes to each of them
// in turn, so all of them collect the same characters. The keyboard is one
// per render process, so the same click means the same key for every input.
// The page still handles only pictures, coordinates, length and strength.
//
// Functions for the host, besides login.js's showSoftKeyboard(id):
//   clickSoftKeyboard(id, kbdid, type, x, y) -> setInputPosition's result
//   inputState(id)            -> {length, degree}
//   confirmInput(id, factor)  -> {check, ciphers: [{name, retval,
//                                errorcode, errormsg}...]}; empties the inputs
//   printCipherTexts(factor)  prints "check: N" and one line
//                             "cipher NAME: TEXT" per configuration, then
//                             empties the inputs

// The configurations, by the name the server side knows them by. "input"
// is the input id; keys name DEMO_KEYS members for layer 1 and layer 2.
var DEMO_CONFIGS = [
  { name: "rsa-rc4", input: "password-rsa-rc4", keys: ["rsa", null],
    options: { "algorithm": "rsa-rc4" } },
  { name: "rsa-pkcs1", input: "password", keys: ["rsa", null] },  // login.js's input
  { name: "sm2", input: "password-sm2", keys: ["sm2", null],
    options: { "algorithm": "sm2", "plaintext-convert-type": "anti-replay-colon",
               "cipher-format-type": "layer1_der_hex" } },
  { name: "sm2_with_sm2", input: "password-sm2_with_sm2", keys: ["sm2", "sm2Layer2"],
    options: { "algorithm": "sm2_with_sm2", "plaintext-convert-type": "none",
               "cipher-format-type": "layer1_raw_hex" } }
];

function demoKey(name) {
  if (name === null) return null;
  if (name === "rsa") return { type: "rsa-modulus-hex", value: DEMO_KEYS.rsaModulus };
  return { type: "sm2-hex", value: DEMO_KEYS[name] };
}

function setUpDemoInputs() {
  DEMO_CONFIGS.forEach(function (config) {
    var input;
    if (config.input === "password") {
      input = inputs.password;
    } else {
      var options = { "anti-replay-type": "random", "min-length": "6", "max-length": "16",
                      "accept-regexp": "[:print:]+", "degree-rule": "rule_3" };
      for (var k in config.options) options[k] = config.options[k];
      input = QnVelard.initinput(config.input, options);
      inputs[config.input] = input;
    }
    var keyResult = input.setPublicKey(demoKey(config.keys[0]), demoKey(config.keys[1]));
    if (keyResult.retval !== "true") {
      throw new Error("the " + config.name + " key was refused: " + keyResult.errormsg);
    }
  });
  // The one input whose strength the page shows.
  inputs.password.OnDegree(function (e) {
    display.length = e.event.length;
    display.degree = e.event.degree;
    console.log("degree event: length " + e.event.length + ", strength " + e.event.degree);
  });
}

function clickSoftKeyboard(id, kbdid, type, x, y) {
  if (id !== "password") return { retval: "false", errorcode: "E:1000", errormsg: "no input " + id };
  var result = inputs.password.setInputPosition(kbdid, type, x, y);
  DEMO_CONFIGS.forEach(function (config) {
    if (config.input !== "password") inputs[config.input].setInputPosition(kbdid, type, x, y);
  });
  return result;
}

function inputState(id) {
  var input = inputs[id];
  if (!input) return { length: 0, degree: "" };
  return { length: input.getLength(), degree: input.getDegree() };
}

// encryptAll gives the content-check result and every configuration's
// getValue() result for the anti-replay factor the server sent.
function encryptAll(factor) {
  var answer = { check: inputs.password.verify(), ciphers: [] };
  DEMO_CONFIGS.forEach(function (config) {
    var input = inputs[config.input];
    input.setAntiReplayFactor(factor);
    var r = input.getValue();
    answer.ciphers.push({ name: config.name, retval: r.retval, errorcode: r.errorcode,
                          errormsg: r.errormsg });
  });
  return answer;
}

// The login is sent: empty every input, as a page does after a login.
function clearAll() {
  DEMO_CONFIGS.forEach(function (config) { inputs[config.input].clear(); });
}

function confirmInput(id, factor) {
  if (id !== "password") return { check: -1, ciphers: [] };
  var answer = encryptAll(factor);
  clearAll();
  return answer;
}

function printCipherTexts(factor) {
  var answer = encryptAll(factor);
  console.log("check: " + answer.check + " (verify(): 0 means the password meets the rules)");
  answer.ciphers.forEach(function (c) {
    if (c.errorcode === "") {
      console.log("cipher " + c.name + ": " + c.retval);
    } else {
      console.log("cipher " + c.name + " failed: " + c.errorcode + " " + c.errormsg);
    }
  });
  clearAll();
}

// What the client pushed: QnApp answers with {retval, errorcode, errormsg}.
function describeResult(r) {
  return r.errorcode === "" ? r.retval : "(" + r.errorcode + " " + r.errormsg + ")";
}
console.log("QnApp.GetVersion(): " + describeResult(QnApp.GetVersion()));
console.log("QnApp.GetClientSN(): " + describeResult(QnApp.GetClientSN()));
setUpDemoInputs();
