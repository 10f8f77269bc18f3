// residue_page.js: the page of the residue test. The test puts a line
//     var CONFIG = {rsaKey: {type, value}, sm2Key: {type, value},
//                   factor: "...", pan: "..."};
// in front of this text. The page makes one secure input per plaintext
// layout; browser-shell --user-types types the password (or the PIN, for
// the two PIN-block layouts) into each. readAll() then reads every input's
// value under every algorithm its layout goes with, removes every input and
// returns what it read.
var ONE_LAYER = ["rsa-pkcs1", "rsa-keyou", "sm2"];
var TWO_LAYER = ["rsa-pkcs1_with_rsa-rc4", "rsa-keyou_with_rsa-rc4", "sm2_with_rsa-rc4",
                 "sm2_with_sm2"];

// id: [convert type, algorithms, cipher format]. "arc" also reads rsa-rc4,
// whose degree layout ignores the convert type.
var LAYOUTS = {
  "ar":    ["anti-replay", ONE_LAYER, "layer1_raw_hex"],
  "arc":   ["anti-replay-colon", ONE_LAYER.concat(["rsa-rc4"]), "layer1_raw_base64"],
  "ardc":  ["anti-replay-degree-colon", ONE_LAYER, "layer1_raw_hex"],
  "md5":   ["anti-replay-colon-md5", ONE_LAYER, "layer1_raw_base64"],
  "sha1":  ["anti-replay-colon-sha1", ONE_LAYER, "layer1_raw_hex"],
  "sm3":   ["anti-replay-colon-sm3", ONE_LAYER, "layer1_raw_base64"],
  "none":  ["none", TWO_LAYER, "layer1_raw_hex"],
  "pin":   ["x9.8", TWO_LAYER, "layer1_raw_base64"],
  "pan":   ["x9.8-pan", TWO_LAYER, "layer1_raw_hex"],
  "fill8": ["8x-right-0x00", TWO_LAYER, "layer1_raw_base64"],
  "lh1":   ["length-header-1", TWO_LAYER, "layer1_raw_hex"],
  "lh2":   ["length-header-2", TWO_LAYER, "layer1_raw_base64"],
  "lh2x":  ["length-header-2-hex", TWO_LAYER, "layer1_raw_hex"],
  "lh2f":  ["length-header-2-fill-type1", TWO_LAYER, "layer1_raw_base64"],
  "lh3":   ["length-header-3", TWO_LAYER, "layer1_raw_hex"],
  "lh4":   ["length-header-4", TWO_LAYER, "layer1_raw_base64"],
  "lh5":   ["length-header-5", TWO_LAYER, "layer1_raw_hex"]
};

var inputs = {};
for (var id in LAYOUTS) {
  inputs[id] = QnVelard.initinput(id, {
    "algorithm": LAYOUTS[id][1][0],
    "plaintext-convert-type": LAYOUTS[id][0],
    "cipher-format-type": LAYOUTS[id][2],
    "anti-replay-type": "random",
    "account": CONFIG.pan,
    "min-length": "4",
    "max-length": "20"
  });
}

function showSoftKeyboard(id) {
  if (!inputs[id]) return {retval: "", errorcode: "E:1000", errormsg: "no input " + id};
  inputs[id].setFocus();
  return inputs[id].getSoftKeyboard();
}

function clickSoftKeyboard(id, kbdid, type, x, y) {
  if (!inputs[id]) return {retval: "false", errorcode: "E:1000", errormsg: "no input " + id};
  return inputs[id].setInputPosition(kbdid, type, x, y);
}

function isSm2(algorithm) { return algorithm.indexOf("sm2") === 0; }

function readAll() {
  var results = [];
  for (var id in LAYOUTS) {
    var input = inputs[id];
    var algorithms = LAYOUTS[id][1];
    for (var i = 0; i < algorithms.length; ++i) {
      var algorithm = algorithms[i];
      input.setAlgorithm(algorithm);
      var layer1 = isSm2(algorithm) ? CONFIG.sm2Key : CONFIG.rsaKey;
      var layer2 = algorithm === "sm2_with_sm2" ? CONFIG.sm2Key : CONFIG.rsaKey;
      var key = input.setPublicKey(layer1, layer2);
      input.setAntiReplayFactor(CONFIG.factor);
      var value = input.getValue();
      results.push({id: id, convert: LAYOUTS[id][0], format: LAYOUTS[id][2],
                    algorithm: algorithm, key: key.retval, length: input.getLength(),
                    retval: value.retval, errorcode: value.errorcode,
                    errormsg: value.errormsg});
    }
    input.uninst();
    results.push({id: id, removed: input.getLength() === 0});
  }
  return results;
}
