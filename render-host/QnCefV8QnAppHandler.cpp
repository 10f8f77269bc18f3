// QnCefV8QnAppHandler.cpp: QnApp's native functions.
#include "render-host/QnCefV8QnAppHandler.h"

#include <string>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_process_message.h"
#include "render-host/CUtility.h"
#include "render-host/InputOrigin.h"
#include "render-host/QnCefV8QnVelardAccessor.h"
#include "render-host/ScriptResult.h"
#include "render-host/cClientRenderApp.h"

namespace {

// Command words of "msg_from_render": each is the name of the QnApp function
// that sends it.
constexpr char kExit[] = "Exit";
// These are named arrays, not plain literals, because Forward takes the word as a template
// argument, and a string literal cannot be one.
constexpr char kMinimize[] = "Minimize";
constexpr char kFresh[] = "Fresh";
constexpr char kUpdate[] = "Update";
constexpr char kContinue[] = "Continue";
constexpr char kMaxOrRestore[] = "MaxOrRestore";
constexpr char kRepairTool[] = "RepairTool";
constexpr char kPrint[] = "Print";
constexpr char kClearCacheBeforeExit[] = "ClearCacheBeforeExit";
constexpr char kReloadIgnoreCache[] = "ReloadIgnoreCache";
constexpr char kAbout[] = "About";
constexpr char kClearAndExit[] = "ClearAndExit";
constexpr char kDisableIME[] = "DisableIME";
constexpr char kEnableIME[] = "EnableIME";
constexpr char kUpdateExit[] = "UpdateExit";
constexpr char kAboutExit[] = "AboutExit";
constexpr char kRepairExit[] = "RepairExit";
constexpr char kExitPrtWd[] = "ExitPrtWd";
constexpr char kMaxPrtWd[] = "MaxPrtWd";
constexpr char kMinPrtWd[] = "MinPrtWd";
constexpr char kDoPrint[] = "DoPrint";
// Lower-case first letter, unlike the other commands: names are matched exactly, so pages must
// spell it this way.
constexpr char kBeginDownld[] = "beginDownld";
constexpr char kShowMainPage[] = "ShowMainPage";
constexpr char kTipExit[] = "TipExit";
constexpr char kPreOpenWindow[] = "PreOpenWindow";
constexpr char kPreViewFile[] = "PreViewFile";
constexpr char kTopMost[] = "TopMost";
constexpr char kSetPrint[] = "SetPrint";
constexpr char kRepairItem[] = "RepairItem";
constexpr char kSetWebVersion[] = "SetWebVersion";

// The methods of the object that initutil returns, in definition order.
constexpr const char* kInitutilMethods[] = {"setPublicKey", "setAntiReplayFactor", "getMFM"};
// Served by the accessor given to the object in initutil, not stored as a plain value.
constexpr char kIdProperty[] = "id";

// SendToBrowser sends message through the browser of the calling page. Without
// a current context (no page is running script) there is no one to tell, and
// nothing is sent. Delivery is not confirmed: no reply exists.
void SendToBrowser(CefRefPtr<CefProcessMessage> message) {
  // The current context is that of the script making the call, so with several pages open the
  // message leaves through the browser of the page that called, not the one opened last.
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) return;
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) return;
  (void)browser->SendProcessMessage(PID_BROWSER, message);
}

// CachedValue answers GetVersion and GetClientSN from the cache.
CefRefPtr<CefV8Value> CachedValue(const std::string& cache, const char* nullMessage) {
  // An empty cache counts as not yet filled: the page gets a failure result carrying the caller's
  // message, never a success with an empty string.
  if (cache.empty()) return ScriptResult::Failure(kScriptErrInvalid, nullMessage);
  return ScriptResult::Success(CefString(cache));
}

}  // namespace

