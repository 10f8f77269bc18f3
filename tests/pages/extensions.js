// browser-shell: --version 1.2.3 --sn SN-0001 --eval "checkAfterLoad()"
// The three script objects exist in every page, made by their extensions.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}

var qnAppFunctions = [
  "Exit", "Minimize", "Fresh", "Update", "Continue", "MaxOrRestore", "RepairTool", "About",
  "GetVersion", "OpenIEUrl", "Print", "ClearCacheBeforeExit", "ReloadIgnoreCache",
  "ClearAndExit", "PreOpenWindow", "HMAC", "GetClientSN", "DisableIME", "EnableIME",
  "UpdateExit", "AboutExit", "RepairExit", "RepairItem", "TipExit", "ExitPrtWd", "MaxPrtWd",
  "MinPrtWd", "DoPrint", "SetPrint", "beginDownld", "PreViewFile", "TopMost", "SetWebVersion",
  "initutil", "ShowMainPage", "OpenUkeyMgr"
];
var oneParameter = ["OpenIEUrl", "PreOpenWindow", "HMAC", "RepairItem", "TipExit", "SetPrint",
                    "PreViewFile", "TopMost", "SetWebVersion", "OpenUkeyMgr"];

check("QnApp has its 36 functions in source order",
      JSON.stringify(Object.keys(QnApp)) === JSON.stringify(qnAppFunctions),
      JSON.stringify(Object.keys(QnApp)));
check("QnApp wrappers declare their parameters", qnAppFunctions.every(function(name) {
  var expected = name === "initutil" ? 2 : oneParameter.indexOf(name) >= 0 ? 1 : 0;
  return typeof QnApp[name] === "function" && QnApp[name].length === expected;
}));
check("QnVelard has initinput(id, options)",
      JSON.stringify(Object.keys(QnVelard)) === '["initinput"]' && QnVelard.initinput.length === 2);
check("QnMarqel is there", typeof QnMarqel === "object" && Object.keys(QnMarqel).length === 7);
check("no native function leaks into the page",
      typeof Exit === "undefined" && typeof initinput === "undefined" &&
      typeof getCertList === "undefined" && typeof HMAC === "undefined");

// The page may replace its own objects; that stays inside this page.
QnApp.extra = "page one";
var pageValue = 42;

function checkAfterLoad() {
  check("--eval runs in the page after it loaded", pageValue === 42 && QnApp.extra === "page one");
  return "checked";
}
