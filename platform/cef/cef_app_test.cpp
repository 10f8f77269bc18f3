// The process entry and the renderer's side of the browser channel.
#include "platform/cef/include/cef_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/renderer_harness.h"

namespace {

using json = nlohmann::json;

// Runs the process entry in the test's own process with a command line built from args. The
// strings are taken by value because argv needs writable characters, and they must outlive the
// call. The closing null is in argv but not in the count.
int Execute(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return CefExecuteProcess(CefMainArgs(static_cast<int>(args.size()), argv.data()), nullptr,
                           nullptr);
}

// Three outcomes are told apart: -1 when no --type is given and the caller should carry on as the
// main process, 0 for a subprocess type with nothing to do, and 1 for a renderer that has no
// usable channel.
TEST(CefExecuteProcessTest, ProcessTypes) {
  struct Case {
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {{"prog"}, -1},  // no subprocess named
      {{"prog", "--other=1", "page.js"}, -1},
      {{"prog", "--type=gpu-process"}, 0},  // nothing to do here
      {{"prog", "--type=utility", "--lang=en"}, 0},
      {{"prog", "--type=renderer"}, 1},  // no channel
      {{"prog", "--type=renderer", "--ipc-fd=x"}, 1},
      {{"prog", "--type=renderer", "--ipc-fd=987654"}, 1},  // not an open descriptor
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Execute(c.args), c.expected) << joined;
  }
}

// Records what the renderer tells the application.
class RecordingApp : public CefApp, public CefRenderProcessHandler {
 public:
  // cancel_navigation is the answer OnBeforeNavigation gives for each load.
  explicit RecordingApp(bool cancel_navigation) : cancel_(cancel_navigation) {}

  // Application and handler are one object, so all callbacks land in the same events list and
  // their relative order can be compared.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnRenderThreadCreated(CefRefPtr<CefListValue>) override { events.push_back("thread"); }
  void OnWebKitInitialized() override { events.push_back("webkit"); }
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
    events.push_back("browser+" + std::to_string(browser->GetIdentifier()));
  }
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override {
    events.push_back("browser-" + std::to_string(browser->GetIdentifier()));
  }
  bool OnBeforeNavigation(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                          NavigationType, bool) override {
    // Recorded before the answer is returned, so a cancelled navigation still leaves its event.
    events.push_back("navigate " + request->GetURL().ToString());
    return cancel_;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    events.push_back("context+ " + frame->GetURL().ToString());
    EXPECT_TRUE(context->IsValid());
    // The context passed in must be the same one the frame reports while the callback runs.
    EXPECT_TRUE(frame->GetV8Context()->IsSame(context));
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                         CefRefPtr<CefV8Context>) override {
    events.push_back("context-");
  }
  void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                           CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace>) override {
    events.push_back("uncaught " + exception->GetMessage().ToString());
  }
  // Flattens a message into one line: name, sender, page id (0 when no browser comes with it),
  // then each argument as type=string.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::string text = "message " + message->GetName().ToString() + " from " +
                       (source == PID_BROWSER ? "browser" : "?") + " page " +
                       std::to_string(browser ? browser->GetIdentifier() : 0) + ":";
    for (size_t i = 0; i < args->GetSize(); ++i) {
      // GetString gives an empty string for other types, so the integer 5 shows as "3=" and only
      // strings show their text.
      text += " " + std::to_string(args->GetType(i)) + "=" + args->GetString(i).ToString();
    }
    // The suffix needs both signs: the list says it is read-only, and a real attempt to write to
    // it fails. The write is not tried on a list that claims to be writable.
    text += args->IsReadOnly() && !args->SetString(0, "changed") ? " (read-only)" : "";
    events.push_back(text);
    // Becomes the "handled" value of the reply: true for "mine", false for other names.
    return message->GetName() == "mine";
  }

  std::vector<std::string> events;  // read once the loop has ended

 private:
  bool cancel_;
  // Supplies the single reference count shared by both base classes, so a CefRefPtr to either one
  // keeps the object alive.
  IMPLEMENT_REFCOUNTING(RecordingApp);
};

