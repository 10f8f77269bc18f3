// cef_render_process_handler.h: the application's callbacks in a renderer.
#ifndef CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_process_message.h"
#include "platform/cef/include/cef_request.h"
#include "platform/cef/include/cef_v8.h"
#include "platform/cef/include/cef_values.h"

// Load notifications are not delivered on this platform; the interface
// exists so that GetLoadHandler keeps its shape.
class CefLoadHandler : public CefBaseRefCounted {};

// Nodes of the document; no document exists on this platform, so
// OnFocusedNodeChanged is never called.
class CefDOMNode : public CefBaseRefCounted {};

// CefRenderProcessHandler: every method has a default that does nothing.
// All are called on the render thread.
class CefRenderProcessHandler : public CefBaseRefCounted {
 public:
  enum NavigationType {
    NAVIGATION_LINK_CLICKED = 0,
    NAVIGATION_FORM_SUBMITTED,
    NAVIGATION_BACK_FORWARD,
    NAVIGATION_RELOAD,
    NAVIGATION_FORM_RESUBMITTED,
    NAVIGATION_OTHER,
  };

  // Called once when the render thread starts; extra_info is empty here.
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
  // Called once when the script engine is ready, before any context exists:
  // the place to call CefRegisterExtension.
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // Called before a page is loaded; returning true cancels the navigation.
  virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                  bool is_redirect) {
    (void)browser, (void)frame, (void)request, (void)navigation_type, (void)is_redirect;
    return false;
  }
  // Called after a page's context has been created and the extensions have
  // run in it, before the page's script runs.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
  }
  // Called before a page's context is released.
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
  }
  // Called for an exception that no script caught.
  virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context,
                                   CefRefPtr<CefV8Exception> exception,
                                   CefRefPtr<CefV8StackTrace> stackTrace) {
    (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
  }
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefDOMNode> node) {
    (void)browser, (void)frame, (void)node;
  }
  // Called for a message from another process. browser is the page the
  // message was addressed to, or null for a message sent to the whole
  // renderer (before any page exists). Return true when the message was
  // handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    (void)browser, (void)source_process, (void)message;
    return false;
  }
};

#endif  // CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_
