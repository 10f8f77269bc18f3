// The application object: extension sources, the browser's pushes and the
// render process callbacks it leaves at their defaults.
#include "render-host/cClientRenderApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/include/cef_process_message.h"

namespace {

// The one-function extension shows the whole format in its shortest form: the object declaration,
// then the wrapper, with nothing between or after them.
TEST(ExtensionSourceTest, QnVelardIsExact) {
  EXPECT_EQ(cClientRenderApp::QnVelardExtensionSource(),
            "var QnVelard;if (!QnVelard)    QnVelard = {};"
            "(function() {    QnVelard.initinput = function(id,options) {        "
            "native function initinput();        return initinput(id,options);    };})();");
}

// Covers joining several wrappers without a separator, functions with no parameters, which give
// empty parentheses, and the blank after the comma in importCertData, which must survive in both
// the parameter list and the call.
TEST(ExtensionSourceTest, QnMarqelIsExact) {
  EXPECT_EQ(
      cClientRenderApp::QnMarqelExtensionSource(),
      "var QnMarqel;if (!QnMarqel)    QnMarqel = {};"
      "(function() {    QnMarqel.getCertList = function(type,filter) {        native function "
      "getCertList();        return getCertList(type,filter);    };})();"
      "(function() {    QnMarqel.selectCert = function(condition) {        native function "
      "selectCert();        return selectCert(condition);    };})();"
      "(function() {    QnMarqel.getSignCertInfo = function() {        native function "
      "getSignCertInfo();        return getSignCertInfo();    };})();"
      "(function() {    QnMarqel.getSignCert = function() {        native function "
      "getSignCert();        return getSignCert();    };})();"
      "(function() {    QnMarqel.sign = function(hash,type,format,data) {        native function "
      "sign();        return sign(hash,type,format,data);    };})();"
      "(function() {    QnMarqel.createX509ReqData = function(type,subtype,keylength,keyspec,"
      "subjectcn,cspinfo) {        native function createX509ReqData();        return "
      "createX509ReqData(type,subtype,keylength,keyspec,subjectcn,cspinfo);    };})();"
      "(function() {    QnMarqel.importCertData = function(signcert, encryptcert) {        "
      "native function importCertData();        return importCertData(signcert, encryptcert);"
      "    };})();");
}

// The 36 functions of QnApp in their order, each wrapper written out as the
// extension template gives it.
TEST(ExtensionSourceTest, QnAppIsExact) {
  EXPECT_EQ(
      cClientRenderApp::QnAppExtensionSource(),
      "var QnApp;if (!QnApp)    QnApp = {};"
      "(function() {    QnApp.Exit = function() {"
      "        native function Exit();        return Exit();    };})();"
      "(function() {    QnApp.Minimize = function() {"
      "        native function Minimize();        return Minimize();    };})();"
      "(function() {    QnApp.Fresh = function() {"
      "        native function Fresh();        return Fresh();    };})();"
      "(function() {    QnApp.Update = function() {"
      "        native function Update();        return Update();    };})();"
      "(function() {    QnApp.Continue = function() {"
      "        native function Continue();        return Continue();    };})();"
      "(function() {    QnApp.MaxOrRestore = function() {"
      "        native function MaxOrRestore();        return MaxOrRestore();    };})();"
      "(function() {    QnApp.RepairTool = function() {"
      "        native function RepairTool();        return RepairTool();    };})();"
      "(function() {    QnApp.About = function() {"
      "        native function About();        return About();    };})();"
      "(function() {    QnApp.GetVersion = function() {"
      "        native function GetVersion();        return GetVersion();    };})();"
      "(function() {    QnApp.OpenIEUrl = function(url) {"
      "        native function OpenIEUrl();        return OpenIEUrl(url);    };})();"
      "(function() {    QnApp.Print = function() {"
      "        native function Print();        return Print();    };})();"
      "(function() {    QnApp.ClearCacheBeforeExit = function() {"
      "        native function ClearCacheBeforeExit();        return ClearCacheBeforeExit();    "
      "};})();"
      "(function() {    QnApp.ReloadIgnoreCache = function() {"
      "        native function ReloadIgnoreCache();        return ReloadIgnoreCache();    };})();"
      "(function() {    QnApp.ClearAndExit = function() {"
      "        native function ClearAndExit();        return ClearAndExit();    };})();"
      "(function() {    QnApp.PreOpenWindow = function(bPop) {"
      "        native function PreOpenWindow();        return PreOpenWindow(bPop);    };})();"
      "(function() {    QnApp.HMAC = function(input) {"
      "        native function HMAC();        return HMAC(input);    };})();"
      "(function() {    QnApp.GetClientSN = function() {"
      "        native function GetClientSN();        return GetClientSN();    };})();"
      "(function() {    QnApp.DisableIME = function() {"
      "        native function DisableIME();        return DisableIME();    };})();"
      "(function() {    QnApp.EnableIME = function() {"
      "        native function EnableIME();        return EnableIME();    };})();"
      "(function() {    QnApp.UpdateExit = function() {"
      "        native function UpdateExit();        return UpdateExit();    };})();"
      "(function() {    QnApp.AboutExit = function() {"
      "        native function AboutExit();        return AboutExit();    };})();"
      "(function() {    QnApp.RepairExit = function() {"
      "        native function RepairExit();        return RepairExit();    };})();"
      "(function() {    QnApp.RepairItem = function(bRepair) {"
      "        native function RepairItem();        return RepairItem(bRepair);    };})();"
      "(function() {    QnApp.TipExit = function(bContine) {"
      "        native function TipExit();        return TipExit(bContine);    };})();"
      "(function() {    QnApp.ExitPrtWd = function() {"
      "        native function ExitPrtWd();        return ExitPrtWd();    };})();"
      "(function() {    QnApp.MaxPrtWd = function() {"
      "        native function MaxPrtWd();        return MaxPrtWd();    };})();"
      "(function() {    QnApp.MinPrtWd = function() {"
      "        native function MinPrtWd();        return MinPrtWd();    };})();"
      "(function() {    QnApp.DoPrint = function() {"
      "        native function DoPrint();        return DoPrint();    };})();"
      "(function() {    QnApp.SetPrint = function(selname) {"
      "        native function SetPrint();        return SetPrint(selname);    };})();"
      "(function() {    QnApp.beginDownld = function() {"
      "        native function beginDownld();        return beginDownld();    };})();"
      "(function() {    QnApp.PreViewFile = function(bPre) {"
      "        native function PreViewFile();        return PreViewFile(bPre);    };})();"
      "(function() {    QnApp.TopMost = function(bTop) {"
      "        native function TopMost();        return TopMost(bTop);    };})();"
      "(function() {    QnApp.SetWebVersion = function(version) {"
      "        native function SetWebVersion();        return SetWebVersion(version);    };})();"
      "(function() {    QnApp.initutil = function(id,options) {"
      "        native function initutil();        return initutil(id,options);    };})();"
      "(function() {    QnApp.ShowMainPage = function() {"
      "        native function ShowMainPage();        return ShowMainPage();    };})();"
      "(function() {    QnApp.OpenUkeyMgr = function(uktype) {"
      "        native function OpenUkeyMgr();        return OpenUkeyMgr(uktype);    };})();");
}

// Stores the strings from index 0 upwards, so a short list leaves the later arguments unset. The
// cases for a missing value and for a missing word rely on this.
CefRefPtr<CefProcessMessage> Message(const char* name, std::vector<const char*> args) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
  for (size_t i = 0; i < args.size(); ++i) m->GetArgumentList()->SetString(i, args[i]);
  return m;
}

