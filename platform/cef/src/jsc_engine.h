// jsc_engine.h: what a host (the headless render loop, the WebKit web
// process extension) needs from the script engine beyond the public V8 API:
// engine lifetime, page contexts and the sinks for console lines and
// uncaught exceptions. Script values live in JavaScriptCore (GLib API); this
// header and the layer's sources are the only code that sees its types.
#ifndef CEF_SRC_JSC_ENGINE_H_
#define CEF_SRC_JSC_ENGINE_H_

#include <jsc/jsc.h>

#include <functional>
#include <string>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_v8.h"

namespace cef_internal {

struct V8Hooks {
  // A console line of a page: level is "log", "info", "warn", "error" or
  // "debug"; text is UTF-8, the arguments joined by one blank (strings as
  // they are, other values as JSON where they have a JSON form).
  std::function<void(CefRefPtr<CefV8Context>, const std::string& level, const std::string& text)>
      console;
  // An exception no script caught: thrown by an extension source while a
  // context was set up, or by a timer callback.
  std::function<void(CefRefPtr<CefV8Context>, CefRefPtr<CefV8Exception>)> uncaught;
};

// V8Startup creates the engine (one JSCVirtualMachine shared by every
// context, and the base realm) when none exists. Returns false when it
// cannot be created. The calling thread becomes the render thread unless one
// was bound before.
bool V8Startup();

// V8Shutdown invalidates every context, forgets the extensions and timers
// and lets the engine go. Values still held elsewhere become inert.
void V8Shutdown();

// V8SetHooks replaces the sinks (empty functions drop the events).
void V8SetHooks(V8Hooks hooks);

// What a context gets besides the registered extensions.
enum class PageGlobals {
  kNone,     // a host that brings its own (WebKit: console, timers, DOM)
  kHeadless  // console, setTimeout and clearTimeout of the headless host
};

// V8CreateContext makes the script context of one page of the headless
// host: a fresh JSCContext on the shared machine with the headless page
// globals, in which every registered extension has run (in registration
// order). Returns null when the engine is not running.
CefRefPtr<CefV8Context> V8CreateContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

// V8AdoptContext makes a CefV8Context of an existing JSCContext (a WebKit
// frame's context of the default script world), with its browser and frame,
// and runs every registered extension into it (in registration order). The
// returned context holds a reference to jsc_context. Adopting the same
// JSCContext again while its context is valid returns the existing one
// without running the extensions a second time. When jsc_context lives on
// another JSCVirtualMachine than the engine's (WebKit's own), that machine
// becomes the engine's: adopt before making values outside any context.
CefRefPtr<CefV8Context> V8AdoptContext(JSCContext* jsc_context, CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       PageGlobals globals = PageGlobals::kNone);

// V8ContextOf returns the valid context made for jsc_context, or null.
CefRefPtr<CefV8Context> V8ContextOf(JSCContext* jsc_context);

// V8JscContext returns the JSCContext of context (no new reference), null
// when it is invalid.
JSCContext* V8JscContext(CefRefPtr<CefV8Context> context);

// V8ReleaseContext makes context invalid (its document was closed or
// navigated away): calls into it do nothing afterwards, its pending timers
// and every task bound to it are dropped, and its global object is let go.
void V8ReleaseContext(CefRefPtr<CefV8Context> context);

// V8ReportUncaught hands an exception to the uncaught sink.
void V8ReportUncaught(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception);

// V8ReportConsole hands a console line to the console sink (a host whose
// console is its own, such as WebKit's, reports its messages through it).
void V8ReportConsole(CefRefPtr<CefV8Context> context, const std::string& level,
                     const std::string& text);

// V8ValueToJson sets *json to JSON.stringify(value) and returns true; sets
// *json to "" and returns true with *is_undefined for a value that has no
// JSON form (undefined, a function); returns false with *error set when
// stringify throws (a cycle, a throwing toJSON).
bool V8ValueToJson(CefRefPtr<CefV8Value> value, std::string* json, bool* is_undefined,
                   std::string* error);

}  // namespace cef_internal

#endif  // CEF_SRC_JSC_ENGINE_H_
