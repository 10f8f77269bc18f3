// render_loop.cpp: the render thread: take the next request from the
// browser, handle it, run the posted tasks, answer. It serves the browser
// channel (see cef_channel.h) with the application's render process handler
// until the browser closes the channel, then releases every page and the
// script engine.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/include/cef_task.h"
#include "platform/cef/src/browser_impl.h"
#include "platform/cef/src/cef_channel.h"
#include "platform/cef/src/cef_values_impl.h"
#include "platform/cef/src/jsc_engine.h"
#include "platform/cef/src/render_thread.h"
#include "platform/cef/src/renderer_host.h"

namespace cef_internal {
namespace {

using nlohmann::json;

// KeepHeapSmall sets the script engine up for this host's pages: full
// collections only, a young space that does not grow when collections come
// often, and no optimizing top tier. The engine's defaults trade memory for
// throughput: young-only collections leave dead objects of older
// generations in place until the next full one, and under a steady stream
// of calls the young space grows to eight times its size, so a page that
// made and dropped inputs in a loop grew the resident size by about 16 MB
// over 100,000 inputs before it levelled out near 50 MB; the top tier's
// compiler added about 1 MB more once a loop ran hot. A login page's heap is
// small (well under a megabyte live) and its scripts are short, so a full
// collection costs little and the top tier never pays for itself; with these
// settings the resident size stays within about 1 MB, and a native call or a
// key press costs what it did. The engine reads its options once, before its
// first virtual machine, so this runs before V8Startup. A setting the engine
// does not know (another version) is left at its default.
void KeepHeapSmall() {
  jsc_options_set_boolean("useGenerationalGC", FALSE);
  jsc_options_set_double("maxEdenSizeForRateLimitingMultiplier", 1.0);
  jsc_options_set_boolean(JSC_OPTIONS_USE_FTL, FALSE);
}

// Serves requests that arrive as JSON lines on a descriptor and writes JSON lines back, all on one
// thread driven by a GLib main loop. OnChannel reads lines, HandleLine picks the operation, and
// the operations work on pages kept by id. Answers are queued and go out after the pending tasks
// were run, so console and exception lines of a request's script come before its answer, while
// errors are sent at once. Run covers the whole life of the engine, from binding the thread to
// closing the pages, the engine and the descriptor. The entry points at the end check the
// descriptor and start the loop.
struct Page {
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<CefV8Context> context;
};

// Good for one Run, which closes fd_ and lets handler_ go at its end. The hooks capture this, so
// Run removes them before it returns.
class RenderLoop {
 public:
  RenderLoop(CefRefPtr<CefApp> application, int fd) : fd_(fd), reader_(fd) {
    if (application) handler_ = application->GetRenderProcessHandler();
  }

  int Run();

 private:
  void Send(const json& j) {
    // After the first failed write later lines are dropped. The loop does not stop here; it ends
    // when the reader reports the end of the channel.
    if (!peer_gone_ && !cef_channel::WriteLine(fd_, cef_channel::Dump(j))) peer_gone_ = true;
  }
  // Copies the request's seq so that the peer can match the answer, then queues it for Settle.
  void Reply(json j, const json& request) {
    if (request.is_object() && request.contains("seq")) j["seq"] = request["seq"];
    replies_.push_back(std::move(j));
  }
  // Skips the queue. A request that is not an object, such as the json() passed for an unreadable
  // line, gives an error without seq.
  void Error(const std::string& what, const json& request) {
    json j = {{"op", "error"}, {"error", what}};
    if (request.is_object() && request.contains("seq")) j["seq"] = request["seq"];
    Send(j);
  }
  // Runs the tasks, then sends the answers of the requests handled so far
  // (and of idle requests once nothing is pending).
  void Settle() {
    RunPendingTasks();
    for (auto& r : replies_) Send(r);
    replies_.clear();
    AnswerIdle();
  }
  // The after-task hook calls this too, so an idle request that had to wait can be answered
  // without another line arriving.
  void AnswerIdle() {
    if (!idle_waiters_.empty() && PendingTaskCount() == 0) {
      for (auto& r : idle_waiters_) Send(r);
      idle_waiters_.clear();
    }
  }
  // The channel's source: reads what arrived and handles every whole line.
  static gboolean OnChannel(gint, GIOCondition, gpointer self) {
    auto* loop = static_cast<RenderLoop*>(self);
    loop->reader_.Fill();
    std::string line;
    bool overlong = false;
    while (loop->reader_.NextLine(&line, &overlong)) {
      loop->HandleLine(line, overlong);
      // Settling after each line sends a request's answer before the next request is handled, even
      // when one read brought several.
      loop->Settle();
    }
    loop->Settle();
    // Tested after the lines are handled, so requests that arrived just before the peer closed are
    // still carried out.
    if (!loop->reader_.eof()) return G_SOURCE_CONTINUE;
    g_main_loop_quit(loop->main_loop_);
    return G_SOURCE_REMOVE;
  }