// The harness lives in an inner scope so that the loop is over before events is read; app holds
// its own reference and outlasts it.
TEST(RenderLoopTest, PageLifecycleAndMessages) {
  CefRefPtr<RecordingApp> app = new RecordingApp(false);
  {
    RendererHarness shell(app.get());
    EXPECT_EQ(shell.Load("var a = 1;")["ok"], true);
    // One argument of each kind, including a two-byte UTF-8 character. No "page" is given, so the
    // handler gets no browser and records page 0.
    json done = shell.Request({{"op", "message"},
                               {"name", "mine"},
                               {"args", json::array({"w", true, 5, 1.5, nullptr, "\xC3\xA9"})}});
    EXPECT_EQ(done["handled"], true);
    done = shell.Request({{"op", "message"}, {"name", "other"}, {"page", 1}, {"args", {"x"}}});
    EXPECT_EQ(done["handled"], false);
    // The failing script is reported as uncaught, yet page 2 stays open: its context is released
    // only when the channel closes.
    EXPECT_EQ(shell.Load("throw new Error('bad page');", 2)["ok"], false);
    EXPECT_EQ(shell.Request({{"op", "close"}, {"page", 1}})["op"], "closed");
    EXPECT_EQ(shell.Close(), 0);
  }
  // The first "context-" belongs to the close of page 1, the second to page 2 when the channel
  // ends. In both cases the context goes before its browser.
  EXPECT_EQ(app->events,
            std::vector<std::string>({
                "thread", "webkit", "browser+1", "navigate test.js", "context+ test.js",
                "message mine from browser page 0: 5=w 2= 3= 4= 1= 5=\xC3\xA9 (read-only)",
                "message other from browser page 1: 5=x (read-only)", "browser+2",
                "navigate test.js", "context+ test.js", "uncaught Error: bad page", "context-",
                "browser-1", "context-", "browser-2",  // the channel closed
            }));
}

// With the handler answering true, the script must not run, no page is left to evaluate in, and
// the loop must still end normally.
TEST(RenderLoopTest, CancelledNavigationLoadsNothing) {
  CefRefPtr<RecordingApp> app = new RecordingApp(true);
  RendererHarness shell(app.get());
  json loaded = shell.Load("console.log('ran');");
  EXPECT_EQ(loaded["cancelled"], true);
  EXPECT_EQ(shell.Eval("1")["op"], "error");
  EXPECT_TRUE(shell.console.empty());
  EXPECT_EQ(shell.Close(), 0);
}

