// Script values, handlers, accessors, contexts and tasks, exercised from
// pages run by the real render loop.
#include "platform/cef/include/cef_v8.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/include/cef_app.h"
#include "platform/cef/include/cef_task.h"
#include "tests/support/renderer_harness.h"

namespace {

using json = nlohmann::json;

// Runs scripts in pages of a render loop and checks how values, handlers, accessors and tasks pass
// between C++ and script. TestApp registers an extension whose native functions end in
// TestHandler::Execute, where the first argument of T.raw picks the action and the result is
// returned or thrown in the page. V8Test starts the loop with page 1 loaded, and the tests send it
// code and compare the replies. What a reply cannot show, such as the order of tasks, goes through
// Log into g_log, which TakeLog empties and returns.
std::mutex g_log_mu;
std::vector<std::string> g_log;

void Log(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back(s);
}
std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  std::vector<std::string> out;
  // Swapping under the lock reads and empties the log in one step, so an entry added meanwhile is
  // neither lost nor seen twice.
  out.swap(g_log);
  return out;
}

class LogTask : public CefTask {
 public:
  LogTask(std::string text, bool post_again) : text_(std::move(text)), post_again_(post_again) {}
  void Execute() override {
    Log(text_);
    // The follow-up is created with false, so the chain ends after two runs: "task", then "task
    // again".
    if (post_again_) CefPostTask(TID_RENDERER, new LogTask(text_ + " again", false));
  }

 private:
  std::string text_;
  bool post_again_;
  IMPLEMENT_REFCOUNTING(LogTask);
};

// Calls a script function after the handler call that supplied it has returned. It keeps the
// context along with the function because the call has to name the context it runs in.
class CallbackTask : public CefTask {
 public:
  CallbackTask(CefRefPtr<CefV8Value> fn, CefRefPtr<CefV8Context> context)
      : fn_(fn), context_(context) {}
  void Execute() override {
    CefV8ValueList args = {CefV8Value::CreateString("from task")};
    CefRefPtr<CefV8Value> r = fn_->ExecuteFunctionWithContext(context_, nullptr, args);
    // A null result has two causes. If the function threw, HasException is true; if it was not run
    // at all, as after its page closed, there is no exception, and the next statement must not try
    // to read one.
    if (!r && !fn_->HasException()) return Log("callback not run");
    Log(r ? "callback returned " + r->GetStringValue().ToString()
          : "callback threw " + fn_->GetException()->GetMessage().ToString());
  }

 private:
  CefRefPtr<CefV8Value> fn_;
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(CallbackTask);
};

// Returning true from Get means the name was handled, with either a value or an exception as the
// outcome. Set only logs the value and stores nothing, so a.id still reads "the-id" after a.id =
// 'other'.
class IdAccessor : public CefV8Accessor {
 public:
  bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
           CefString& exception) override {
    (void)object;
    if (name == "id") {
      retval = CefV8Value::CreateString("the-id");
      return true;
    }
    if (name == "boom") {
      // Handled, but with an exception in place of a value: reading the property throws "getter
      // failed" in the page.
      exception = "getter failed";
      return true;
    }
    return false;
  }
  bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
           const CefRefPtr<CefV8Value> value, CefString& exception) override {
    (void)object;
    Log("set " + name.ToString() + "=" + value->GetStringValue().ToString());
    (void)exception;
    return name == "id";
  }
  IMPLEMENT_REFCOUNTING(IdAccessor);
};

// One call of T.raw(what, arg, ...): what the handler was given, and its
// answer.
struct RawCall {
  CefV8Handler* handler;
  CefRefPtr<CefV8Value> object;
  const CefV8ValueList& arguments;
  CefRefPtr<CefV8Value> arg;  // arguments[1], or undefined
  CefRefPtr<CefV8Value>& retval;
  CefString& exception;
};

bool RawObject(RawCall& c) {
  c.retval = CefV8Value::CreateObject(nullptr, nullptr);
  c.retval->SetValue("b", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE);
  c.retval->SetValue("a", CefV8Value::CreateString("x"), V8_PROPERTY_ATTRIBUTE_NONE);
  c.retval->SetValue("hidden", CefV8Value::CreateBool(true), V8_PROPERTY_ATTRIBUTE_DONTENUM);
  c.retval->SetValue("fixed", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_READONLY);
  return true;
}

