// Every QnMarqel function answers "not implemented", whatever it is given.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}
function describe(r) {
  return JSON.stringify(r) + " keys " + JSON.stringify(Object.keys(r));
}
function isNotImplemented(r) {
  return typeof r === "object" && r !== null &&
      JSON.stringify(Object.keys(r)) === '["retval","errorcode","errormsg"]' &&
      r.retval === "" && r.errorcode === "E:10" && r.errormsg === "ERROR_NO_IMPLEMENT";
}

var declared = {
  getCertList: 2, selectCert: 1, getSignCertInfo: 0, getSignCert: 0,
  sign: 4, createX509ReqData: 6, importCertData: 2
};
check("QnMarqel has exactly its seven functions in order",
      JSON.stringify(Object.keys(QnMarqel)) === JSON.stringify(Object.keys(declared)),
      JSON.stringify(Object.keys(QnMarqel)));

var argumentLists = {
  "no arguments": [],
  "one argument": ["a"],
  "the declared count": null,
  "more than declared": null,
  "values of every type": [1, true, null, undefined, {}, [1], function() {}, "x", 2.5]
};
Object.keys(declared).forEach(function(name) {
  check(name + " wrapper declares " + declared[name] + " parameters",
        QnMarqel[name].length === declared[name], String(QnMarqel[name].length));
  Object.keys(argumentLists).forEach(function(label) {
    var args = argumentLists[label];
    if (label === "the declared count") args = new Array(declared[name]).join(",").split(",");
    if (label === "more than declared") args = new Array(declared[name] + 4).join("y,").split(",");
    var r = QnMarqel[name].apply(QnMarqel, args);
    check(name + " with " + label, isNotImplemented(r), describe(r));
  });
});

var first = QnMarqel.sign("h", "t", "f", "d");
first.retval = "changed";
first.errorcode = "";
delete first.errormsg;
var second = QnMarqel.sign("h", "t", "f", "d");
check("every call returns a fresh object", first !== second && isNotImplemented(second),
      describe(second));

var everyValue = [];
for (var k in QnMarqel.getSignCert()) everyValue.push(k);
check("for-in enumerates retval, errorcode, errormsg",
      everyValue.join() === "retval,errorcode,errormsg", everyValue.join());

check("the native functions are not globals",
      typeof sign === "undefined" && typeof getCertList === "undefined" &&
      typeof importCertData === "undefined");
