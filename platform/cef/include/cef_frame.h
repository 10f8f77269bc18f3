// cef_frame.h: a frame of a browser.
#ifndef CEF_INCLUDE_CEF_FRAME_H_
#define CEF_INCLUDE_CEF_FRAME_H_

#include <cstdint>

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"

class CefBrowser;
class CefV8Context;

class CefFrame : public CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual int64_t GetIdentifier() = 0;
  // GetURL returns the address of the loaded page (its name on this platform).
  virtual CefString GetURL() = 0;
  // GetSecurityOrigin returns the security origin of the loaded document,
  // serialised as the web does ("https://bank.test", "file://"); an opaque
  // origin, which equals no other, is "null/" and a number of its own per
  // document. It never holds a blank. Not part of the framework's own
  // frame: there, frames of different sites never share a renderer
  // process; on this platform they do, so render-host keeps each origin's
  // inputs apart by it.
  virtual CefString GetSecurityOrigin() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // GetV8Context returns the frame's script context, null before its page
  // has been set up.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
  // ExecuteJavaScript runs code in the frame's context; the result and any
  // exception are dropped (an uncaught exception is reported as such).
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                 int start_line) = 0;
};

#endif  // CEF_INCLUDE_CEF_FRAME_H_
