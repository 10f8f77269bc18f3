// cef_v8.h: script values, handlers, accessors, contexts and extensions.
//
// Everything here is used on the render thread only; values and contexts
// must also be released there. A value made outside any entered context
// belongs to the renderer's base realm.
#ifndef CEF_INCLUDE_CEF_V8_H_
#define CEF_INCLUDE_CEF_V8_H_

#include <cstdint>
#include <vector>

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"

class CefBrowser;
class CefFrame;
class CefV8Exception;
class CefV8Value;

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// Property attributes (combinable). NONE = writable, enumerable, deletable.
enum CefV8PropertyAttribute {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

// Access control of accessor-backed properties. Only the default is
// distinguished on this platform; the others are accepted.
enum CefV8AccessControl {
  V8_ACCESS_CONTROL_DEFAULT = 0,
  V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
  V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
  V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2,
};

// CefV8Handler serves native functions: functions made with
// CefV8Value::CreateFunction and the `native function N();` declarations of
// extension sources.
class CefV8Handler : public CefBaseRefCounted {
 public:
  // Execute is called for a call of the native function name, with the
  // call's receiver (the global object for a plain call) and arguments.
  // Return false for "not handled": the call yields undefined. Return true
  // having set exception: the call throws an Error with that message. Return
  // true having set retval: the call returns it. True with neither set
  // yields undefined.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// CefV8Accessor serves the accessor-backed properties of an object made with
// CefV8Value::CreateObject(accessor, ...).
class CefV8Accessor : public CefBaseRefCounted {
 public:
  // Get is called when the property name is read. Return true with retval
  // set to answer it; true with exception set throws; false reads undefined.
  virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
                   CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
  // Set is called when the property name is assigned. True with exception
  // set throws; any other answer lets the assignment end quietly.
  virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                   const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
};

// Interceptors are not offered on this platform; CreateObject refuses one.
class CefV8Interceptor : public CefBaseRefCounted {};

// CefV8Exception describes a thrown script exception.
class CefV8Exception : public CefBaseRefCounted {
 public:
  // GetMessage returns String(exception), e.g. "Error: text".
  virtual CefString GetMessage() = 0;
  // GetScriptResourceName returns the name of the script that threw, or "".
  virtual CefString GetScriptResourceName() = 0;
  // GetLineNumber returns the line that threw (1-based), 0 when unknown.
  virtual int GetLineNumber() = 0;
  // GetStackTrace returns the engine's stack text, or "" (not a CEF call).
  virtual CefString GetStackTrace() = 0;
};

// CefV8StackTrace: frames are not recorded on this platform; the exception's
// GetStackTrace text carries the stack instead.
class CefV8StackTrace : public CefBaseRefCounted {
 public:
  virtual int GetFrameCount() = 0;
};

// CefV8Context is the script context of one page: its own global object.
class CefV8Context : public CefBaseRefCounted {
 public:
  // GetCurrentContext returns the context of the running script (or the most
  // recently entered one); null when none.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // GetEnteredContext returns the innermost context entered with Enter or
  // by the layer when it runs script; null when none.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  // InContext returns true when some context is current.
  static bool InContext();

  // IsValid returns false once the context's page has been closed.
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  // GetGlobal returns the global object; null when the context is invalid.
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Enter makes the context current until the matching Exit. Calls nest.
  // Returns false (and enters nothing) when the context is invalid.
  virtual bool Enter() = 0;
  // Exit leaves the context entered last. Returns false when this context
  // is not the one entered last.
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
  // Eval runs code in this context. On success returns true with retval
  // set; on a script exception returns false with exception set.
  virtual bool Eval(const CefString& code, const CefString& script_url, int start_line,
                    CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) = 0;
};

// CefV8Value is one script value. Numbers: IsInt is true for an integral
// value in the 32-bit signed range, IsUInt for one in the unsigned range,
// IsDouble for every number. IsObject is true for objects, arrays and
// functions, false for null. Getters of another type return false, 0, 0.0 or
// "". Every Create function returns null when the engine is not available.
class CefV8Value : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // CreateObject returns a new plain object. With an accessor, properties
  // declared with SetValue(key, settings, attribute) are served by it; the
  // object keeps a reference to the accessor. A non-null interceptor is not
  // supported: the result is null.
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                            CefRefPtr<CefV8Interceptor> interceptor);
  // CreateArray returns a new array of that length (entries undefined).
  static CefRefPtr<CefV8Value> CreateArray(int length);
  // CreateFunction returns a function that calls handler->Execute(name, ...)
  // when called. The function keeps a reference to the handler.
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  // IsSame returns true when both refer to the same object, or are equal
  // primitive values.
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;

  // Object operations. They fail (false, null, 0) on a non-object and when
  // the script engine throws (a getter, setter or refused definition); the
  // thrown exception is then available from GetException.
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  virtual bool DeleteValue(int index) = 0;
  // GetValue returns the property (undefined when absent), null on failure.
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  // SetValue defines the own property key as value with the attributes.
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                        CefV8PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  // SetValue with access control declares key as served by the object's
  // accessor. Returns false when the object was made without one.
  virtual bool SetValue(const CefString& key, CefV8AccessControl settings,
                        CefV8PropertyAttribute attribute) = 0;
  // GetKeys fills keys with the own enumerable property names, in
  // enumeration order.
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  virtual int GetArrayLength() = 0;
  virtual CefString GetFunctionName() = 0;
  // GetFunctionHandler returns the handler of a function made with
  // CreateFunction when called on the value CreateFunction returned; null
  // otherwise (also for that function read back from script).
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;

  // ExecuteFunction calls this function with receiver object (null: the
  // global object) in the current context. Returns its result, or null when
  // it threw (see GetException) or this is not a function.
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                const CefV8ValueList& arguments) = 0;
  // ExecuteFunctionWithContext is ExecuteFunction with context entered for
  // the call. Returns null without calling when the context is invalid.
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                           CefRefPtr<CefV8Value> object,
                                                           const CefV8ValueList& arguments) = 0;
  // The exception of the last failed operation on this value.
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
};

// CefRegisterExtension registers script source that runs in every script
// context created afterwards, in registration order, before the page's own
// script. The source is kept as given. Each declaration
// `native function N();` in it binds N, inside the scope where it stands, to
// a native function served by handler->Execute("N", ...). Returns false when
// the name is already registered or the render thread's engine is shut down.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);

#endif  // CEF_INCLUDE_CEF_V8_H_
