// browser-shell: --version 5.2.0.1 --sn QN-SN-0042
// What QnApp answers the page: result objects, the client HMAC, the
// not-implemented functions and the object that initutil returns.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}
function describe(r) {
  return r !== null && typeof r === "object"
      ? JSON.stringify(r) + " keys " + JSON.stringify(Object.keys(r)) : String(r);
}
// isResult: a result object with exactly its three string fields, in order.
function isResult(r, retval, errorcode, errormsg) {
  return r !== null && typeof r === "object" &&
      JSON.stringify(Object.keys(r)) === '["retval","errorcode","errormsg"]' &&
      r.retval === retval && r.errorcode === errorcode && r.errormsg === errormsg;
}
function isNotImplemented(r) { return isResult(r, "", "E:10", "ERROR_NO_IMPLEMENT"); }
function isInvalidInput(r) { return isResult(r, "", "E:1001", "Input Parameter Invalid"); }

// Cached values (the pushes of this page's first line).
var version = QnApp.GetVersion();
check("GetVersion answers the pushed version", isResult(version, "5.2.0.1", "", ""),
      describe(version));
var serial = QnApp.GetClientSN();
check("GetClientSN answers the pushed serial", isResult(serial, "QN-SN-0042", "", ""),
      describe(serial));
var again = QnApp.GetVersion();
again.retval = "changed";
check("every call makes a new result object", QnApp.GetVersion().retval === "5.2.0.1");

// Not implemented, whatever the argument (the wrappers always pass one).
[["OpenIEUrl()", function() { return QnApp.OpenIEUrl(); }],
 ["OpenIEUrl(url)", function() { return QnApp.OpenIEUrl("https://example.invalid/a?b=c"); }],
 ["OpenIEUrl(object)", function() { return QnApp.OpenIEUrl({href: "x"}); }],
 ["OpenUkeyMgr()", function() { return QnApp.OpenUkeyMgr(); }],
 ["OpenUkeyMgr(type)", function() { return QnApp.OpenUkeyMgr(2); }]
].forEach(function(c) {
  var r = c[1]();
  check(c[0] + " is not implemented", isNotImplemented(r), describe(r));
});

// HMAC.
var mac = QnApp.HMAC("serial=QN-SN-0042&ts=1700000000");
check("HMAC answers 40 upper-case hexadecimal digits",
      isResult(mac, mac.retval, "", "") && /^[0-9A-F]{40}$/.test(mac.retval), describe(mac));
check("HMAC of the same text is the same",
      QnApp.HMAC("serial=QN-SN-0042&ts=1700000000").retval === mac.retval);
var texts = ["serial=QN-SN-0042&ts=1700000001", "Serial=QN-SN-0042&ts=1700000000",
             "serial=QN-SN-0042&ts=1700000000 ", "a", "b", "\u00e9", "\u00c3\u00a9", "5"];
var seen = {};
seen[mac.retval] = "original";
var distinct = texts.every(function(t) {
  var m = QnApp.HMAC(t).retval;
  if (!/^[0-9A-F]{40}$/.test(m) || seen[m] !== undefined) return false;
  seen[m] = t;
  return true;
});
check("texts that differ in one character have different HMACs", distinct);
// "\u00e9" and "\u00c3\u00a9" differ only if the text is taken as UTF-8
// (C3 A9 versus C3 83 C2 A9), never as one byte per character.
[["empty string", ""], ["null", null], ["undefined", undefined], ["number", 5],
 ["zero", 0], ["boolean", true], ["object", {toString: function() { return "x"; }}],
 ["array", ["a"]]
].forEach(function(c) {
  var r = QnApp.HMAC(c[1]);
  check("HMAC of " + c[0] + " is an invalid parameter", isInvalidInput(r), describe(r));
});

// initutil and its object.
var util = QnApp.initutil("input-\u5bc6\u7801", {algorithm: "sm2"});
check("initutil returns an object with id and three methods",
      util !== null && typeof util === "object" &&
      JSON.stringify(Object.keys(util)) === '["id","setPublicKey","setAntiReplayFactor","getMFM"]',
      describe(util));
check("its id reads the id given", util.id === "input-\u5bc6\u7801", String(util.id));
util.id = "other";
check("assigning its id changes nothing", util.id === "input-\u5bc6\u7801", String(util.id));
check("its methods are functions",
      ["setPublicKey", "setAntiReplayFactor", "getMFM"].every(function(m) {
        return typeof util[m] === "function";
      }));
[["setPublicKey()", function() { return util.setPublicKey(); }],
 ["setPublicKey(k1, k2)", function() { return util.setPublicKey("k1", "k2"); }],
 ["setAntiReplayFactor(f)", function() { return util.setAntiReplayFactor("1700000000"); }],
 ["getMFM()", function() { return util.getMFM(); }],
 ["getMFM(a, b, c)", function() { return util.getMFM(1, "b", {}); }],
 ["detached getMFM()", function() { var f = util.getMFM; return f(); }]
].forEach(function(c) {
  var r = c[1]();
  check(c[0] + " is not implemented", isNotImplemented(r), describe(r));
});
var second = QnApp.initutil("", undefined);
check("each initutil call makes its own object",
      second !== util && second.id === "" && util.id === "input-\u5bc6\u7801");
check("initutil without options still answers", QnApp.initutil("x").id === "x");
[["number", 5], ["null", null], ["undefined", undefined], ["object", {}], ["boolean", true]]
    .forEach(function(c) {
  var message;
  try {
    QnApp.initutil(c[1], {});
  } catch (e) {
    message = e instanceof Error ? e.message : "not an Error: " + String(e);
  }
  check("initutil with a " + c[0] + " id throws", message === "InValid argument type",
        String(message));
});

// Forwarding commands answer undefined (their messages: qnapp_messages).
check("commands return undefined",
      QnApp.TopMost(true) === undefined && QnApp.TopMost("x") === undefined &&
      QnApp.SetPrint(3) === undefined && QnApp.SetWebVersion("1") === undefined);
