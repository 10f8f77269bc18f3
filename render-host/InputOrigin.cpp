// InputOrigin.cpp: origin-scoped input ids and keyboards.
#include "render-host/InputOrigin.h"

#include <map>

#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_v8.h"

namespace {

// The origin each keyboard id was made for; touched on the render thread
// only.
std::map<int32_t, std::string>& KeyboardOrigins() {
  static auto* origins = new std::map<int32_t, std::string>();  // lives as long as the process
  return *origins;
}

}  // namespace

std::string CallerOrigin() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) return std::string();
  CefRefPtr<CefFrame> frame = context->GetFrame();
  if (!frame) return std::string();
  return frame->GetSecurityOrigin().ToString();
}

std::string OriginScopedId(const std::string& id) {
  if (id.empty()) return id;
  const std::string origin = CallerOrigin();
  if (origin.empty()) return id;
  return origin + " " + id;
}

void RecordKeyboardOrigin(int32_t kbdid) { KeyboardOrigins()[kbdid] = CallerOrigin(); }

bool KeyboardBelongsToCaller(int32_t kbdid) {
  const auto& origins = KeyboardOrigins();
  const auto it = origins.find(kbdid);
  return it == origins.end() || it->second == CallerOrigin();
}
