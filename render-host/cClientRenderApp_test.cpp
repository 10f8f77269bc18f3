// The application object: extension sources, the browser's pushes and the
// render process callbacks it leaves at their defaults.
#include "render-host/cClientRenderApp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/cef/include/cef_process_message.h"

namespace {

// The wrapper of one function, written out from the extension template:
// four blanks after "(function() {", eight before "native" and "return",
// four before "};})();".
std::string Fragment(const std::string& object, const std::string& name,
                     const std::string& params) {
  // Spells the wrapper out separately from BuildSource, so a change to the template there shows up
  // as a mismatch. With "QnApp", "OpenIEUrl" and "url", the parameter text lands twice: in
  // function(url) and in OpenIEUrl(url).
  return "(function() {    " + object + "." + name + " = function(" + params +
         ") {        native function " + name + "();        return " + name + "(" + params +
         ");    };})();";
}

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

// Repeats the table by hand instead of reading it from the application, so adding, renaming or
// reordering a function there fails until this list is changed too.
TEST(ExtensionSourceTest, QnAppHasAll36FunctionsInOrder) {
  const std::vector<std::pair<std::string, std::string>> functions = {
      {"Exit", ""},
      {"Minimize", ""},
      {"Fresh", ""},
      {"Update", ""},
      {"Continue", ""},
      {"MaxOrRestore", ""},
      {"RepairTool", ""},
      {"About", ""},
      {"GetVersion", ""},
      {"OpenIEUrl", "url"},
      {"Print", ""},
      {"ClearCacheBeforeExit", ""},
      {"ReloadIgnoreCache", ""},
      {"ClearAndExit", ""},
      {"PreOpenWindow", "bPop"},
      {"HMAC", "input"},
      {"GetClientSN", ""},
      {"DisableIME", ""},
      {"EnableIME", ""},
      {"UpdateExit", ""},
      {"AboutExit", ""},
      {"RepairExit", ""},
      {"RepairItem", "bRepair"},
      {"TipExit", "bContine"},
      {"ExitPrtWd", ""},
      {"MaxPrtWd", ""},
      {"MinPrtWd", ""},
      {"DoPrint", ""},
      {"SetPrint", "selname"},
      {"beginDownld", ""},
      {"PreViewFile", "bPre"},
      {"TopMost", "bTop"},
      {"SetWebVersion", "version"},
      {"initutil", "id,options"},
      {"ShowMainPage", ""},
      {"OpenUkeyMgr", "uktype"},
  };
  // Guards the hand-written list itself; a wrong count stops the test before the long string
  // comparison.
  ASSERT_EQ(functions.size(), 36u);
  std::string expected = "var QnApp;if (!QnApp)    QnApp = {};";
  for (const auto& f : functions) expected += Fragment("QnApp", f.first, f.second);
  const std::string source = cClientRenderApp::QnAppExtensionSource();
  EXPECT_EQ(source, expected);
  // The source has to stay on one line.
  EXPECT_EQ(source.find('\n'), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It uses literal text, and so still checks the first wrapper if Fragment and BuildSource
  // were changed in the same way.
  EXPECT_EQ(source.rfind("var QnApp;if (!QnApp)    QnApp = {};(function() {    QnApp.Exit = "
                         "function() {        native function Exit();        return Exit();    "
                         "};})();",
                         0),
            0u);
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
