// QnCefV8QnAppHandler.h: the native side of the QnApp script object
// (commands to the client application, its version and serial, the client
// HMAC).
#ifndef RENDER_HOST_QNCEFV8QNAPPHANDLER_H
#define RENDER_HOST_QNCEFV8QNAPPHANDLER_H

#include "include/cef_v8.h"

class QnCefV8QnAppHandler : public CefV8Handler {
 public:
  QnCefV8QnAppHandler() = default;

  // Execute serves the QnApp functions. None is served yet: every call
  // returns false (not handled; the page sees undefined).
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(QnCefV8QnAppHandler);
  DISALLOW_COPY_AND_ASSIGN(QnCefV8QnAppHandler);
};

#endif  // RENDER_HOST_QNCEFV8QNAPPHANDLER_H
