// Every QnApp command and the message it sends to the browser process. Each
// call is announced on a line of its own; the "msg_from_render" lines that
// follow it (none for a refused argument) are compared with
// qnapp_messages.expected.
function call(name, args) {
  console.log("> " + name + "(" + args.map(function(a) {
    return a === undefined ? "undefined" : JSON.stringify(a);
  }).join(", ") + ")");
  var r = QnApp[name].apply(QnApp, args);
  if (r !== undefined) console.log("returned " + JSON.stringify(r));
}

var noArgument = [
  "Exit", "Minimize", "Fresh", "Update", "Continue", "MaxOrRestore", "RepairTool", "Print",
  "ClearCacheBeforeExit", "ReloadIgnoreCache", "About", "ClearAndExit", "DisableIME",
  "EnableIME", "UpdateExit", "AboutExit", "RepairExit", "ExitPrtWd", "MaxPrtWd", "MinPrtWd",
  "DoPrint", "beginDownld", "ShowMainPage"
];
noArgument.forEach(function(name) { call(name, []); });
// The wrapper takes no parameter, so extra arguments never reach the handler.
call("Exit", [true, "x"]);

var notBoolean = ["true", 1, 0, null, undefined, {}];
["TipExit", "PreOpenWindow", "PreViewFile", "TopMost", "RepairItem"].forEach(function(name) {
  call(name, [true]);
  call(name, [false]);
  notBoolean.forEach(function(v) { call(name, [v]); });
});

[true, false, "HP LaserJet 4", "", "\u6253\u5370\u673a", 3, null, undefined, {}, ["a"]]
    .forEach(function(v) { call("SetPrint", [v]); });

["2.0.1", "", "v\u00e9", 2, true, null, undefined].forEach(function(v) {
  call("SetWebVersion", [v]);
});

// Functions that answer the page themselves send nothing.
console.log("> functions that send nothing");
QnApp.GetVersion();
QnApp.GetClientSN();
QnApp.HMAC("text");
QnApp.OpenIEUrl("https://example.invalid/");
QnApp.OpenUkeyMgr(1);
var util = QnApp.initutil("util-1", {});
util.setPublicKey("k");
util.setAntiReplayFactor("f");
util.getMFM();
console.log("> end");
