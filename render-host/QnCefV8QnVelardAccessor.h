// QnCefV8QnVelardAccessor.h: the "id" property of a secure-input object.
#ifndef RENDER_HOST_QNCEFV8QNVELARDACCESSOR_H
#define RENDER_HOST_QNCEFV8QNVELARDACCESSOR_H

#include "platform/cef/include/cef_v8.h"

// QnCefV8QnVelardAccessor serves the read-only property "id" of the object
// that QnVelard.initinput returns: reading it gives the input id fixed at
// construction; assigning to it is accepted and changes nothing.
class QnCefV8QnVelardAccessor : public CefV8Accessor {
 public:
  explicit QnCefV8QnVelardAccessor(const CefString& id) : m_id(id) {}
  ~QnCefV8QnVelardAccessor() override { m_id.ClearAndFree(); }

  // Get answers "id" with a new string value of the input id and returns
  // true; any other name returns false (the property reads undefined).
  bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
           CefString& exception) override;

  // Set returns true for "id" (the assignment is swallowed) and false for any
  // other name; it never changes the id.
  bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
           const CefRefPtr<CefV8Value> value, CefString& exception) override;

 private:
  CefString m_id;

  IMPLEMENT_REFCOUNTING(QnCefV8QnVelardAccessor);
  DISALLOW_COPY_AND_ASSIGN(QnCefV8QnVelardAccessor);
};

#endif  // RENDER_HOST_QNCEFV8QNVELARDACCESSOR_H
