// QnCefV8QnAppHandler.cpp: QnApp's native functions.
#include "QnCefV8QnAppHandler.h"

#include "ScriptResult.h"

bool QnCefV8QnAppHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                  const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                  CefString& exception) {
  // The function table (ScriptFunction rows run by DispatchScriptCall) is
  // empty so far.
  (void)name, (void)object, (void)arguments, (void)retval, (void)exception;
  return false;
}
