// InputOrigin.cpp: origin-scoped input ids.
#include "render-host/InputOrigin.h"

#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_v8.h"

bool CallerOrigin(std::string* origin) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid()) return false;
  CefRefPtr<CefFrame> frame = context->GetFrame();
  if (!frame || !frame->IsValid()) return false;
  // A frame that has moved on to another document answers for that one:
  // the calling document must still be its current one.
  CefRefPtr<CefV8Context> current = frame->GetV8Context();
  if (!current || !current->IsSame(context)) return false;
  std::string text = frame->GetSecurityOrigin().ToString();
  if (text.empty()) return false;
  *origin = std::move(text);
  return true;
}

bool CallerIsLive() {
  std::string origin;
  return CallerOrigin(&origin);
}

std::string InputKey(const std::string& origin, const std::string& id) {
  if (origin.empty() || id.empty()) return std::string();
  return std::to_string(origin.size()) + ":" + origin + id;
}

std::string OriginScopedId(const std::string& id) {
  std::string origin;
  if (id.empty() || !CallerOrigin(&origin)) return std::string();
  return InputKey(origin, id);
}
