// ScriptResult.h: what the three script handlers share: the result object
// {retval, errorcode, errormsg}, the error codes and texts pages see, and
// the dispatch of a native call by name with its argument-count rule.
#ifndef RENDER_HOST_SCRIPTRESULT_H
#define RENDER_HOST_SCRIPTRESULT_H

#include <cstddef>
#include <string>

#include "platform/cef/include/cef_v8.h"

// Error codes of "errorcode".
extern const char kScriptErrNoImplement[];  // "E:10"
extern const char kScriptErrFail[];         // "E:1000"
extern const char kScriptErrInvalid[];      // "E:1001"

// Texts of "errormsg".
extern const char kScriptMsgNoImplement[];       // "ERROR_NO_IMPLEMENT"
extern const char kScriptMsgVersionNull[];       // "GetVersion is Null"
extern const char kScriptMsgClientSNNull[];      // "GetClientSN is Null"
extern const char kScriptMsgParameterInvalid[];  // "Input Parameter Invalid"
extern const char kScriptMsgMessage[];           // "Message"

// Exception texts.
extern const char kScriptExcQnAppArgumentType[];  // "InValid argument type" (QnApp.initutil)
extern const char kScriptExcArgumentType[];       // "Invalid argument type" (QnVelard)
extern const char kScriptExcArgument[];           // "Invalid argument" (QnVelard)

// ScriptResult builds the result object of a script call: a new object with
// no accessor, holding "retval", "errorcode" and "errormsg" in that order,
// each set with no property attributes. Every function returns null only
// when the script engine cannot create objects.
class ScriptResult {
 public:
  // Make returns {retval, errorcode, errormsg} as strings.
  static CefRefPtr<CefV8Value> Make(const CefString& retval, const CefString& errorcode,
                                    const CefString& errormsg);
  // MakeWithValue is Make with any value as "retval" (an object for
  // getSoftKeyboard).
  static CefRefPtr<CefV8Value> MakeWithValue(CefRefPtr<CefV8Value> retval,
                                             const CefString& errorcode, const CefString& errormsg);
  // Success returns {retval, "", ""}.
  static CefRefPtr<CefV8Value> Success(const CefString& retval);
  // Failure returns {"", errorcode, errormsg}.
  static CefRefPtr<CefV8Value> Failure(const CefString& errorcode, const CefString& errormsg);
  // NotImplemented returns {"", "E:10", "ERROR_NO_IMPLEMENT"}.
  static CefRefPtr<CefV8Value> NotImplemented();
};

// StatusText writes an engine status number as "0x" and its lower-case
// hexadecimal digits without leading zeros (printf "0x%x").
std::string StatusText(int status);

// ArgumentCount is the argument-count rule of one script function.
struct ArgumentCount {
  enum Kind { kExactly, kAtLeast, kAny };
  Kind kind;
  size_t count;

  static constexpr ArgumentCount Exactly(size_t n) { return {kExactly, n}; }
  static constexpr ArgumentCount AtLeast(size_t n) { return {kAtLeast, n}; }
  static constexpr ArgumentCount Any() { return {kAny, 0}; }
  bool Accepts(size_t n) const {
    return kind == kAny || (kind == kExactly ? n == count : n >= count);
  }
};

// ScriptFunction is one row of a handler's function table: the name as the
// extension source spells it, its count rule and the member serving it.
// The member has Execute's parameters and answer (see CefV8Handler::Execute).
template <class Handler>
struct ScriptFunction {
  const char* name;
  ArgumentCount count;
  bool (Handler::*serve)(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception);
};

// DispatchScriptCall compares name with the table's names in table order
// (exact, case-sensitive) and runs the first match. Returns false (not
// handled, the call yields undefined) for an unknown name and for a count
// the function does not accept, without any other effect; otherwise the
// member's answer.
template <class Handler, size_t N>
bool DispatchScriptCall(Handler* handler, const ScriptFunction<Handler> (&table)[N],
                        const CefString& name, CefRefPtr<CefV8Value> object,
                        const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                        CefString& exception) {
  for (const ScriptFunction<Handler>& function : table) {
    if (name != function.name) continue;
    if (!function.count.Accepts(arguments.size())) return false;
    return (handler->*function.serve)(object, arguments, retval, exception);
  }
  return false;
}

// ArgumentString returns a string argument's text, "" for any other value.
CefString ArgumentString(const CefRefPtr<CefV8Value>& value);
// ArgumentUtf8 returns a string argument's text as UTF-8, "" for any other value.
std::string ArgumentUtf8(const CefRefPtr<CefV8Value>& value);

#endif  // RENDER_HOST_SCRIPTRESULT_H
