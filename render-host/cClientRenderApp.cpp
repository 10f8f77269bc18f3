// cClientRenderApp.cpp: extension registration and the browser's pushes.
#include "render-host/cClientRenderApp.h"

#include <cstddef>

// Turns tables of function names and parameters into the script source of three V8 extensions,
// registers them with their handlers, and stores values sent by the browser process. The
// constructor creates the handlers, so they exist by the time OnWebKitInitialized passes them to
// CEF. A page's call enters a generated wrapper, which forwards its arguments to the native
// function of the same name. In the other direction, OnProcessMessageReceived copies pushed text
// into two globals that other code can read.
const char kMsgFromBrowser[] = "msg_from_browser";
const char kMsgFromRender[] = "msg_from_render";

// One value per process, not per browser: the message handler ignores which browser a push belongs
// to, so the latest push replaces the value for all of them.
std::string g_strMainVer;
std::string g_strSN;

namespace {

// One script function of an extension: its name and its parameter text,
// written identically in the wrapper and in the native call.
struct ExtensionFunction {
  const char* name;
  // Pasted unchanged into both a parameter list and a call, so it may hold only plain names
  // separated by commas; a default value or a type would not fit both places.
  const char* parameters;
};

// Table order is the order of the wrappers in the source, which the tests compare character by
// character.
const ExtensionFunction kQnAppFunctions[] = {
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

// The blank in "signcert, encryptcert" is part of the text and appears twice in the generated
// source.
const ExtensionFunction kQnMarqelFunctions[] = {
    {"getCertList", "type,filter"},
    {"selectCert", "condition"},
    {"getSignCertInfo", ""},
    {"getSignCert", ""},
    {"sign", "hash,type,format,data"},
    {"createX509ReqData", "type,subtype,keylength,keyspec,subjectcn,cspinfo"},
    {"importCertData", "signcert, encryptcert"},
};

const ExtensionFunction kQnVelardFunctions[] = {
    {"initinput", "id,options"},
};

// BuildSource writes the extension source of object: the object's
// declaration, then one wrapper per function that declares the native
// function and calls it with exactly the wrapper's parameters.
template <size_t N>
std::string BuildSource(const std::string& object, const ExtensionFunction (&functions)[N]) {
  // A repeated var keeps an existing value, so an object that is already there gains the functions
  // instead of being replaced.
  std::string source = "var " + object + ";if (!" + object + ")    " + object + " = {};";
  for (const ExtensionFunction& f : functions) {
    const std::string name = f.name;
    const std::string params = f.parameters;
    // The native declaration sits inside the wrapper, so the bare name in the return statement
    // means the native function, while pages see only the object's member.
    source += "(function() {    " + object + "." + name + " = function(" + params +
              ") {        native function " + name + "();        return " + name + "(" + params +
              ");    };})();";
  }
  return source;
}

}  // namespace

std::string cClientRenderApp::QnAppExtensionSource() {
  return BuildSource("QnApp", kQnAppFunctions);
}

std::string cClientRenderApp::QnMarqelExtensionSource() {
  return BuildSource("QnMarqel", kQnMarqelFunctions);
}

std::string cClientRenderApp::QnVelardExtensionSource() {
  return BuildSource("QnVelard", kQnVelardFunctions);
}

cClientRenderApp::cClientRenderApp()
    : m_QnAppHandler(new QnCefV8QnAppHandler()),
      m_QnMarqelHandler(new QnCefV8QnMarqelHandler()),
      m_QnVelardHandler(new QnCefV8QnVelardHandler()) {}

cClientRenderApp::~cClientRenderApp() {
  // Explicit resets fix the release order; left to themselves, members would be released in
  // reverse order of declaration.
  m_QnAppHandler = nullptr;
  m_QnMarqelHandler = nullptr;
  m_QnVelardHandler = nullptr;
}

CefRefPtr<CefRenderProcessHandler> cClientRenderApp::GetRenderProcessHandler() { return this; }

void cClientRenderApp::OnWebKitInitialized() {
  // Registration results are not needed: a name is registered only here.
  (void)CefRegisterExtension("v8/QnApp", CefString(QnAppExtensionSource()), m_QnAppHandler.get());
  (void)CefRegisterExtension("v8/QnMarqel", CefString(QnMarqelExtensionSource()),
                             m_QnMarqelHandler.get());
  (void)CefRegisterExtension("v8/QnVelard", CefString(QnVelardExtensionSource()),
                             m_QnVelardHandler.get());
}

bool cClientRenderApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                CefProcessId source_process,
                                                CefRefPtr<CefProcessMessage> message) {
  (void)browser, (void)source_process;
  // The null test must come first, because GetName is called through the pointer.
  if (!message || message->GetName() != kMsgFromBrowser) return false;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const CefString word = args->GetString(0);
  if (word == "GetVersion") {
    g_strMainVer = args->GetString(1).ToString();
  } else if (word == "GetClientSN") {
    g_strSN = args->GetString(1).ToString();
  }
  return true;
}
