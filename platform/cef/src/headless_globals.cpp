// headless_globals.cpp: the page globals of the headless host: console,
// setTimeout and clearTimeout. (WebKit's pages have their own.)
#include "platform/cef/src/headless_globals.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/cef/include/cef_task.h"
#include "platform/cef/src/jsc_engine.h"
#include "platform/cef/src/render_thread.h"
#include "platform/cef/src/v8_realm.h"

namespace cef_internal {
namespace {

// ---------------------------------------------------------------------------
// Console.

const char* const kConsoleLevels[] = {"log", "info", "warn", "error", "debug"};

// A console argument as text: a string as it is, another value as JSON
// where it has a JSON form, otherwise as String(value).
std::string ConsoleText(Realm* realm, JSCValue* v) {
  if (jsc_value_is_string(v)) return Utf8Of(v);
  if (jsc_value_is_object(v) && !jsc_value_is_function(v)) {
    JSCValue* json = CallHelper(realm, kStringify, {v}, nullptr);
    // The result can be null or a non-string, as JSON.stringify gives undefined when toJSON
    // returns undefined; both fall through to the String form. The flag is kept apart from the
    // text because json is released before the decision.
    bool usable = json && jsc_value_is_string(json);
    std::string text = usable ? Utf8Of(json) : "";
    if (json) g_object_unref(json);
    if (usable) return text;
  }
  JSCValue* s = CallHelper(realm, kToString, {v}, nullptr);
  std::string text = s ? Utf8Of(s) : "";
  if (s) g_object_unref(s);
  return text;
}

class ConsoleHandler : public CefV8Handler {
 public:
  // One handler serves all the levels: the name a function was made with arrives here and is
  // passed on as the level. Leaving the return value unset and returning true also covers a
  // context without a realm, where the line is dropped.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>&, CefString&) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    Realm* realm = RealmOfContext(context);
    if (!realm) return true;
    JSCContext* ctx = V8JscContext(context);
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i) text.push_back(' ');
      JSCValue* v = ToJsc(arguments[i], ctx);
      text += ConsoleText(realm, v);
      g_object_unref(v);
    }
    V8ReportConsole(context, name.ToString(), text);
    return true;
  }
  IMPLEMENT_REFCOUNTING(ConsoleHandler);
};

// ---------------------------------------------------------------------------
// Timers.

class TimerTask;

// The pending timers by id, and the id of the next one: made with the first
// timer, let go when the engine shuts down (CancelTimers(nullptr)).
struct TimerTable {
  std::map<int, CefRefPtr<TimerTask>> pending;
  int next_id = 1;
};

// Null means no table exists, which TimerTask::Execute and CancelTimers check for; only Timers()
// creates one.
TimerTable* g_timers = nullptr;

TimerTable* Timers() {
  if (!g_timers) g_timers = new TimerTable();
  return g_timers;
}

class TimerTask : public CefTask {
 public:
  TimerTask(int id, CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
            CefV8ValueList arguments)
      : id_(id), context_(context), function_(function), arguments_(std::move(arguments)) {}

  // Drops the references to the function, arguments and context, so a finished or cancelled timer
  // no longer keeps them alive. Each caller here holds its own reference to the task during the
  // call, because removing it from the queue may release another.
  void Cancel() {
    cancelled_ = true;
    RemoveDelayedTask(this);
    function_ = nullptr;
    arguments_.clear();
    context_ = nullptr;
  }

  // Everything the call needs is moved to locals and the timer is retired before the script runs.
  // A callback that clears its own id therefore finds nothing pending, and one that leads to its
  // context being released or the table being deleted does no harm, since neither the table nor
  // the members are used afterwards.
  void Execute() override {
    if (cancelled_ || !g_timers) return;
    // Erasing the table entry and leaving the queue may drop the other references, so this one
    // keeps the object alive until the method returns.
    CefRefPtr<TimerTask> keep(this);
    g_timers->pending.erase(id_);
    CefRefPtr<CefV8Value> function = function_;
    CefRefPtr<CefV8Context> context = context_;
    CefV8ValueList arguments;
    arguments.swap(arguments_);
    Cancel();
    if (!context || !context->IsValid()) return;
    CefRefPtr<CefV8Value> result =
        function->ExecuteFunctionWithContext(context, nullptr, arguments);
    if (!result && function->HasException()) V8ReportUncaught(context, function->GetException());
  }

  CefRefPtr<CefV8Context> context() const { return context_; }

 private:
  int id_;
  bool cancelled_ = false;
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> function_;
  CefV8ValueList arguments_;
  IMPLEMENT_REFCOUNTING(TimerTask);
  DISALLOW_COPY_AND_ASSIGN(TimerTask);
};

class TimerHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    TimerTable* timers = Timers();
    if (name == "clearTimeout") {
      // A missing or non-numeric id, like the id of a timer that has already fired, is ignored
      // without an exception.
      if (arguments.empty() || !arguments[0]->IsDouble()) return true;
      auto it = timers->pending.find(arguments[0]->GetIntValue());
      if (it == timers->pending.end()) return true;
      CefRefPtr<TimerTask> task = it->second;
      timers->pending.erase(it);
      task->Cancel();
      return true;
    }
    if (arguments.empty() || !arguments[0]->IsFunction()) {
      exception = "setTimeout needs a function";
      return true;
    }
    double delay =
        arguments.size() >= 2 && arguments[1]->IsDouble() ? arguments[1]->GetDoubleValue() : 0;
    // Written as a negation so that NaN becomes 0 too, along with negative delays.
    if (!(delay > 0)) delay = 0;
    // The cap keeps the later cast to an integer defined even for Infinity: a delay of 1e12
    // becomes 2147483647. Fractions are cut off by that cast, so 1.9 becomes 1.
    delay = std::min(delay, 2147483647.0);
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context) {
      // Ids start at 1, so 0 matches no pending timer and passing it to clearTimeout does nothing.
      retval = CefV8Value::CreateInt(0);
      return true;
    }
    // Arguments after the delay go to the callback: setTimeout(f, 10, "a", "b") keeps "a" and "b".
    // With setTimeout(f) the minimum is 1, so the range is empty rather than starting past the
    // end.
    CefV8ValueList rest(
        arguments.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(2, arguments.size())),
        arguments.end());
    int id = timers->next_id++;
    if (timers->next_id <= 0) timers->next_id = 1;
    CefRefPtr<TimerTask> task = new TimerTask(id, context, arguments[0], std::move(rest));
    timers->pending[id] = task;
    CefPostDelayedTask(TID_RENDERER, task.get(), static_cast<int64_t>(delay));
    retval = CefV8Value::CreateInt(id);
    return true;
  }
  IMPLEMENT_REFCOUNTING(TimerHandler);
};

}  // namespace

// Does nothing if the context has no realm or JSCContext. Setting a property leaves the caller's
// reference in place, so each function and the console object are released here once stored.
void InstallHeadlessGlobals(CefRefPtr<CefV8Context> context) {
  Realm* realm = RealmOfContext(context);
  JSCContext* ctx = V8JscContext(context);
  if (!realm || !ctx) return;
  JSCValue* global = jsc_context_get_global_object(ctx);
  CefRefPtr<CefV8Handler> console = new ConsoleHandler();
  JSCValue* console_object = jsc_value_new_object(ctx, nullptr, nullptr);
  for (const char* level : kConsoleLevels) {
    JSCValue* f = MakeNative(realm, level, console);
    if (f) {
      jsc_value_object_set_property(console_object, level, f);
      g_object_unref(f);
    }
  }
  jsc_value_object_set_property(global, "console", console_object);
  g_object_unref(console_object);
  CefRefPtr<CefV8Handler> timers = new TimerHandler();
  for (const char* name : {"setTimeout", "clearTimeout"}) {
    JSCValue* f = MakeNative(realm, name, timers, true);
    if (f) {
      jsc_value_object_set_property(global, name, f);
      g_object_unref(f);
    }
  }
  g_object_unref(global);
  // Clears an exception left by the steps above, so that it is not taken for one raised by the
  // code that runs in the context next.
  jsc_context_clear_exception(ctx);
}

void CancelTimers(const CefV8Context* context) {
  if (!g_timers) return;
  if (!context) {
    // The entries are moved out and the global is reset before any task is cancelled, so whatever
    // the released references set off finds no table instead of a map being walked. The next
    // Timers() call starts a new table at id 1.
    std::map<int, CefRefPtr<TimerTask>> timers;
    timers.swap(g_timers->pending);
    delete g_timers;
    g_timers = nullptr;
    for (auto& t : timers) t.second->Cancel();
    return;
  }
  auto& timers = g_timers->pending;
  for (auto it = timers.begin(); it != timers.end();) {
    // Contexts are compared by address. The entry is erased before the cancel, with the iterator
    // taken from erase, and the local reference keeps the task alive in between.
    if (it->second->context().get() == context) {
      CefRefPtr<TimerTask> task = it->second;
      it = timers.erase(it);
      task->Cancel();
    } else {
      ++it;
    }
  }
}

}  // namespace cef_internal
