// browser_impl.h: the renderer's browser and frame objects, one pair per
// page the browser loads.
#ifndef CEF_SRC_BROWSER_IMPL_H_
#define CEF_SRC_BROWSER_IMPL_H_

#include <functional>
#include <string>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_request.h"
#include "platform/cef/include/cef_v8.h"

namespace cef_internal {

// Where outgoing process messages go: (page id, message).
using MessageSink = std::function<bool(int, CefRefPtr<CefProcessMessage>)>;

class FrameImpl;

// The security origin of a page loaded without one: that of a page file in
// the browser, so that pages share inputs as the files of one folder do.
constexpr char kDefaultPageOrigin[] = "file://";

class BrowserImpl : public CefBrowser {
 public:
  BrowserImpl(int id, const CefString& url, MessageSink sink);

  // Closed drops the frame (and with it the context) and the sink.
  void Closed();

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  bool SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

  FrameImpl* frame() { return frame_.get(); }

 private:
  int id_;
  CefRefPtr<FrameImpl> frame_;
  MessageSink sink_;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
  DISALLOW_COPY_AND_ASSIGN(BrowserImpl);
};

class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, const CefString& url) : browser_(browser), url_(url) {}

  void SetContext(CefRefPtr<CefV8Context> context) { context_ = context; }
  void SetSecurityOrigin(const CefString& origin) { origin_ = origin; }
  void Detach() {
    context_ = nullptr;
    browser_ = nullptr;
  }

  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return true; }
  int64_t GetIdentifier() override { return browser_ ? browser_->GetIdentifier() : 0; }
  CefString GetURL() override { return url_; }
  CefString GetSecurityOrigin() override { return origin_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefV8Context> GetV8Context() override { return context_; }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;

 private:
  BrowserImpl* browser_;  // the browser owns the frame
  CefString url_;
  CefString origin_ = kDefaultPageOrigin;
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
  DISALLOW_COPY_AND_ASSIGN(FrameImpl);
};

class RequestImpl : public CefRequest {
 public:
  explicit RequestImpl(const CefString& url) : url_(url) {}
  CefString GetURL() override { return url_; }
  CefString GetMethod() override { return "GET"; }

 private:
  CefString url_;
  IMPLEMENT_REFCOUNTING(RequestImpl);
  DISALLOW_COPY_AND_ASSIGN(RequestImpl);
};

}  // namespace cef_internal

#endif  // CEF_SRC_BROWSER_IMPL_H_