TEST(cClientRenderAppTest, TakesPushedVersionAndSerial) {
  CefRefPtr<cClientRenderApp> app = new cClientRenderApp();
  // The globals outlive each test, and the first case expects an empty serial, so both are cleared
  // before any message is sent.
  g_strMainVer.clear();
  g_strSN.clear();
  // The cases run in order against the same globals, so version and serial give the state after
  // the case, including what earlier ones left. For example, the "msg_from_render" case carries
  // "9" but still expects "2.0.1" from the first case, which shows that a refused message changes
  // nothing.
  struct Case {
    const char* name;
    std::vector<const char*> args;
    // The expected return value depends on the message name alone: an unknown word, or no
    // arguments at all, still counts as handled.
    bool handled;
    const char* version;
    const char* serial;
  } cases[] = {
      {"msg_from_browser", {"GetVersion", "2.0.1"}, true, "2.0.1", ""},
      {"msg_from_browser", {"GetClientSN", "SN-\xE4\xB8\xAD"}, true, "2.0.1", "SN-\xE4\xB8\xAD"},
      {"msg_from_browser", {"Other", "x"}, true, "2.0.1", "SN-\xE4\xB8\xAD"},
      {"msg_from_browser", {"getversion", "lower"}, true, "2.0.1", "SN-\xE4\xB8\xAD"},
      {"msg_from_render", {"GetVersion", "9"}, false, "2.0.1", "SN-\xE4\xB8\xAD"},
      {"msg_from_browser", {"GetVersion"}, true, "", "SN-\xE4\xB8\xAD"},  // missing: empty
      {"msg_from_browser", {}, true, "", "SN-\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    // Several cases share a message name, so in a failure report the compared values are what tell
    // them apart.
    SCOPED_TRACE(c.name);
    // A null browser is enough here, since the method never uses it.
    EXPECT_EQ(app->OnProcessMessageReceived(nullptr, PID_BROWSER, Message(c.name, c.args)),
              c.handled);
    EXPECT_EQ(g_strMainVer, c.version);
    EXPECT_EQ(g_strSN, c.serial);
  }
  // A non-string value stores the empty text.
  CefRefPtr<CefProcessMessage> m = Message("msg_from_browser", {"GetClientSN"});
  // Index 0 keeps the word "GetClientSN", so the serial branch runs and reads a boolean where it
  // expects text. The serial was not empty before this, so the empty result below shows that it
  // was overwritten.
  m->GetArgumentList()->SetBool(1, true);
  EXPECT_TRUE(app->OnProcessMessageReceived(nullptr, PID_BROWSER, m));
  EXPECT_EQ(g_strSN, "");
}

TEST(cClientRenderAppTest, RenderProcessCallbacks) {
  CefRefPtr<cClientRenderApp> app = new cClientRenderApp();
  CefRefPtr<CefRenderProcessHandler> handler = app->GetRenderProcessHandler();
  // The class has two CEF bases, whose subobjects can lie at different addresses. The cast adjusts
  // the application pointer to the handler base before the two are compared.
  EXPECT_EQ(handler.get(), static_cast<CefRenderProcessHandler*>(app.get()));
  // False lets the navigation go on; the two calls differ in navigation type and in the redirect
  // flag, and neither may change the answer.
  EXPECT_FALSE(handler->OnBeforeNavigation(
      nullptr, nullptr, nullptr, CefRenderProcessHandler::NAVIGATION_LINK_CLICKED, false));
  EXPECT_FALSE(handler->OnBeforeNavigation(nullptr, nullptr, nullptr,
                                           CefRenderProcessHandler::NAVIGATION_OTHER, true));
  // The application supplies only the render process handler, so the getters it does not override
  // give null.
  EXPECT_EQ(app->GetBrowserProcessHandler().get(), nullptr);
  EXPECT_EQ(handler->GetLoadHandler().get(), nullptr);
  // The caller's reference and the one just returned.
  handler = nullptr;
  // The count falls back to one only if GetRenderProcessHandler added no reference beyond the one
  // it returned; an extra one would keep the application from ever being deleted.
  EXPECT_TRUE(app->HasOneRef());
}

}  // namespace
