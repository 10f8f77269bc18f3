// demo_flow.js: the page run.sh loads into render-host (through browser-shell)
// to measure the renderer's peak memory over a whole session: for each of the
// eight algorithms an input is created and configured, given its keys, shown
// a soft keyboard, typed into by clicks on the pictures and asked for its
// value; the session runs three times over, then every input is removed.
// Any step that fails throws, so the measurement is taken only over a flow
// that worked.
//
// Public keys made for this page alone (2048-bit RSA moduli, SM2 points); the
// values they encrypt are never decrypted.
var RSA_KEY_1 = {type: "rsa-modulus-hex", value:
    "B7259EB7C966EBA0B4231F21C044AA839D0F166F2BCEF8519741067A6E8FD544" +
    "5734DCDBE24D2144D795914EDCFF9EFAD4564B3CD074EF1B9613DEE0EB6FD229" +
    "426A56D432E6199D73FF517DEFA7562D575E5FD2B91D0B2732E67C489DD0BEBE" +
    "D318A9989E82716095F7B5C93916A45DC79B1CCCEBE26E2DE48AD29B3C5D38E0" +
    "4C44CE6C5F4794974B66786D12A913798C761745504A509FF1313251B9C2A89B" +
    "416ED485083392B8992D8AEFD6F5359C4041D72D58FE0E053A0A17221AD407AE" +
    "7C923347CEB9608E3C7600EFF990D1067A659D6CFCB2FE74432B3758FBA0D86E" +
    "002205D5A4825A62F5D6F5B75D51CB5EB601A3E4B86E4519881FFAAFC21D98B9"};
var RSA_KEY_2 = {type: "rsa-modulus-hex", value:
    "CDFA19039A5C452CA9783BABD6F9A3A77DADCE97DE5B4CA783E63B8056C78BDE" +
    "AD72CD2EFD21D78A2552ADC3BC2849B209280193D6CD28BFBD0E8ABAD4C4BE3E" +
    "77C2BBC5E82494A55CC82742D8A9C5A7F0C7ACE2EB53D7FF74A07AB2E36C72D9" +
    "BEB2AF381521315EB28AC8F0E722E3DFF3EDEAF4F74FC0FFDD73D53D66DE45AB" +
    "C60CED65D5AED6ED8BCEE1AA78B1CD9292E3E5E4C7D9745A17DBCD3966168FF6" +
    "7B369565F93DB2278AD93F834041543540DDB9A7337AA65A6ADF1794CD95BCCE" +
    "BCB18D3800C1D40D524A11CE07196896E97C6E5860D337BCF0405ABE7242B260" +
    "69CEF08145F7E54A3E6600A7E8C921ED5DBF56CEB19F6779EDE882198BE10509"};
var SM2_KEY_1 = {type: "sm2-hex", value:
    "7D2C4E5BEF51596D8BFC23F5B5050A284845A0773E8987D15CD6E81E9D324D18," +
    "C81DE67E3AE5B16536AEE33B663FA50C4F99F9AFB85E601AC307EB676195CE1D"};
var SM2_KEY_2 = {type: "sm2-hex", value:
    "05C66DD8898F4A29EDD2FA38B78FD0C19A4AAB706FB728D76ADC962FF0205F82," +
    "797B99BE561E243DDDEC6595990966F4C084B2E25CD8DF5157D63148686F5C58"};

var CASES = [
  {algorithm: "rsa-pkcs1", convert: "anti-replay-colon", key1: RSA_KEY_1, key2: null},
  {algorithm: "rsa-keyou", convert: "anti-replay", key1: RSA_KEY_1, key2: null},
  {algorithm: "sm2", convert: "anti-replay-colon-sm3", key1: SM2_KEY_1, key2: null},
  {algorithm: "rsa-rc4", convert: "none", key1: RSA_KEY_1, key2: null},
  {algorithm: "rsa-pkcs1_with_rsa-rc4", convert: "length-header-2", key1: RSA_KEY_1, key2: RSA_KEY_2},
  {algorithm: "rsa-keyou_with_rsa-rc4", convert: "none", key1: RSA_KEY_1, key2: RSA_KEY_2},
  {algorithm: "sm2_with_rsa-rc4", convert: "none", key1: SM2_KEY_1, key2: RSA_KEY_2},
  {algorithm: "sm2_with_sm2", convert: "none", key1: SM2_KEY_1, key2: SM2_KEY_2}
];
var ROUNDS = 3;
var CLICKS = 12;

function check(ok, what) {
  if (!ok) throw new Error("demo flow: " + what);
}

// The middle of the key in cell (row, column) of a keyboard picture.
function clickKey(input, kbdid, picture, row, column) {
  var r = input.setInputPosition(kbdid, picture, 70 * column + 40, 60 * row + 35);
  check(r.retval === "true", "no key at row " + row + ", column " + column);
}

var values = 0;
var inputs = [];
for (var round = 0; round < ROUNDS; ++round) {
  for (var i = 0; i < CASES.length; ++i) {
    var c = CASES[i];
    var input = QnVelard.initinput("demo-" + i, {
      "algorithm": c.algorithm,
      "plaintext-convert-type": c.convert,
      "anti-replay-type": "random",
      "min-length": "6",
      "max-length": "20"
    });
    // Degree events run after this script returns; the callback only has to exist.
    input.OnDegree(function (e) { return e.event.degree; });
    var keys = input.setPublicKey(c.key1, c.key2);
    check(keys.retval === "true", c.algorithm + ": key refused " + keys.errormsg);
    input.setFocus();
    var keyboard = input.getSoftKeyboard();
    check(keyboard.retval.upper.length > 0 && keyboard.retval.lower.length > 0,
          "no keyboard pictures");
    for (var k = 0; k < CLICKS; ++k) {
      clickKey(input, keyboard.retval.kbdid, k % 3 === 0 ? "upper" : "lower",
               1 + k % 4, 1 + (3 * k) % 10);
    }
    check(input.getLength() === CLICKS, c.algorithm + ": length " + input.getLength());
    input.getDegree();
    input.getMeasureValue();
    input.setAntiReplayFactor("R4nd0m" + round);
    var value = input.getValue();
    check(value.errorcode === "" && value.retval.length > 0,
          c.algorithm + ": getValue failed " + value.errorcode + " " + value.errormsg);
    ++values;
    inputs[i] = input;
  }
}
for (var j = 0; j < inputs.length; ++j) inputs[j].uninst();
console.log("demo flow: " + values + " values");