bool RawPost(RawCall& c) {
  Log("call begins");
  CefPostTask(TID_RENDERER, new LogTask("task", c.arg->GetBoolValue()));
  Log("call ends");
  return true;
}

// The type tests of arg, its int value and its string value.
bool RawTypes(RawCall& c) {
  const CefRefPtr<CefV8Value>& arg = c.arg;
  std::string t;
  if (arg->IsUndefined()) t += "undefined ";
  if (arg->IsNull()) t += "null ";
  if (arg->IsBool()) t += "bool ";
  if (arg->IsInt()) t += "int ";
  if (arg->IsUInt()) t += "uint ";
  if (arg->IsDouble()) t += "double ";
  if (arg->IsString()) t += "string ";
  if (arg->IsObject()) t += "object ";
  if (arg->IsArray()) t += "array ";
  if (arg->IsFunction()) t += "function ";
  t += std::to_string(arg->GetIntValue()) + " '" + arg->GetStringValue().ToString() + "'";
  c.retval = CefV8Value::CreateString(t);
  return true;
}

bool RawKeys(RawCall& c) {
  std::vector<CefString> keys;
  c.arg->GetKeys(keys);
  std::string joined;
  for (auto& k : keys) joined += k.ToString() + ";";
  c.retval = CefV8Value::CreateString(joined);
  return true;
}

bool RawGet(RawCall& c) {
  CefRefPtr<CefV8Value> v = c.arg->GetValue(c.arguments[2]->GetStringValue());
  if (!v) {
    c.exception = "GetValue failed: " + c.arg->GetException()->GetMessage().ToString();
  } else {
    c.retval = v;
  }
  return true;
}

bool RawCallFunction(RawCall& c) {
  CefV8ValueList args(c.arguments.begin() + 2, c.arguments.end());
  c.retval = c.arg->ExecuteFunction(nullptr, args);
  if (!c.retval) c.exception = "call threw " + c.arg->GetException()->GetMessage().ToString();
  return true;
}

bool RawAccessor(RawCall& c) {
  c.retval = CefV8Value::CreateObject(new IdAccessor(), nullptr);
  c.retval->SetValue("id", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE);
  c.retval->SetValue("boom", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE);
  c.retval->SetValue("plain", CefV8Value::CreateInt(7), V8_PROPERTY_ATTRIBUTE_NONE);
  return true;
}

bool RawAccessorless(RawCall& c) {
  CefRefPtr<CefV8Value> o = CefV8Value::CreateObject(nullptr, nullptr);
  c.retval = CefV8Value::CreateBool(
      o->SetValue("id", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
  return true;
}

bool RawIsGlobal(RawCall& c) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  c.retval = CefV8Value::CreateBool(context && context->GetGlobal()->IsSame(c.object));
  return true;
}

// The arguments after the first, as received.
bool RawArgs(RawCall& c) {
  c.retval = CefV8Value::CreateArray(static_cast<int>(c.arguments.size() - 1));
  for (size_t i = 1; i < c.arguments.size(); ++i)
    c.retval->SetValue(static_cast<int>(i - 1), c.arguments[i]);
  return true;
}

bool RawArray(RawCall& c) {
  c.retval = CefV8Value::CreateArray(2);
  c.retval->SetValue(0, CefV8Value::CreateString("zero"));
  c.retval->SetValue(1, CefV8Value::CreateDouble(1.5));
  return true;
}

bool RawSend(RawCall&) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("test_msg");
  m->GetArgumentList()->SetString(0, "word");
  m->GetArgumentList()->SetBool(1, true);
  m->GetArgumentList()->SetInt(2, -3);
  CefV8Context::GetCurrentContext()->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
  return true;
}

