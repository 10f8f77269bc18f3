// browser-shell: --origin https://bank.test origins/victim.js --origin https://intruder.test origins/intruder.js --origin https://bank.test --eval "T.finished()"
// Input ids belong to the origin of the page that made them: the bank's
// input survives what a page of another origin did to the same id
// (origins/intruder.js), and a second page of the bank's origin shares it.

//#include lib/velard_checks.js

var probe = QnVelard.initinput("probe", {});
var bank = { id: "password" };
var kbd;

T.step(function () {
  T.eq(probe.getLength.call(bank), 3, "a page of the same origin sees the bank's three characters");
  kbd = probe.getSoftKeyboard().retval.kbdid;
  // A key press of the bank's origin: the intruder's callbacks must not run.
  T.result(probe.setInputPosition.call(bank, kbd, "lower", 291, 11), "true", "", "", "a bank key press");
  T.eq(probe.getLength.call(bank), 4, "the key press reached the bank's input");
});

T.step(function () {
  probe.setAntiReplayFactor.call(bank, "1234");
  var r = probe.getValue.call(bank);
  T.eq(r.errorcode, "", "the bank's input still encrypts");
  // rsa-pkcs1 under the bank's 1024-bit key: 128 bytes in hexadecimal. The
  // intruder's rsa-rc4 would have made an envelope.
  T.eq(r.retval.length, 256, "with the bank's algorithm and key");
});

T.run("velard_origins");
