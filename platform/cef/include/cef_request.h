// cef_request.h: the request of a navigation.
#ifndef CEF_INCLUDE_CEF_REQUEST_H_
#define CEF_INCLUDE_CEF_REQUEST_H_

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"

class CefRequest : public CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
  virtual CefString GetMethod() = 0;
};

#endif  // CEF_INCLUDE_CEF_REQUEST_H_
