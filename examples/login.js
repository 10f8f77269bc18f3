// login.js: a login page with one secure password input, to copy from.
//
// The page never sees the password. It creates the input, hands it the
// server's public key, shows the soft keyboard pictures, reports the
// user's clicks on them by position, shows length and strength from the
// degree event, and finally sends only the encrypted password.
//
// Functions a host (or browser-shell's --user-types ID=TEXT) calls:
//   showSoftKeyboard(id)                    -> the result of getSoftKeyboard():
//       {retval: {kbdid, lower, upper}, errorcode, errormsg}; lower and upper
//       are base64 PNG pictures of 1130 x 310 pixels.
//   clickSoftKeyboard(id, kbdid, type, x, y) -> the result of setInputPosition:
//       {retval: "true" | "false", errorcode, errormsg}; type is "upper" for
//       the upper-case picture, anything else for the lower-case one; x and y
//       are picture pixels.
//   submitLogin(factor)                     -> {retval: cipher text, ...}
//   useServerKey(type, value)               -> the result of setPublicKey

// The server's RSA public key (modulus in hexadecimal). Replace it with your
// server's key; this one belongs to the project's tests.
var SERVER_KEY = {
  type: "rsa-modulus-hex",
  value: "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167A" +
         "D3F9F5D26BDA35076BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F" +
         "6C342EBE12035B7D558D2EAB3447D15DCBB6D456352E8EEBE5642673CC03BDA960D72FED" +
         "FFC5169F8CA46FD7120F7F9BA0D53B500659EE65"
};

// The inputs of this page by id.
var inputs = {};

// What the page shows beside the field. A real page would update the DOM.
var display = { length: 0, degree: "empty" };

function createPasswordInput(id) {
  var input = QnVelard.initinput(id, {
    "algorithm": "rsa-pkcs1",
    "plaintext-convert-type": "anti-replay-colon",
    "anti-replay-type": "random",
    "min-length": "6",           // option values are strings: 6 would be ignored
    "max-length": "16",
    "accept-regexp": "[:print:]+",
    "degree-rule": "rule_3",
    "cipher-format-type": "layer1_raw_hex"
  });
  var keyResult = input.setPublicKey(SERVER_KEY, null);
  if (keyResult.retval !== "true") {
    console.error("the server key was refused: " + keyResult.errormsg);
  }
  // Called after each key press that changed length or strength, and on clear().
  input.OnDegree(function (e) {
    display.length = e.event.length;
    display.degree = e.event.degree;
    console.log("password " + id + ": " + e.event.length + " characters, " + e.event.degree);
  });
  inputs[id] = input;
  return input;
}

function useServerKey(type, value) {
  SERVER_KEY = { type: type, value: value };
  return inputs.password.setPublicKey(SERVER_KEY, null);
}

function showSoftKeyboard(id) {
  var input = inputs[id];
  if (!input) return { retval: "", errorcode: "E:1000", errormsg: "no input " + id };
  input.setFocus();
  var keyboard = input.getSoftKeyboard();
  // A real page puts keyboard.retval.lower (and .upper after the case key)
  // into <img src="data:image/png;base64,...">.
  return keyboard;
}

function clickSoftKeyboard(id, kbdid, type, x, y) {
  var input = inputs[id];
  if (!input) return { retval: "false", errorcode: "E:1000", errormsg: "no input " + id };
  return input.setInputPosition(kbdid, type, x, y);
}

// submitLogin encrypts the password with the server's one-time factor and
// returns the result; retval is what the page sends to its server.
function submitLogin(factor) {
  var input = inputs.password;
  var check = input.verify();
  if (check !== 0) {
    console.warn("the password does not meet the rules (" + check + ")");
  }
  input.setAntiReplayFactor(factor);
  var result = input.getValue();
  if (result.errorcode !== "") {
    console.error("encryption failed: " + result.errorcode + " " + result.errormsg);
  } else {
    console.log("cipher text: " + result.retval);
  }
  return result;
}

createPasswordInput("password");