// What T.raw(what, ...) does, by what; each answers as the handler does.
const struct {
  const char* what;
  bool (*run)(RawCall& c);
} kRawActions[] = {
    {"throw",
     [](RawCall& c) {
       c.exception = c.arg->GetStringValue();
       return true;
     }},
    {"echo",
     [](RawCall& c) {
       c.retval = c.arg;
       return true;
     }},
    {"object", RawObject},
    {"false",
     [](RawCall& c) {
       c.retval = CefV8Value::CreateString("ignored");
       return false;
     }},
    {"both",
     [](RawCall& c) {
       c.retval = CefV8Value::CreateString("ignored");
       c.exception = "both set";
       return true;
     }},
    {"neither", [](RawCall&) { return true; }},
    {"post", RawPost},
    {"log",
     [](RawCall& c) {
       Log(c.arg->GetStringValue().ToString());
       return true;
     }},
    {"types", RawTypes},
    {"utf8",
     [](RawCall& c) {
       // Through UTF-8 and back: what the engine side of a handler sees.
       c.retval = CefV8Value::CreateString(CefString(c.arg->GetStringValue().ToString()));
       return true;
     }},
    {"keys", RawKeys},
    {"get", RawGet},
    {"callback",
     [](RawCall& c) {
       CefPostTask(TID_RENDERER, new CallbackTask(c.arg, CefV8Context::GetCurrentContext()));
       return true;
     }},
    {"later",
     [](RawCall& c) {
       CefPostDelayedTask(TID_RENDERER, new CallbackTask(c.arg, CefV8Context::GetCurrentContext()),
                          20);
       return true;
     }},
    {"call", RawCallFunction},
    {"accessor", RawAccessor},
    {"accessorless", RawAccessorless},
    {"function",
     [](RawCall& c) {
       c.retval = CefV8Value::CreateFunction("count", c.handler);
       return true;
     }},
    {"receiver",
     [](RawCall& c) {
       c.retval = c.object;
       return true;
     }},
    {"isglobal", RawIsGlobal},
    {"args", RawArgs},
    {"array", RawArray},
    {"send", RawSend},
};

// The test extension's handler: count answers its argument count; for raw,
// argument 0 names what to do (kRawActions).
class TestHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    if (name == "count") {
      retval = CefV8Value::CreateInt(static_cast<int>(arguments.size()));
      return true;
    }
    if (name != "raw" || arguments.empty()) return false;
    const std::string what = arguments[0]->GetStringValue().ToString();
    RawCall call{this,      object,
                 arguments, arguments.size() > 1 ? arguments[1] : CefV8Value::CreateUndefined(),
                 retval,    exception};
    for (const auto& action : kRawActions) {
      if (what == action.what) return action.run(call);
    }
    return false;
  }
  IMPLEMENT_REFCOUNTING(TestHandler);
};

// "native function" is V8's extension syntax for a function implemented by the handler. Declaring
// each inside a function scope hides its name from the page. T.call wraps count with two fixed
// parameters, whereas T.raw is the native itself. order lets a later extension show when it ran.
const char kExtension[] =
    "var T;if (!T) T = {};"
    "(function() { T.call = function(a, b) { native function count(); return count(a, b); }; })();"
    "(function() { native function raw(); T.raw = raw; })();"
    "var order = ['T'];";

class TestApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnWebKitInitialized() override {
    EXPECT_TRUE(CefRegisterExtension("v8/test", kExtension, new TestHandler()));
    // A name can be registered once; the second attempt is refused. "v8/second" appends to order,
    // which works only if the first extension has already run in that context.
    EXPECT_FALSE(CefRegisterExtension("v8/test", "var again = 1;", new TestHandler()));
    EXPECT_TRUE(CefRegisterExtension("v8/second", "order.push('second');", new TestHandler()));
  }
  IMPLEMENT_REFCOUNTING(TestApp);
};

// GoogleTest builds a new fixture for each test, so each gets its own render loop and registers
// the extensions afresh.
class V8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_log is global and outlives the fixture, so entries left by an earlier test are dropped
    // first.
    TakeLog();
    json loaded = shell_.Load("var loadedFine = true;");
    ASSERT_EQ(loaded.value("ok", false), true) << loaded.dump();
  }
  // The loop must still end with exit code 0 after whatever the test did to it.
  void TearDown() override { EXPECT_EQ(shell_.Close(), 0); }

  RendererHarness shell_{new TestApp()};
};

