// cef_browser.h: the renderer's view of one browser (one loaded page).
#ifndef CEF_INCLUDE_CEF_BROWSER_H_
#define CEF_INCLUDE_CEF_BROWSER_H_

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_process_message.h"

// CefBrowser is one browser of the browser process as the renderer sees it.
// On this platform every page the browser loads has its own browser with a
// single (main) frame.
class CefBrowser : public CefBaseRefCounted {
 public:
  // GetIdentifier returns the browser's id, unique in the process.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  // SendProcessMessage sends message to target_process (only PID_BROWSER
  // is reachable from a renderer). The message is copied; the caller keeps
  // its own. Returns false when the target cannot be reached.
  virtual bool SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // CEF_INCLUDE_CEF_BROWSER_H_
