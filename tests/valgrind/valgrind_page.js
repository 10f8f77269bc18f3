// valgrind_page.js: the page of the memcheck run. The run puts a line
//     var CONFIG = {rsaKey: {type, value}, sm2Key: {type, value}, factor: "..."};
// in front of this text. browser-shell --user-types types the password into
// the input "password"; readValues() reads it encrypted under an RSA and an
// SM2 algorithm, prints one line per read and removes the input.
var input = QnVelard.initinput("password", {
  "algorithm": "rsa-pkcs1",
  "plaintext-convert-type": "anti-replay-colon",
  "anti-replay-type": "random",
  "cipher-format-type": "layer1_raw_hex"
});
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

function readValues() {
  var reads = [["rsa-pkcs1", CONFIG.rsaKey], ["sm2", CONFIG.sm2Key]];
  for (var i = 0; i < reads.length; ++i) {
    input.setAlgorithm(reads[i][0]);
    var key = input.setPublicKey(reads[i][1], null);
    input.setAntiReplayFactor(CONFIG.factor);
    var value = input.getValue();
    console.log("value " + reads[i][0] + " key=" + key.retval + " errorcode=" + value.errorcode +
                " cipher=" + value.retval);
  }
  input.uninst();
  return input.getLength();
}