TEST_F(V8Test, HandlerAnswersReachThePage) {
  struct Case {
    const char* code;
    json expected;
  } cases[] = {
      {"try { T.raw('throw', 'the text'); 'no throw' } catch (e) { [e instanceof Error, e.message] "
       "}",
       json::array({true, "the text"})},
      {"try { T.raw('both'); 'no throw' } catch (e) { e.message }", "both set"},
      {"T.raw('false') === undefined", true},
      {"T.raw('neither') === undefined", true},
      {"T.raw('unknown') === undefined", true},
      {"var o = {k: 1}; T.raw('echo', o) === o", true},
      {"var r = T.raw('object'); [Object.keys(r), r.b, r.a, r.hidden, (r.fixed = 5, r.fixed)]",
       json::array({json::array({"b", "a", "fixed"}), 2, "x", true, 1})},
      {"T.raw('object') !== T.raw('object')", true},
      {"[T.raw('echo', 'text'), T.raw('echo', 7), T.raw('echo', null), T.raw('echo', true)]",
       json::array({"text", 7, nullptr, true})},
      {"var a = T.raw('array'); [Array.isArray(a), a.length, a[0], a[1]]",
       json::array({true, 2, "zero", 1.5})},
  };
  // The cases run one after another in the same page, so a variable set by one is still there for
  // the next.
  for (const Case& c : cases) EXPECT_EQ(shell_.EvalValue(c.code), c.expected) << c.code;
}

TEST_F(V8Test, WrappersPassTheDeclaredArgumentCount) {
  EXPECT_EQ(shell_.EvalValue("[T.call(), T.call(1), T.call(1, 2, 3)]"), json::array({2, 2, 2}));
  // The bare native sees exactly what it is given.
  EXPECT_EQ(shell_.EvalValue("[T.raw('echo'), T.raw.length, T.raw.name]"),
            json::array({nullptr, 0, "raw"}));
  // Every count of arguments arrives whole and in order, whether the call
  // hands them over one by one or as a list (beyond four).
  struct Case {
    const char* code;
    json expected;
  } cases[] = {
      {"T.raw('args')", json::array()},
      {"T.raw('args', 'a')", json::array({"a"})},
      {"T.raw('args', 1, undefined, 'c')", json::array({1, nullptr, "c"})},
      {"T.raw('args', 1, 2, 3, 4, 5)", json::array({1, 2, 3, 4, 5})},
      {"T.raw.apply(null, ['args', 'a', {k: 1}, [2], null, false, 6, 7, 8])",
       json::array({"a", {{"k", 1}}, json::array({2}), nullptr, false, 6, 7, 8})},
      {"var o = {k: 2}; T.raw('args', o)[0] === o", true},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_.EvalValue(c.code), c.expected) << c.code;
}

TEST_F(V8Test, NativesAreNotReachableFromThePage) {
  // typeof does not throw for an unknown name, so a hidden name reads as "undefined". The -1 adds
  // that the last name is not among the global object's keys either.
  EXPECT_EQ(shell_.EvalValue("[typeof count, typeof raw, typeof __cefExtensionNatives__, "
                             "Object.keys(this).indexOf('__cefExtensionNatives__')]"),
            json::array({"undefined", "undefined", "undefined", -1}));
  // Extensions ran in registration order, before the page.
  EXPECT_EQ(shell_.EvalValue("order"), json::array({"T", "second"}));
}

TEST_F(V8Test, ValueTypes) {
  struct Case {
    const char* value;
    const char* types;
  } cases[] = {
      {"undefined", "undefined 0 ''"},
      {"null", "null 0 ''"},
      {"true", "bool 0 ''"},
      {"7", "int uint double 7 ''"},
      {"-7", "int double -7 ''"},
      {"2147483648", "uint double -2147483648 ''"},
      {"1.5", "double 1 ''"},
      {"-0", "double 0 ''"},
      {"NaN", "double 0 ''"},
      {"'85'", "string 0 '85'"},
      {"({})", "object 0 ''"},
      {"[]", "object array 0 ''"},
      {"function() {}", "object function 0 ''"},
  };
  for (const Case& c : cases) {
    // The number in the answer is GetIntValue. 2147483648 is 2^31, which fits uint but not int, so
    // it wraps to -2147483648; 1.5 is cut to 1, and the string '85' gives 0 because it is not
    // parsed. -0 is only a double, since an integer has no negative zero.
    EXPECT_EQ(shell_.EvalValue(std::string("T.raw('types', ") + c.value + ")"), c.types) << c.value;
  }
}

TEST_F(V8Test, StringsKeepUtf16Semantics) {
  // A non-BMP character is two UTF-16 units in script and survives UTF-8.
  EXPECT_EQ(shell_.EvalValue("var s = 'a\\u00e9\\u4e2d\\ud83d\\ude00'; "
                             "var r = T.raw('utf8', s); [r === s, r.length]"),
            json::array({true, 5}));
  // A lone surrogate cannot go through UTF-8: it becomes U+FFFD.
  EXPECT_EQ(shell_.EvalValue("T.raw('utf8', 'x\\ud800y') === 'x\\ufffdy'"), true);
  // 3 units before the NUL, the NUL itself and 6 after it make 10, so the string is not cut at the
  // NUL.
  EXPECT_EQ(shell_.EvalValue("T.raw('echo', 'nul\\u0000inside').length"), 10);
}

