// headless_globals.h: the page globals of the headless host (console,
// setTimeout, clearTimeout), which a context made with
// PageGlobals::kHeadless gets before the registered extensions run in it.
#ifndef CEF_SRC_HEADLESS_GLOBALS_H_
#define CEF_SRC_HEADLESS_GLOBALS_H_

#include "platform/cef/include/cef_v8.h"

namespace cef_internal {

// InstallHeadlessGlobals gives the global object of context (a valid one)
// console, with one method per level (log, info, warn, error, debug), each
// reporting its arguments as one line of that level (V8ReportConsole), and
// setTimeout and clearTimeout, whose callbacks run as delayed tasks on the
// render thread (an exception they throw goes to V8ReportUncaught).
void InstallHeadlessGlobals(CefRefPtr<CefV8Context> context);

// CancelTimers cancels the pending timers of context; with null, every
// pending timer, and the timer ids start from 1 again (the engine shuts
// down).
void CancelTimers(const CefV8Context* context);

}  // namespace cef_internal

#endif  // CEF_SRC_HEADLESS_GLOBALS_H_