  void HandleLine(const std::string& line, bool overlong);
  void Load(const json& req);
  void Eval(const json& req);
  void Close(const json& req);
  void Message(const json& req);
  void ClosePage(int id);
  Page* FindPage(const json& req, int* id);

  // 0 stands for no page; it cannot clash with a real one because Load accepts only positive ids.
  int PageOf(CefRefPtr<CefV8Context> context) {
    if (!context) return 0;
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    return browser ? browser->GetIdentifier() : 0;
  }

  int fd_;
  cef_channel::LineReader reader_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  std::map<int, Page> pages_;
  std::vector<json> replies_;
  std::vector<json> idle_waiters_;
  GMainLoop* main_loop_ = nullptr;
  bool peer_gone_ = false;
  // Set by the uncaught hook and cleared by Load, which reads it to fill in "ok".
  bool load_threw_ = false;
};

int RenderLoop::Run() {
  KeepHeapSmall();
  // The thread's default main context: the engine's own timers (garbage
  // collection) are run by the loop of that context too.
  GMainContext* main_context = g_main_context_ref_thread_default();
  BindRenderThread(main_context);
  main_loop_ = g_main_loop_new(main_context, FALSE);
  SetAfterTaskHook([this] { AnswerIdle(); });
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  V8Startup();
  V8Hooks hooks;
  hooks.console = [this](CefRefPtr<CefV8Context> context, const std::string& level,
                         const std::string& text) {
    Send({{"op", "console"}, {"page", PageOf(context)}, {"level", level}, {"text", text}});
  };
  hooks.uncaught = [this](CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception) {
    load_threw_ = true;
    Send({{"op", "exception"},
          {"page", PageOf(context)},
          {"message", exception->GetMessage().ToString()},
          {"resource", exception->GetScriptResourceName().ToString()},
          {"line", exception->GetLineNumber()},
          {"stack", exception->GetStackTrace().ToString()}});
    if (handler_ && context) {
      handler_->OnUncaughtException(context->GetBrowser(), context->GetFrame(), context, exception,
                                    nullptr);
    }
  };
  V8SetHooks(hooks);
  if (handler_) {
    handler_->OnRenderThreadCreated(CefListValue::Create());
    handler_->OnWebKitInitialized();
  }
  Settle();

  GSource* channel =
      g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(channel,
                        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnChannel)),
                        this, nullptr);
  g_source_attach(channel, main_context);
  g_main_loop_run(main_loop_);
  g_source_destroy(channel);
  g_source_unref(channel);

  std::vector<int> ids;
  for (auto& p : pages_) ids.push_back(p.first);
  for (int id : ids) ClosePage(id);
  hooks = V8Hooks();
  V8SetHooks(V8Hooks());
  SetAfterTaskHook(nullptr);
  DropAllTasks();
  handler_ = nullptr;
  V8Shutdown();
  g_main_loop_unref(main_loop_);
  main_loop_ = nullptr;
  g_main_context_unref(main_context);
  close(fd_);
  return 0;
}

void RenderLoop::HandleLine(const std::string& line, bool overlong) {
  if (overlong) return Error("line too long", json());
  // With false as the third argument, bad input gives a discarded value instead of throwing.
  json req = json::parse(line, nullptr, false);
  if (req.is_discarded()) return Error("malformed line: not JSON", json());
  if (!req.is_object()) return Error("malformed line: not a JSON object", json());
  if (req.contains("seq") && !req["seq"].is_number_integer()) {
    return Error("malformed line: \"seq\" must be an integer", json());
  }
  auto op = req.find("op");
  if (op == req.end() || !op->is_string()) return Error("malformed line: no \"op\"", req);
  const std::string& name = op->get_ref<const std::string&>();
  if (name == "load") return Load(req);
  if (name == "eval") return Eval(req);
  if (name == "close") return Close(req);
  if (name == "message") return Message(req);
  // Kept apart from replies_ because it waits until no task is pending, so answers to later
  // requests may overtake it.
  if (name == "idle")
    return idle_waiters_.push_back(req.contains("seq") ? json{{"op", "idle"}, {"seq", req["seq"]}}
                                                       : json{{"op", "idle"}});
  Error("unknown op \"" + name + "\"", req);
}

