// QnCefV8QnAppHandler.h: the native side of the QnApp script object
// (commands to the client application, its version and serial, the client
// HMAC).
#ifndef RENDER_HOST_QNCEFV8QNAPPHANDLER_H
#define RENDER_HOST_QNCEFV8QNAPPHANDLER_H

#include "platform/cef/include/cef_v8.h"

// QnCefV8QnAppHandler serves the 36 functions of QnApp and the three methods
// of the object that QnApp.initutil returns. It keeps no state between calls;
// it reads g_strMainVer and g_strSN (cClientRenderApp.h), which the browser
// process fills. Render thread only.
class QnCefV8QnAppHandler : public CefV8Handler {
 public:
  QnCefV8QnAppHandler() = default;

  // Execute dispatches by exact function name. A name it does not serve, or
  // an argument count the function does not take, returns false with no
  // other effect (the page sees undefined). Otherwise it returns true and:
  //  - window and application commands send "msg_from_render" [name] or
  //    [name, value] to the browser process through the calling page's
  //    browser and set nothing; a value of the wrong type returns false and
  //    sends nothing;
  //  - GetVersion, GetClientSN, HMAC, OpenIEUrl, OpenUkeyMgr and the
  //    initutil methods set retval to a ScriptResult;
  //  - initutil sets retval to a new object with an "id" accessor and the
  //    three methods, and the exception "InValid argument type" when the id
  //    is not a string.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  // What a forwarded command carries as argument 1 of its message.
  enum class CommandValue {
    kNone,             // nothing: a one-entry list
    kBoolean,          // the argument, which must be a boolean
    kBooleanOrString,  // a boolean, else a string; anything else is refused
    kString,           // the argument, which must be a string
  };

  // Forward sends "msg_from_render" [kWord(, value)] as kValue says. Returns
  // false, sending nothing, when the argument has the wrong type.
  template <const char* kWord, CommandValue kValue>
  bool Forward(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception);

  bool GetVersion(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                  CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool GetClientSN(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                   CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool HMAC(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
            CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool initutil(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool NotImplemented(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                      CefRefPtr<CefV8Value>& retval, CefString& exception);

  IMPLEMENT_REFCOUNTING(QnCefV8QnAppHandler);
  DISALLOW_COPY_AND_ASSIGN(QnCefV8QnAppHandler);
};

#endif  // RENDER_HOST_QNCEFV8QNAPPHANDLER_H
