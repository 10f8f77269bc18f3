// ScriptResult.cpp: the shared result object and error texts.
#include "render-host/ScriptResult.h"

#include <cstdio>

const char kScriptErrNoImplement[] = "E:10";
const char kScriptErrFail[] = "E:1000";
const char kScriptErrInvalid[] = "E:1001";

const char kScriptMsgNoImplement[] = "ERROR_NO_IMPLEMENT";
const char kScriptMsgVersionNull[] = "GetVersion is Null";
const char kScriptMsgClientSNNull[] = "GetClientSN is Null";
const char kScriptMsgParameterInvalid[] = "Input Parameter Invalid";
const char kScriptMsgMessage[] = "Message";

const char kScriptExcQnAppArgumentType[] = "InValid argument type";
const char kScriptExcArgumentType[] = "Invalid argument type";
const char kScriptExcArgument[] = "Invalid argument";

CefRefPtr<CefV8Value> ScriptResult::MakeWithValue(CefRefPtr<CefV8Value> retval,
                                                  const CefString& errorcode,
                                                  const CefString& errormsg) {
  // With no handlers and V8_PROPERTY_ATTRIBUTE_NONE on each property, pages get an ordinary object
  // whose fields they can read, list and overwrite. CEF creates objects only inside an entered V8
  // context, as during a handler's Execute.
  CefRefPtr<CefV8Value> result = CefV8Value::CreateObject(nullptr, nullptr);
  if (!result) return nullptr;
  result->SetValue("retval", retval, V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("errorcode", CefV8Value::CreateString(errorcode), V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("errormsg", CefV8Value::CreateString(errormsg), V8_PROPERTY_ATTRIBUTE_NONE);
  return result;
}

CefRefPtr<CefV8Value> ScriptResult::Make(const CefString& retval, const CefString& errorcode,
                                         const CefString& errormsg) {
  return MakeWithValue(CefV8Value::CreateString(retval), errorcode, errormsg);
}

CefRefPtr<CefV8Value> ScriptResult::Success(const CefString& retval) {
  // The two error fields are set to empty strings rather than left out, so a page reads "" and not
  // undefined after a success.
  return Make(retval, CefString(), CefString());
}

CefRefPtr<CefV8Value> ScriptResult::Failure(const CefString& errorcode, const CefString& errormsg) {
  return Make(CefString(), errorcode, errormsg);
}

CefRefPtr<CefV8Value> ScriptResult::NotImplemented() {
  return Failure(kScriptErrNoImplement, kScriptMsgNoImplement);
}

std::string StatusText(int status) {
  // Room for "0x", the eight digits of a 32-bit int and the terminator, 11 bytes in all.
  char text[16];
  // %x takes an unsigned argument, so a negative status prints as its two's complement: -1 becomes
  // "0xffffffff". 0 becomes "0x0".
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
  return text;
}

CefString ArgumentString(const CefRefPtr<CefV8Value>& value) {
  // Nothing is converted: the number 12 gives "", not "12". The caller cannot tell a wrong type
  // from an empty string here and must test IsString itself where that matters.
  return value && value->IsString() ? value->GetStringValue() : CefString();
}

std::string ArgumentUtf8(const CefRefPtr<CefV8Value>& value) {
  return ArgumentString(value).ToString();
}