TEST_F(V8Test, ObjectOperations) {
  // JavaScript lists integer-like keys first and the others in insertion order, so 3 comes before
  // z and a.
  EXPECT_EQ(shell_.EvalValue("T.raw('keys', {z: 1, a: 2, 3: 'x'})"), "3;z;a;");
  EXPECT_EQ(shell_.EvalValue("T.raw('get', {k: 'v'}, 'k')"), "v");
  EXPECT_EQ(shell_.EvalValue("T.raw('get', {}, 'missing') === undefined"), true);
  EXPECT_EQ(shell_.EvalValue("try { T.raw('get', {get k() { throw new Error('inner'); }}, 'k') } "
                             "catch (e) { e.message }"),
            "GetValue failed: Error: inner");
}

TEST_F(V8Test, AccessorProperties) {
  TakeLog();
  EXPECT_EQ(shell_.EvalValue("var a = T.raw('accessor'); a.id = 'other'; "
                             "[a.id, a.plain, Object.keys(a)]"),
            json::array({"the-id", 7, json::array({"id", "boom", "plain"})}));
  // The assignment reached the accessor exactly once, and reading the properties logged nothing.
  EXPECT_EQ(TakeLog(), std::vector<std::string>({"set id=other"}));
  EXPECT_EQ(shell_.EvalValue("try { T.raw('accessor').boom } catch (e) { e.message }"),
            "getter failed");
  EXPECT_EQ(shell_.EvalValue("T.raw('accessorless')"), false);
}

TEST_F(V8Test, ReceiverAndCurrentContext) {
  EXPECT_EQ(shell_.EvalValue("var o = {f: T.raw}; o.f('receiver') === o"), true);
  EXPECT_EQ(shell_.EvalValue("var g = T.raw; g('isglobal')"), true);  // a plain call
  EXPECT_EQ(shell_.EvalValue("T.raw('isglobal')"), false);            // a method call
  EXPECT_EQ(shell_.EvalValue("var f = T.raw('function'); [f.name, f(1, 2, 3)]"),
            json::array({"count", 3}));
}

TEST_F(V8Test, TaskPostedDuringACallRunsAfterTheCallReturns) {
  TakeLog();
  // Both calls belong to one script, so "after the call" shows that the task waits for the whole
  // script and not just for the native call. No idle request follows, so both tasks must have run
  // by the time Eval answers.
  shell_.Eval("T.raw('post', true); T.raw('log', 'after the call');");
  EXPECT_EQ(TakeLog(), std::vector<std::string>(
                           {"call begins", "call ends", "after the call", "task", "task again"}));
}

TEST_F(V8Test, FunctionsCalledFromTasksAndFromHandlers) {
  TakeLog();
  shell_.Eval("T.raw('callback', function(x) { return 'got ' + x; });");
  shell_.Eval("T.raw('callback', function(x) { throw new Error('cb failed'); });");
  EXPECT_EQ(TakeLog(), std::vector<std::string>(
                           {"callback returned got from task", "callback threw Error: cb failed"}));
  EXPECT_EQ(shell_.EvalValue("T.raw('call', function(a, b) { return a + b; }, 2, 3)"), 5);
  EXPECT_EQ(shell_.EvalValue("try { T.raw('call', function() { null.x; }) } catch (e) { "
                             "e.message.indexOf('call threw TypeError') === 0 }"),
            true);
  // A callback's exception goes back to the C++ caller, not to the page.
  EXPECT_TRUE(shell_.exceptions.empty());
}

TEST_F(V8Test, ProcessMessagesGoToTheBrowser) {
  shell_.Eval("T.raw('send')");
  ASSERT_EQ(shell_.messages.size(), 1u);
  EXPECT_EQ(shell_.messages[0]["name"], "test_msg");
  // The handler names no page; the number comes from the browser of the context that was current
  // during the call.
  EXPECT_EQ(shell_.messages[0]["page"], 1);
  EXPECT_EQ(shell_.messages[0]["args"], json::array({"word", true, -3}));
}

