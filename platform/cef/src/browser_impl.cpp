// browser_impl.cpp: browser and frame objects of the renderer.
#include "platform/cef/src/browser_impl.h"

#include "platform/cef/src/jsc_engine.h"

namespace cef_internal {

// Each browser makes its one frame and gives it a plain pointer back to itself, so Closed has to
// detach the frame; from then on sends return false and scripts given to the frame are ignored.
BrowserImpl::BrowserImpl(int id, const CefString& url, MessageSink sink)
    : id_(id), frame_(new FrameImpl(this, url)), sink_(std::move(sink)) {}

void BrowserImpl::Closed() {
  if (frame_) frame_->Detach();
  // Frees whatever the sink's callable holds.
  sink_ = nullptr;
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return frame_.get(); }

bool BrowserImpl::SendProcessMessage(CefProcessId target_process,
                                     CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_BROWSER || !message || !sink_) return false;
  return sink_(id_, message);
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                  int start_line) {
  if (!context_) return;
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // A failed Eval is reported only if it left an exception object.
  if (!context_->Eval(code, script_url, start_line, retval, exception) && exception) {
    V8ReportUncaught(context_, exception);
  }
}

}  // namespace cef_internal
