// QnCefV8QnVelardAccessor.cpp: the "id" property of a secure-input object.
#include "render-host/QnCefV8QnVelardAccessor.h"

namespace {
// Must equal the name under which NewInputObject registers the property, or Get and Set would turn
// its reads and writes away.
const char kIdProperty[] = "id";
}  // namespace

bool QnCefV8QnVelardAccessor::Get(const CefString& name, const CefRefPtr<CefV8Value> object,
                                  CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)exception;
  if (name != kIdProperty) return false;
  retval = CefV8Value::CreateString(m_id);
  return true;
}

bool QnCefV8QnVelardAccessor::Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                                  const CefRefPtr<CefV8Value> value, CefString& exception) {
  (void)object, (void)value, (void)exception;
  // Accepting "id" without storing the value keeps the object's methods tied to the input it was
  // made for.
  return name == kIdProperty;
}
