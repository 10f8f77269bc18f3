// cef_process_message.cpp: CefProcessMessage.
#include "platform/cef/include/cef_process_message.h"

#include "platform/cef/src/cef_values_impl.h"

namespace cef_internal {

// Creates and copies process messages; Copy makes a message of the same name and gives it a list
// built by CopyOf instead of sharing args_, which must not be null.
CefRefPtr<CefProcessMessage> ProcessMessageImpl::Copy() {
  CefRefPtr<ProcessMessageImpl> copy = new ProcessMessageImpl(name_);
  copy->args_ = ListValueImpl::CopyOf(*args_);
  return copy.get();
}

}  // namespace cef_internal

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new cef_internal::ProcessMessageImpl(name);
}