// Null means the error was already sent and the caller just returns. Otherwise the pointer is into
// pages_ and holds until that page is erased.
Page* RenderLoop::FindPage(const json& req, int* id) {
  auto it = req.find("page");
  if (it == req.end() || !it->is_number_integer()) {
    Error("malformed line: \"page\" must be an integer", req);
    return nullptr;
  }
  // Read at full width: a narrowing read would take 2^32 + 1 for page 1.
  if (it->is_number_unsigned() ? it->get<uint64_t>() > INT32_MAX
                               : it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX) {
    Error("no page " + it->dump(), req);
    return nullptr;
  }
  *id = static_cast<int>(it->get<int64_t>());
  auto page = pages_.find(*id);
  if (page == pages_.end()) {
    Error("no page " + std::to_string(*id), req);
    return nullptr;
  }
  return &page->second;
}

void RenderLoop::Load(const json& req) {
  auto page = req.find("page");
  auto source = req.find("source");
  // Reading 64 bits makes the later int read exact: 2^32 + 1 fails the upper bound, and an
  // unsigned 2^64 - 1 reads as -1 and fails the lower one.
  if (page == req.end() || !page->is_number_integer() || page->get<int64_t>() <= 0 ||
      page->get<int64_t>() > INT32_MAX) {
    return Error("malformed line: \"page\" must be a positive integer", req);
  }
  if (source == req.end() || !source->is_string()) {
    return Error("malformed line: \"source\" must be a string", req);
  }
  int id = page->get<int>();
  if (pages_.count(id)) return Error("page " + std::to_string(id) + " exists", req);
  std::string name = "page" + std::to_string(id) + ".js";
  if (req.contains("name") && req["name"].is_string()) name = req["name"].get<std::string>();
  auto origin = req.find("origin");
  if (origin != req.end() &&
      (!origin->is_string() || origin->get_ref<const std::string&>().empty() ||
       origin->get_ref<const std::string&>().find(' ') != std::string::npos)) {
    return Error("malformed line: \"origin\" must be a non-empty string without blanks", req);
  }

  CefRefPtr<BrowserImpl> browser =
      new BrowserImpl(id, name, [this](int page_id, CefRefPtr<CefProcessMessage> message) {
        if (peer_gone_) return false;
        Send({{"op", "message"},
              {"page", page_id},
              {"name", message->GetName().ToString()},
              {"args", cef_channel::ListToJson(message->GetArgumentList())}});
        return !peer_gone_;
      });
  if (origin != req.end()) {
    // An opaque origin equals no other: each page with one gets its own.
    const std::string& text = origin->get_ref<const std::string&>();
    // Page 3 with "null" gets "null/3".
    browser->frame()->SetSecurityOrigin(text == "null" ? "null/" + std::to_string(id) : text);
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (handler_) handler_->OnBrowserCreated(browser.get());
  CefRefPtr<CefRequest> request = new RequestImpl(name);
  // True from the handler cancels the load before a context exists. The page never enters pages_,
  // so its id stays free, and OnBrowserDestroyed balances OnBrowserCreated.
  if (handler_ && handler_->OnBeforeNavigation(browser.get(), frame, request,
                                               CefRenderProcessHandler::NAVIGATION_OTHER, false)) {
    handler_->OnBrowserDestroyed(browser.get());
    browser->Closed();
    return Reply({{"op", "loaded"}, {"page", id}, {"ok", true}, {"cancelled", true}}, req);
  }

  // Cleared before the context is made, because extension sources run in there and their
  // exceptions count against this load.
  load_threw_ = false;
  CefRefPtr<CefV8Context> context = V8CreateContext(browser.get(), frame);
  browser->frame()->SetContext(context);
  pages_[id] = Page{browser, context};
  if (handler_) handler_->OnContextCreated(browser.get(), frame, context);
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  if (!context->Eval(source->get<std::string>(), name, 1, retval, exception) && exception) {
    V8ReportUncaught(context, exception);
  }
  // A failed load still leaves the page open, and it needs a close before its id can be used
  // again. The value is fixed here, so an exception in a task that Settle runs later does not
  // change it.
  Reply({{"op", "loaded"}, {"page", id}, {"ok", !load_threw_}}, req);
}

void RenderLoop::Eval(const json& req) {
  int id = 0;
  Page* page = FindPage(req, &id);
  if (!page) return;
  auto code = req.find("code");
  if (code == req.end() || !code->is_string()) {
    return Error("malformed line: \"code\" must be a string", req);
  }
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  json reply = {{"op", "result"}, {"page", id}};
  // An exception here is the result of the request, so it goes into the reply and not to the
  // uncaught sink.
  if (!page->context->Eval(code->get<std::string>(), "eval", 1, retval, exception)) {
    reply["exception"] = exception ? exception->GetMessage().ToString() : "exception";
  } else {
    std::string text, error;
    bool undefined = false;
    // For example, 1 + 1 gives "json": "2", a function gives "undefined": true, and an object that
    // contains itself gives "exception".
    if (!V8ValueToJson(retval, &text, &undefined, &error)) {
      reply["exception"] = error;
    } else if (undefined) {
      reply["undefined"] = true;
    } else {
      reply["json"] = text;  // as text: keeps the script's property order
    }
  }
  Reply(reply, req);
}

void RenderLoop::Close(const json& req) {
  int id = 0;
  if (!FindPage(req, &id)) return;
  ClosePage(id);
  Reply({{"op", "closed"}, {"page", id}}, req);
}

void RenderLoop::ClosePage(int id) {
  auto it = pages_.find(id);
  if (it == pages_.end()) return;
  // The copy keeps the browser and context referenced after the map entry is gone.
  Page page = it->second;
  pages_.erase(it);
  CefRefPtr<CefFrame> frame = page.browser->GetMainFrame();
  // The handler hears of the release while the context is still valid; after V8ReleaseContext
  // calls into it do nothing.
  if (handler_) handler_->OnContextReleased(page.browser.get(), frame, page.context);
  V8ReleaseContext(page.context);
  if (handler_) handler_->OnBrowserDestroyed(page.browser.get());
  page.browser->Closed();
}

// Delivers a message from the browser to the handler. Without "page" the handler gets a null
// browser, and without "args" an empty list. Bad arguments or an unknown page end in an error
// before the handler is called.
void RenderLoop::Message(const json& req) {
  auto name = req.find("name");
  if (name == req.end() || !name->is_string()) {
    return Error("malformed line: \"name\" must be a string", req);
  }
  CefRefPtr<ProcessMessageImpl> message = new ProcessMessageImpl(name->get<std::string>());
  std::string error;
  if (req.contains("args") &&
      !cef_channel::ListFromJson(req["args"], &message->Arguments(), &error)) {
    return Error("malformed line: " + error, req);
  }
  CefRefPtr<CefBrowser> browser;
  if (req.contains("page")) {
    int id = 0;
    Page* page = FindPage(req, &id);
    if (!page) return;
    browser = page->browser.get();
  }
  // Has to follow ListFromJson, since the list refuses changes once it is frozen.
  message->SetReadOnly();
  bool handled =
      handler_ && handler_->OnProcessMessageReceived(browser, PID_BROWSER, message.get());
  Reply({{"op", "done"}, {"handled", handled}}, req);
}

}  // namespace

// The headless host's renderer (see renderer_host.h): the render loop over
// the descriptor --ipc-fd names, which it takes over.
int RunRenderer(CefRefPtr<CefApp> application, CefRefPtr<CefCommandLine> command_line) {
  const std::string fd_text = command_line->GetSwitchValue("ipc-fd").ToString();
  errno = 0;
  char* end = nullptr;
  long fd = std::strtol(fd_text.c_str(), &end, 10);
  if (fd_text.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX ||
      fcntl(static_cast<int>(fd), F_GETFD) < 0) {
    return 1;
  }
  RenderLoop loop(application, static_cast<int>(fd));
  return loop.Run();
}

}  // namespace cef_internal
