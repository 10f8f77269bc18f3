// The page of https://bank.test whose input the page of another origin goes
// after (velard_origins.js): an input "password" with the 1024-bit key of
// velard_methods.js and three characters typed on the fixed keys "!@#".
var BANK_KEY = {
  type: "rsa-modulus-hex",
  value: "F29E4BFF69D4762FC136AAD97E5BBB9B674FF996F0F1684C2AF0B72BA2D1CF792A3A167AD3F9F5D26BDA3507" +
         "6BDF81AF3A063B252CA80A4C8151E7142BD1A02B654FAD65AFEFFB1F6C342EBE12035B7D558D2EAB3447D15D" +
         "CBB6D456352E8EEBE5642673CC03BDA960D72FEDFFC5169F8CA46FD7120F7F9BA0D53B500659EE65"
};
var password = QnVelard.initinput("password", { "algorithm": "rsa-pkcs1", "anti-replay-type": "random",
                                               "plaintext-convert-type": "anti-replay-colon",
                                               "min-length": "3" });
password.setPublicKey(BANK_KEY, null);
var keyboard = password.getSoftKeyboard().retval.kbdid;
[0, 1, 2].forEach(function (c) { password.setInputPosition(keyboard, "lower", 11 + 70 * c, 11); });
console.log((password.getLength() === 3 ? "PASS" : "FAIL") + " the bank's input holds three characters");
