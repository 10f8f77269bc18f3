// Run by no_random_device.sh: what a page gets from an input, as lines the
// script compares. A 1024-bit modulus (public half only).
var MODULUS =
  "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167AD3F9F5D26BDA3507" +
  "6BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F6C342EBE12035B7D558D2EAB3447D15D" +
  "CBB6D456352E8EEBE5642673CC03BDA960D72FEDFFC5169F8CA46FD7120F7F9BA0D53B500659EE65";
var input = QnVelard.initinput("pwd", {"algorithm": "rsa-pkcs1", "anti-replay-type": "random",
                                       "plaintext-convert-type": "anti-replay-colon",
                                       "anti-replay-factor": "1234", "min-length": "1"});
var kbd = input.getSoftKeyboard().retval.kbdid;
console.log("key " + input.setPublicKey({type: "rsa-modulus-hex", value: MODULUS}, null).retval);
console.log("press " + input.setInputPosition(kbd, "lower", 11, 11).retval);  // "!"
console.log("length " + input.getLength());
var value = input.getValue();
console.log("value " + (value.retval !== "" ? "cipher" : value.errorcode));
