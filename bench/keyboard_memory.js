// keyboard_memory.js: the page run.sh loads to find the keyboard's share of
// render-host's peak memory: one input with its key, then (through --eval)
// either one keyboard request or none. Everything else is the same.
var input = QnVelard.initinput("memory", {
  "algorithm": "rsa-pkcs1",
  "plaintext-convert-type": "anti-replay-colon",
  "anti-replay-type": "random"
});
var keys = input.setPublicKey({type: "rsa-modulus-hex", value:
    "B7259EB7C966EBA0B4231F21C044AA839D0F166F2BCEF8519741067A6E8FD544" +
    "5734DCDBE24D2144D795914EDCFF9EFAD4564B3CD074EF1B9613DEE0EB6FD229" +
    "426A56D432E6199D73FF517DEFA7562D575E5FD2B91D0B2732E67C489DD0BEBE" +
    "D318A9989E82716095F7B5C93916A45DC79B1CCCEBE26E2DE48AD29B3C5D38E0" +
    "4C44CE6C5F4794974B66786D12A913798C761745504A509FF1313251B9C2A89B" +
    "416ED485083392B8992D8AEFD6F5359C4041D72D58FE0E053A0A17221AD407AE" +
    "7C923347CEB9608E3C7600EFF990D1067A659D6CFCB2FE74432B3758FBA0D86E" +
    "002205D5A4825A62F5D6F5B75D51CB5EB601A3E4B86E4519881FFAAFC21D98B9"}, null);
if (keys.retval !== "true") throw new Error("keyboard memory page: key refused " + keys.errormsg);
input.setFocus();

function requestKeyboard() {
  var keyboard = input.getSoftKeyboard();
  if (!(keyboard.retval.upper.length > 0 && keyboard.retval.lower.length > 0)) {
    throw new Error("keyboard memory page: no keyboard pictures");
  }
  return keyboard.retval.kbdid >= 0;
}

function noKeyboard() {
  return true;
}