// One table serves both the functions of QnApp and the methods of the objects made by initutil,
// since those methods name this same handler and their calls arrive here too.
bool QnCefV8QnAppHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                  const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                  CefString& exception) {
  using H = QnCefV8QnAppHandler;
  using V = CommandValue;
  // Built once, on the first call. A forwarded command names its word twice in its row: the first
  // is what the page calls, the template argument is what is sent, so the two must stay equal. The
  // count in each row also protects the functions behind it, which read arguments[0] without
  // looking at the size: a row whose function reads an argument must demand at least one.
  static const ScriptFunction<H> kFunctions[] = {
      {kExit, ArgumentCount::Exactly(0), &H::Forward<kExit, V::kNone>},
      {kMinimize, ArgumentCount::Exactly(0), &H::Forward<kMinimize, V::kNone>},
      {kFresh, ArgumentCount::Exactly(0), &H::Forward<kFresh, V::kNone>},
      {kUpdate, ArgumentCount::Exactly(0), &H::Forward<kUpdate, V::kNone>},
      {kContinue, ArgumentCount::Exactly(0), &H::Forward<kContinue, V::kNone>},
      {kMaxOrRestore, ArgumentCount::Exactly(0), &H::Forward<kMaxOrRestore, V::kNone>},
      {kRepairTool, ArgumentCount::Exactly(0), &H::Forward<kRepairTool, V::kNone>},
      {kPrint, ArgumentCount::Exactly(0), &H::Forward<kPrint, V::kNone>},
      {kClearCacheBeforeExit, ArgumentCount::Exactly(0),
       &H::Forward<kClearCacheBeforeExit, V::kNone>},
      {kReloadIgnoreCache, ArgumentCount::Exactly(0), &H::Forward<kReloadIgnoreCache, V::kNone>},
      {kAbout, ArgumentCount::Exactly(0), &H::Forward<kAbout, V::kNone>},
      {kClearAndExit, ArgumentCount::Exactly(0), &H::Forward<kClearAndExit, V::kNone>},
      {kDisableIME, ArgumentCount::Exactly(0), &H::Forward<kDisableIME, V::kNone>},
      {kEnableIME, ArgumentCount::Exactly(0), &H::Forward<kEnableIME, V::kNone>},
      {kUpdateExit, ArgumentCount::Exactly(0), &H::Forward<kUpdateExit, V::kNone>},
      {kAboutExit, ArgumentCount::Exactly(0), &H::Forward<kAboutExit, V::kNone>},
      {kRepairExit, ArgumentCount::Exactly(0), &H::Forward<kRepairExit, V::kNone>},
      {kExitPrtWd, ArgumentCount::Exactly(0), &H::Forward<kExitPrtWd, V::kNone>},
      {kMaxPrtWd, ArgumentCount::Exactly(0), &H::Forward<kMaxPrtWd, V::kNone>},
      {kMinPrtWd, ArgumentCount::Exactly(0), &H::Forward<kMinPrtWd, V::kNone>},
      {kDoPrint, ArgumentCount::Exactly(0), &H::Forward<kDoPrint, V::kNone>},
      {kBeginDownld, ArgumentCount::Exactly(0), &H::Forward<kBeginDownld, V::kNone>},
      {kShowMainPage, ArgumentCount::Exactly(0), &H::Forward<kShowMainPage, V::kNone>},
      {kTipExit, ArgumentCount::Exactly(1), &H::Forward<kTipExit, V::kBoolean>},
      {kPreOpenWindow, ArgumentCount::Exactly(1), &H::Forward<kPreOpenWindow, V::kBoolean>},
      {kPreViewFile, ArgumentCount::Exactly(1), &H::Forward<kPreViewFile, V::kBoolean>},
      {kTopMost, ArgumentCount::Exactly(1), &H::Forward<kTopMost, V::kBoolean>},
      {kSetPrint, ArgumentCount::Exactly(1), &H::Forward<kSetPrint, V::kBooleanOrString>},
      {kRepairItem, ArgumentCount::Exactly(1), &H::Forward<kRepairItem, V::kBoolean>},
      {"GetVersion", ArgumentCount::Exactly(0), &H::GetVersion},
      {"GetClientSN", ArgumentCount::Exactly(0), &H::GetClientSN},
      {"OpenIEUrl", ArgumentCount::Exactly(1), &H::NotImplemented},
      {"OpenUkeyMgr", ArgumentCount::Exactly(1), &H::NotImplemented},
      {"HMAC", ArgumentCount::Exactly(1), &H::HMAC},
      {kSetWebVersion, ArgumentCount::Exactly(1), &H::Forward<kSetWebVersion, V::kString>},
      {"initutil", ArgumentCount::Exactly(2), &H::initutil},
      {kInitutilMethods[0], ArgumentCount::Any(), &H::NotImplemented},
      {kInitutilMethods[1], ArgumentCount::Any(), &H::NotImplemented},
      {kInitutilMethods[2], ArgumentCount::Any(), &H::NotImplemented},
  };
  // The result of the chosen function becomes the result of Execute, so a false from Forward
  // reaches the caller just as an unknown name does.
  return DispatchScriptCall(this, kFunctions, name, object, arguments, retval, exception);
}