TEST(RenderLoopTest, MalformedLinesAreAnsweredAndChangeNothing) {
  CefRefPtr<RecordingApp> app = new RecordingApp(false);
  RendererHarness shell(app.get());
  ASSERT_EQ(shell.Load("var kept = 'yes';")["ok"], true);
  // Many of these would set kept to 'no' if they were wrongly carried out, which the check after
  // the loop would reveal. The large ids are picked to wrap: cut to 32 bits, -4294967295 becomes
  // 1, the page that exists.
  const char* lines[] = {
      "not json",
      "[1, 2]",
      "{\"seq\": 1.5, \"op\": \"idle\"}",
      "{\"no\": \"op\"}",
      "{\"op\": \"fly\"}",
      "{\"op\": \"load\", \"source\": \"kept = 'no';\"}",
      "{\"op\": \"load\", \"page\": 1, \"source\": \"kept = 'no';\"}",  // exists
      "{\"op\": \"load\", \"page\": 0, \"source\": \"kept = 'no';\"}",
      "{\"op\": \"load\", \"page\": 3, \"source\": 5}",
      "{\"op\": \"eval\", \"page\": 9, \"code\": \"1\"}",
      "{\"op\": \"eval\", \"page\": 1, \"code\": [\"kept = 'no'\"]}",
      "{\"op\": \"close\", \"page\": \"1\"}",
      // Ids beyond the 32-bit range name no page (2^32 + 1 is not page 1).
      "{\"op\": \"eval\", \"page\": 4294967297, \"code\": \"kept = 'no'\"}",
      "{\"op\": \"eval\", \"page\": -4294967295, \"code\": \"kept = 'no'\"}",
      "{\"op\": \"eval\", \"page\": 18446744073709551615, \"code\": \"kept = 'no'\"}",
      "{\"op\": \"close\", \"page\": 4294967297}",
      "{\"op\": \"message\", \"name\": \"mine\", \"page\": 4294967297}",
      "{\"op\": \"load\", \"page\": 4294967297, \"source\": \"kept = 'no';\"}",
      "{\"op\": \"message\", \"name\": \"mine\", \"args\": [{\"k\": 1}]}",
      "{\"op\": \"message\", \"name\": \"mine\", \"args\": \"x\"}",
      "{\"op\": \"message\", \"args\": []}",
  };
  for (const char* line : lines) {
    // None of the lines carries a whole-number seq, so -1 stands where a request's own number
    // would be.
    json reply = shell.SendRaw(line, -1);
    EXPECT_EQ(reply.value("op", ""), "error") << line;
    EXPECT_FALSE(reply.value("error", "").empty()) << line;
  }
  // Also shows that page 1 survived the refused close requests.
  EXPECT_EQ(shell.EvalValue("kept"), "yes");
  EXPECT_EQ(shell.Eval("2", 3)["op"], "error");  // no page 3 came to be
  EXPECT_EQ(shell.Close(), 0);
  // Messages with bad arguments, a bad page or no name must be refused before the handler sees
  // them.
  for (const std::string& e : app->events) EXPECT_EQ(e.find("message"), std::string::npos) << e;
}

// A line just over the limit, its newline in the same read as the bytes
// that cross it, is refused as too long; the channel goes on afterwards.
TEST(RenderLoopTest, LineOverTheLimitIsTooLong) {
  RendererHarness shell(new RecordingApp(false));
  ASSERT_EQ(shell.Load("var kept = 'yes';")["ok"], true);
  std::string line = "{\"op\": \"eval\", \"page\": 1, \"seq\": 7, \"code\": \"kept = 'no'; //";
  // Pads to the limit plus 8; the two closing characters then make it the limit plus 10. The
  // spaces fall after "//" in the script, so the code would still be valid and would change kept
  // if it ran.
  line.append(cef_channel::kMaxLineBytes + 10 - line.size() - 2, ' ');
  line += "\"}";
  ASSERT_EQ(line.size(), cef_channel::kMaxLineBytes + 10);
  // The next request follows in the same write.
  json reply = shell.SendRaw(line + "\n{\"op\": \"idle\", \"seq\": 8}", 8);
  EXPECT_EQ(reply.value("op", ""), "idle");
  EXPECT_EQ(shell.errors, std::vector<std::string>{"line too long"});
  EXPECT_EQ(shell.EvalValue("kept"), "yes");
  EXPECT_EQ(shell.Close(), 0);
}

// The 30 ms timer is set before the 1 ms one, so the expected order proves that timers run by due
// time, not by order of creation.
TEST(RenderLoopTest, IdleWaitsForTimers) {
  RendererHarness shell(new RecordingApp(false));
  shell.Load(
      "setTimeout(function() { console.log('late'); }, 30);"
      "setTimeout(function() { console.log('early'); }, 1);");
  // Loading returns without waiting for timers; the idle request is answered only after both have
  // fired.
  EXPECT_TRUE(shell.console.empty());
  shell.Request({{"op", "idle"}});
  EXPECT_EQ(shell.console, std::vector<std::string>({"early", "late"}));
  EXPECT_EQ(shell.Close(), 0);
}

}  // namespace
