// QnCefV8QnMarqelHandler.cpp: QnMarqel answers every call "not implemented".
#include "render-host/QnCefV8QnMarqelHandler.h"

#include "render-host/ScriptResult.h"

namespace {

using Function = ScriptFunction<QnCefV8QnMarqelHandler>;

}  // namespace

// The table alone decides which names and argument counts exist, and every row leads to
// NotImplemented. A refused call therefore differs from an unavailable service: the first returns
// false, the second returns true with a result object.
bool QnCefV8QnMarqelHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                     const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                     CefString& exception) {
  // Static, so the rows are built once and shared by later calls. "sign" with 4 arguments matches
  // its row; with 3 it does not, and Execute returns false.
  static const Function kFunctions[] = {
      {"getCertList", ArgumentCount::Any(), &QnCefV8QnMarqelHandler::NotImplemented},
      {"selectCert", ArgumentCount::Exactly(1), &QnCefV8QnMarqelHandler::NotImplemented},
      {"getSignCertInfo", ArgumentCount::Any(), &QnCefV8QnMarqelHandler::NotImplemented},
      {"getSignCert", ArgumentCount::Any(), &QnCefV8QnMarqelHandler::NotImplemented},
      {"sign", ArgumentCount::Exactly(4), &QnCefV8QnMarqelHandler::NotImplemented},
      {"createX509ReqData", ArgumentCount::Exactly(6), &QnCefV8QnMarqelHandler::NotImplemented},
      {"importCertData", ArgumentCount::Exactly(2), &QnCefV8QnMarqelHandler::NotImplemented},
  };
  return DispatchScriptCall(this, kFunctions, name, object, arguments, retval, exception);
}

bool QnCefV8QnMarqelHandler::NotImplemented(CefRefPtr<CefV8Value> object,
                                            const CefV8ValueList& arguments,
                                            CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)arguments, (void)exception;
  // exception stays unset, so the script receives an ordinary result object instead of a thrown
  // error.
  retval = ScriptResult::NotImplemented();
  return true;
}