// One instance exists for each word and value kind in the table, which lets plain member pointers
// of one signature carry both. It leaves retval unset, so a command that was sent gives the page
// undefined.
template <const char* kWord, QnCefV8QnAppHandler::CommandValue kValue>
bool QnCefV8QnAppHandler::Forward(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)retval, (void)exception;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kMsgFromRender);
  // The list belongs to the message, so filling it fills the message. Entry 0 is the word and
  // entry 1 the optional value: TopMost(false) sends ["TopMost", false], Exit() sends ["Exit"].
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetString(0, kWord);
  // arguments[0] exists here because every row with a value kind asks for exactly one argument. A
  // new row with a value kind must do the same.
  if (kValue != CommandValue::kNone) {
    const CefRefPtr<CefV8Value>& value = arguments[0];
    // The two flags turn the value kind into the accepted types. For SetPrint both are true, so a
    // boolean travels as a boolean and a string as a string; for TopMost a string is refused.
    const bool acceptsBoolean =
        kValue == CommandValue::kBoolean || kValue == CommandValue::kBooleanOrString;
    const bool acceptsString =
        kValue == CommandValue::kString || kValue == CommandValue::kBooleanOrString;
    // The type is tested, not converted: 1 or "true" does not pass for a boolean. The pointer is
    // tested first, so an empty reference falls through to the refusal.
    if (value && acceptsBoolean && value->IsBool()) {
      list->SetBool(1, value->GetBoolValue());
    } else if (value && acceptsString && value->IsString()) {
      list->SetString(1, value->GetStringValue());
    } else {
      // Leaves before SendToBrowser, so the half-filled message is dropped and the browser process
      // hears nothing.
      return false;
    }
  }
  SendToBrowser(message);
  // True means the call was well formed, not that it arrived: SendToBrowser may have found no
  // context or browser and sent nothing.
  return true;
}

// Answers from the copy the browser process has delivered, without a round trip. It returns true
// even when there is no version yet, because the failure is a result object for the page to
// inspect, not a refused call.
bool QnCefV8QnAppHandler::GetVersion(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                     CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)arguments, (void)exception;
  retval = CachedValue(g_strMainVer, kScriptMsgVersionNull);
  return true;
}

// Works as GetVersion does, on the serial number and with its own failure message.
bool QnCefV8QnAppHandler::GetClientSN(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                      CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)arguments, (void)exception;
  retval = CachedValue(g_strSN, kScriptMsgClientSNNull);
  return true;
}

bool QnCefV8QnAppHandler::HMAC(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)exception;
  // The MAC covers the UTF-8 bytes of the text, not its UTF-16 units: U+00E9 goes in as the two
  // bytes C3 A9. Whoever recomputes the value must encode the text the same way.
  const std::string text = ArgumentUtf8(arguments[0]);
  // GetHMAC answers "" only for a text it cannot take (over INT_MAX bytes);
  // that is reported like an unusable argument rather than as an empty MAC.
  const std::string mac = text.empty() ? std::string() : CUtility::GetHMAC(text);
  // Both ways to an empty MAC end here: an empty text, for which GetHMAC is not called at all, and
  // a text that GetHMAC could not take. A real MAC is never empty, so the test is unambiguous.
  if (mac.empty()) {
    retval = ScriptResult::Failure(kScriptErrInvalid, kScriptMsgParameterInvalid);
  } else {
    retval = ScriptResult::Success(CefString(mac));
  }
  return true;
}

bool QnCefV8QnAppHandler::initutil(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object;
  CefString id;
  if (arguments[0] && arguments[0]->IsString()) {
    id = arguments[0]->GetStringValue();
  } else {
    // The object is still made and set; the page sees only the exception.
    exception = kScriptExcQnAppArgumentType;
  }
  // No page-callable object outside a live document (InputOrigin.h): a
  // function kept from a removed or navigated frame gets nothing.
  if (!CallerIsLive()) return true;
  CefRefPtr<CefV8Value> util = CefV8Value::CreateObject(new QnCefV8QnVelardAccessor(id), nullptr);
  if (util) {
    util->SetValue(kIdProperty, V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE);
    for (const char* method : kInitutilMethods) {
      util->SetValue(method, CefV8Value::CreateFunction(method, this), V8_PROPERTY_ATTRIBUTE_NONE);
    }
  }
  retval = util;
  return true;
}

// Shared by OpenIEUrl, OpenUkeyMgr and the three initutil methods. It returns true so that the
// page receives a result object with an error code instead of undefined. The argument count is
// checked before this point: OpenIEUrl() without an argument is refused, while getMFM takes any
// number.
bool QnCefV8QnAppHandler::NotImplemented(CefRefPtr<CefV8Value> object,
                                         const CefV8ValueList& arguments,
                                         CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)arguments, (void)exception;
  retval = ScriptResult::NotImplemented();
  return true;
}
