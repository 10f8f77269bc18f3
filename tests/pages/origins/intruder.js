// A page of another origin (https://intruder.test) in the same renderer
// goes after the bank's input "password" (origins/victim.js): it reads it,
// reconfigures it, subscribes to it, clicks into it, removes it. None of it
// may reach the bank's input: here the id has no protector.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}
var own = QnVelard.initinput("intruder-own", {});
var bank = { id: "password" };  // a receiver that names the bank's id
check("the intruder reads no length of the bank's input", own.getLength.call(bank) === 0);
// Ids that look like the bank's own key are ids within the intruder's origin.
["https://bank.test password", "https://bank.test\u0000password", "17:https://bank.testpassword",
 "16:https://bank.testpassword"].forEach(function (scoped) {
  var forged = { id: scoped };
  check("a scoped-looking id " + JSON.stringify(scoped) + " reads no length", own.getLength.call(forged) === 0);
  var mine = QnVelard.initinput(scoped, {});
  check("initinput of " + JSON.stringify(scoped) + " makes an empty input", mine.getLength() === 0);
  mine.uninst();
});
var threw = "";
try { own.getMeasureValue.call(bank); } catch (e) { threw = e.message; }
check("the intruder reads no digest of the bank's input", threw === "Invalid argument", threw);
check("the intruder gets no cipher text of the bank's input", own.getValue.call(bank).retval === "");
own.setAlgorithm.call(bank, "rsa-rc4");
own.setAntiReplayFactor.call(bank, "intruder");
own.OnDegree.call(bank, function () { console.log("FAIL the intruder's callback ran for the bank's input"); });
var clicked = 0;
for (var k = 0; k < 100; ++k) {
  if (own.setInputPosition.call(bank, k, "lower", 221, 11).retval === "true") ++clicked;
}
check("no click of the intruder lands in the bank's input", clicked === 0, clicked + " clicks landed");
own.clear.call(bank);
own.uninst.call(bank);

// The intruder's own input of the same id is its own, empty.
var mine = QnVelard.initinput("password", {});
check("an input of the same id in another origin starts empty", mine.getLength() === 0);
var myKeyboard = mine.getSoftKeyboard().retval.kbdid;
check("the intruder types into its own input", mine.setInputPosition(myKeyboard, "lower", 11, 11).retval === "true");
// No keyboard made for the bank serves the intruder's clicks.
var foreign = 0;
for (var id = 0; id < 100; ++id) {
  if (id !== myKeyboard && mine.setInputPosition(id, "lower", 11, 11).retval === "true") ++foreign;
}
check("a keyboard made for another origin takes no click", foreign === 0, foreign + " clicks taken");
// Its own key press above gives one event, of length 1; the bank's key press
// to come (length 4) must give it none.
mine.OnDegree(function (e) {
  if (e.event.length !== 1) console.log("FAIL the intruder's callback ran for the bank's key press");
});
