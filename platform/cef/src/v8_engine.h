// v8_engine.h: what the render loop needs from the script engine beyond
// the public V8 API: engine lifetime, page contexts and the sinks for
// console lines and uncaught exceptions.
#ifndef CEF_SRC_V8_ENGINE_H_
#define CEF_SRC_V8_ENGINE_H_

#include <functional>
#include <string>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_v8.h"

namespace cef_internal {

struct V8Hooks {
  // A console line of a page: level is "log", "info", "warn", "error" or
  // "debug"; text is UTF-8, the arguments joined by one blank.
  std::function<void(CefRefPtr<CefV8Context>, const std::string& level,
                     const std::string& text)>
      console;
  // An exception no script caught: thrown by an extension source while a
  // context was set up, or by a timer callback.
  std::function<void(CefRefPtr<CefV8Context>, CefRefPtr<CefV8Exception>)> uncaught;
};

// V8Startup creates the engine when none exists. Returns false when the
// script heap cannot be created.
bool V8Startup();

// V8Shutdown releases every context, forgets the extensions and timers and
// destroys the script heap. Values still held elsewhere become inert.
void V8Shutdown();

// V8SetHooks replaces the sinks (empty functions drop the events).
void V8SetHooks(V8Hooks hooks);

// V8CreateContext makes the script context of one page: a fresh global
// object with console, setTimeout and clearTimeout, in which every
// registered extension has run (in registration order). Returns null when
// the engine is not running.
CefRefPtr<CefV8Context> V8CreateContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

// V8ReleaseContext makes context invalid, drops its pending timers and lets
// its global object go.
void V8ReleaseContext(CefRefPtr<CefV8Context> context);

// V8ReportUncaught hands an exception to the uncaught sink.
void V8ReportUncaught(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception);

// V8ValueToJson sets *json to JSON.stringify(value) and returns true; sets
// *json to "" and returns true with *is_undefined for a value that has no
// JSON form (undefined, a function); returns false with *error set when
// stringify throws (a cycle, a throwing toJSON).
bool V8ValueToJson(CefRefPtr<CefV8Value> value, std::string* json, bool* is_undefined,
                   std::string* error);

}  // namespace cef_internal

#endif  // CEF_SRC_V8_ENGINE_H_