TEST_F(V8Test, ContextsAreSeparatePerPage) {
  ASSERT_EQ(shell_.Load("var mine = 2; T.extra = 1;", 2).value("ok", false), true);
  // T.extra was set in page 2 only. Its absence here shows that the extension code runs once per
  // context and gives each page its own T.
  EXPECT_EQ(shell_.EvalValue("[typeof mine, T.extra === undefined, loadedFine]", 1),
            json::array({"undefined", true, true}));
  EXPECT_EQ(shell_.EvalValue("[mine, typeof loadedFine, T.extra]", 2),
            json::array({2, "undefined", 1}));
  EXPECT_EQ(shell_.Request({{"op", "close"}, {"page", 2}})["op"], "closed");
  EXPECT_EQ(shell_.Eval("1", 2)["op"], "error");
}

TEST_F(V8Test, AClosedPageRunsNothingMore) {
  // A task bound to the page's context and a timer of the page, both pending
  // when the page closes: neither runs into it, nor into another page.
  ASSERT_EQ(shell_
                .Load("T.raw('later', function() { console.log('callback of page 3'); });"
                      "setTimeout(function() { console.log('timer of page 3'); }, 10);",
                      3)
                .value("ok", false),
            true);
  // The close has to arrive before the timer's 10 ms and the task's 20 ms are over, so that both
  // are still pending.
  EXPECT_EQ(shell_.Request({{"op", "close"}, {"page", 3}})["op"], "closed");
  TakeLog();
  shell_.Request({{"op", "idle"}});
  // The task itself still runs after the close, but its function does not. The idle request must
  // also be answered although the page that owned the pending work is gone.
  EXPECT_EQ(TakeLog(), std::vector<std::string>({"callback not run"}));
  EXPECT_TRUE(shell_.console.empty());
  EXPECT_EQ(shell_.EvalValue("1 + 1"), 2);  // the other page still answers
}

TEST_F(V8Test, PageGlobals) {
  // Strings print as they are, objects as JSON where they have a JSON form.
  shell_.Eval(
      "console.log('a', 1, true, null, {k: [1, 'x']}, undefined);"
      "var cycle = {}; cycle.self = cycle; console.info(cycle, [2]);"
      "console.warn(function f() {}, Symbol('s')); console.error('e'); console.debug('d');"
      "setTimeout(function(x, y) { console.log('timer', x, y); }, 5, 'p', 2);"
      "var t = setTimeout(function() { console.log('cleared'); }, 1); clearTimeout(t);");
  shell_.Request({{"op", "idle"}});
  // The cyclic object has no JSON form and falls back to "[object Object]". The timer line shows
  // that extra setTimeout arguments reach the callback, and the cleared timer, due earlier, is
  // absent.
  EXPECT_EQ(shell_.console, std::vector<std::string>(
                                {"a 1 true null {\"k\":[1,\"x\"]} undefined", "[object Object] [2]",
                                 "function f() {} Symbol(s)", "e", "d", "timer p 2"}));
  EXPECT_EQ(shell_.levels,
            std::vector<std::string>({"log", "info", "warn", "error", "debug", "log"}));
  EXPECT_EQ(shell_.EvalValue("try { setTimeout('code'); } catch (e) { e instanceof TypeError }"),
            true);
}

TEST_F(V8Test, UncaughtExceptionsAreReported) {
  json r = shell_.Load("var x = 1;\nthrow new Error('page failed');", 3);
  // The default of true makes a reply without "ok" fail the check, where false would let it pass.
  EXPECT_EQ(r.value("ok", true), false);
  // An exception in a timer has no request that could answer for it, so it must arrive as a
  // report.
  shell_.Eval("setTimeout(function() { throw new RangeError('late'); }, 0);");
  shell_.Request({{"op", "idle"}});
  EXPECT_EQ(shell_.exceptions,
            std::vector<std::string>({"Error: page failed", "RangeError: late"}));
  // Eval answers its own exceptions.
  EXPECT_EQ(shell_.EvalValue("throw new Error('mine')"), "exception: Error: mine");
  // rfind with position 0 tests for a prefix, which leaves the engine's wording after the error
  // type open.
  EXPECT_EQ(
      shell_.EvalValue("syntax error here").get<std::string>().rfind("exception: SyntaxError", 0),
      0u);
  // Still two: the exceptions that Eval answered were not reported a second time.
  EXPECT_EQ(shell_.exceptions.size(), 2u);
}

}  // namespace
