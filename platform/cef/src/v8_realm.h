// v8_realm.h: the realms of the V8 API (a realm is one JSCContext with the
// helpers the layer made there before any page script ran) and the calls
// into them that the layer's sources share beyond cef_v8.cpp, which defines
// them: the page globals of the headless host (headless_globals.cpp) make
// native functions and read script values through these.
#ifndef CEF_SRC_V8_REALM_H_
#define CEF_SRC_V8_REALM_H_

#include <jsc/jsc.h>

#include <initializer_list>
#include <string>

#include "platform/cef/include/cef_v8.h"

namespace cef_internal {

// The helpers of a realm, in this order in the array their source
// (kHelpersSource, cef_v8.cpp) returns.
enum Helper {
  kApply,
  kKeys,
  kSame,
  kMakeShim,
  kStringify,
  kToString,
  kWellFormed,  // lone surrogates become U+FFFD (UTF-8 cannot carry them)
  kThrowError,  // (message, typeError): throws at the page's line
  kCall0,       // (f, t, ...): kApply with the arguments given one by one
  kCall1,
  kCall2,
  kCall3,
  kHelperCount
};

struct Realm;

// RealmOfContext returns the realm of context, null when context is null or
// no longer valid.
Realm* RealmOfContext(const CefRefPtr<CefV8Context>& context);

// CallHelper calls helper h of realm with args; returns the result (a new
// reference), or null with *exception set (when exception is not null) when
// the helper threw.
JSCValue* CallHelper(Realm* realm, Helper h, std::initializer_list<JSCValue*> args,
                     CefRefPtr<CefV8Exception>* exception);

// MakeNative returns a shim function named name in realm served by handler
// (a new reference), null on failure. The engine function behind it is made
// once per realm, handler, name and error kind; with type_errors, the
// handler's exceptions are thrown as TypeError.
JSCValue* MakeNative(Realm* realm, const CefString& name, CefRefPtr<CefV8Handler> handler,
                     bool type_errors = false);

// ToJsc returns value in ctx (a new reference; undefined once the engine is
// gone).
JSCValue* ToJsc(const CefRefPtr<CefV8Value>& value, JSCContext* ctx);

// Utf8Of returns the text of the string value v as UTF-8 (a lone surrogate
// becomes U+FFFD); another value is converted as the engine converts it.
std::string Utf8Of(JSCValue* v);

}  // namespace cef_internal

#endif  // CEF_SRC_V8_REALM_H_
