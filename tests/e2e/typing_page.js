// typing_page.js: the page of the end-to-end tests. The test puts a line
//     var CONFIG = {options: {...}, keyType: "...", keyValue: "..."};
// in front of this text. The page makes one secure input, "password", with
// CONFIG.options, installs the layer-1 key, and offers the two functions
// through which browser-shell --user-types types into it, and submit(),
// which returns the result of getValue().
var input = QnVelard.initinput("password", CONFIG.options);
var keyResult = input.setPublicKey({type: CONFIG.keyType, value: CONFIG.keyValue}, null);
if (keyResult.retval !== "true") {
  throw new Error("the key was refused: " + keyResult.errormsg);
}
// One line per degree event, so the test sees them arrive in order.
input.OnDegree(function (e) {
  console.log("degree " + e.event.length + " " + e.event.degree);
});

function showSoftKeyboard(id) {
  if (id !== "password") return {retval: "", errorcode: "E:1000", errormsg: "no input " + id};
  input.setFocus();
  return input.getSoftKeyboard();
}

function clickSoftKeyboard(id, kbdid, type, x, y) {
  if (id !== "password") return {retval: "false", errorcode: "E:1000", errormsg: "no input " + id};
  return input.setInputPosition(kbdid, type, x, y);
}

function submit(factor) {
  input.setAntiReplayFactor(factor);
  var result = input.getValue();
  result.length = input.getLength();
  return result;
}
