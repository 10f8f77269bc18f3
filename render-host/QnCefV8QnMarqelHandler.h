// QnCefV8QnMarqelHandler.h: the native side of the QnMarqel script object
// (certificates and signing). None of these services exists in this
// client: every function answers "not implemented".
#ifndef RENDER_HOST_QNCEFV8QNMARQELHANDLER_H
#define RENDER_HOST_QNCEFV8QNMARQELHANDLER_H

#include "platform/cef/include/cef_v8.h"

class QnCefV8QnMarqelHandler : public CefV8Handler {
 public:
  QnCefV8QnMarqelHandler() = default;

  // Execute serves getCertList, selectCert, getSignCertInfo, getSignCert,
  // sign, createX509ReqData and importCertData: with an accepted argument
  // count it sets retval to a new {retval "", errorcode "E:10", errormsg
  // "ERROR_NO_IMPLEMENT"} and returns true. Any other name or count returns
  // false. Arguments are never read.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  bool NotImplemented(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                      CefRefPtr<CefV8Value>& retval, CefString& exception);

  IMPLEMENT_REFCOUNTING(QnCefV8QnMarqelHandler);
  DISALLOW_COPY_AND_ASSIGN(QnCefV8QnMarqelHandler);
};

#endif  // RENDER_HOST_QNCEFV8QNMARQELHANDLER_H
