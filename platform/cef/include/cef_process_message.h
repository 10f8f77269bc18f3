// cef_process_message.h: messages between the browser and renderer processes.
#ifndef CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
#define CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"
#include "platform/cef/include/cef_values.h"

// CefProcessMessage is a name and an ordered argument list. A message made
// with Create is writable; a received message is read-only.
class CefProcessMessage : public CefBaseRefCounted {
 public:
  // Create returns a new message with that name and an empty argument list.
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  // Copy returns a writable copy of the message.
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  // GetArgumentList returns the message's own list (not a copy).
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};

#endif  // CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
