// webkit_host.cpp: the WebKit host of the layer. render-host is built as a
// web process extension (a shared library that WebKitGTK's web process
// loads from the folder the browser names); this file is the glue between
// WebKit's web process API and the framework's render process handler:
//
//   CefRunWebExtension (called by the program's extension entry,
//       cef_web_extension.h)                the program's main, with the
//       command line the browser handed over; CefExecuteProcess then plays
//       OnRenderThreadCreated and OnWebKitInitialized and returns
//   WebKitWebExtension::page-created        OnBrowserCreated
//   WebKitScriptWorld::window-object-cleared (default world, every frame,
//       iframes included)                   OnContextCreated (the frame's
//       earlier context is released first: OnContextReleased)
//   WebKitWebPage::user-message-received    OnProcessMessageReceived
//   CefBrowser::SendProcessMessage          webkit_web_page_send_message_to_view
//   WebKitWebPage::console-message-sent     console lines and uncaught
//       exceptions, sent to the browser (webkit_messages.h)
//
// Render-thread tasks run on the web process's main loop (the default GLib
// main context, which WebKit runs); a task posted by a script is also queued
// among its document's own tasks (QueueInPage). WebKit never finalises the JSCContext of
// a document that was navigated away, so validity is tracked here: a
// frame's context is released when the frame gets a new window object, when
// the frame goes and when its page goes.
#include <execinfo.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/include/cef_app.h"
#include "platform/cef/include/cef_command_line.h"
#include "platform/cef/include/cef_process_message.h"
#include "platform/cef/include/cef_values.h"
#include "platform/cef/include/cef_web_extension.h"
#include "platform/cef/src/jsc_engine.h"
#include "platform/cef/src/render_thread.h"
#include "platform/cef/src/renderer_host.h"
#include "platform/cef/src/webkit_messages.h"

namespace cef_internal {
namespace {

class WebKitBrowserImpl;

// One frame of a page. Its context is that of the frame's current document.
class WebKitFrameImpl : public CefFrame {
 public:
  WebKitFrameImpl(WebKitBrowserImpl* browser, WebKitFrame* frame, bool main)
      : browser_(browser),
        frame_(frame),
        id_(static_cast<int64_t>(webkit_frame_get_id(frame))),
        main_(main) {}

  // NewDocument records the frame's new document: its address, the
  // function that reads its security origin and its own setTimeout, both
  // taken before any page script ran (references are taken).
  void NewDocument(const std::string& url, JSCValue* origin_getter, JSCValue* set_timeout) {
    url_ = url;
    origin_.clear();
    Replace(&origin_getter_, origin_getter);
    Replace(&set_timeout_, set_timeout);
  }
  ~WebKitFrameImpl() override {
    Replace(&origin_getter_, nullptr);
    Replace(&set_timeout_, nullptr);
  }
  // set_timeout returns the document's own setTimeout (no new reference),
  // null when there is none.
  JSCValue* set_timeout() const {
    return set_timeout_ != nullptr ? JSC_VALUE(set_timeout_) : nullptr;
  }
  void SetContext(CefRefPtr<CefV8Context> context) { context_ = context; }
  // Detach releases the context: the frame or its page went away.
  void Detach();

  WebKitFrame* frame() const { return frame_; }

  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return main_; }
  int64_t GetIdentifier() override { return id_; }
  CefString GetURL() override { return url_; }
  CefString GetSecurityOrigin() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override { return context_; }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;

 private:
  WebKitBrowserImpl* browser_;  // the browser owns its frames
  WebKitFrame* frame_;          // not referenced; valid while browser_ is set
  int64_t id_;
  bool main_;
  std::string url_;
  std::string origin_;                // read on first use
  GObject* origin_getter_ = nullptr;  // a JSCValue
  GObject* set_timeout_ = nullptr;    // a JSCValue

  static void Replace(GObject** slot, JSCValue* value) {
    if (*slot != nullptr) g_object_unref(*slot);
    *slot = value != nullptr ? G_OBJECT(g_object_ref(value)) : nullptr;
  }
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(WebKitFrameImpl);
  DISALLOW_COPY_AND_ASSIGN(WebKitFrameImpl);
};

// One page (a WebKitWebView in the browser).
class WebKitBrowserImpl : public CefBrowser {
 public:
  explicit WebKitBrowserImpl(WebKitWebPage* page)
      : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page))) {}

  // FrameFor returns the frame object of frame, made on first use.
  CefRefPtr<WebKitFrameImpl> FrameFor(WebKitFrame* frame);
  // FrameGone releases the frame object of frame (being finalised).
  void FrameGone(WebKitFrame* frame);
  // PageGone releases every frame; the page is no longer reachable.
  void PageGone();

  WebKitWebPage* page() const { return page_; }

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  bool SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  WebKitWebPage* page_;  // not referenced; null once the page is gone
  int id_;
  // By frame object: a frame is removed here before its object is freed.
  std::map<WebKitFrame*, CefRefPtr<WebKitFrameImpl>> frames_;
  IMPLEMENT_REFCOUNTING(WebKitBrowserImpl);
  DISALLOW_COPY_AND_ASSIGN(WebKitBrowserImpl);
};

// The process-wide state of the host.
struct Host {
  CefRefPtr<CefApp> application;
  CefRefPtr<CefRenderProcessHandler> handler;
  std::map<guint64, CefRefPtr<WebKitBrowserImpl>> browsers;  // by page id
  // By page id: the page's window just saw an uncaught error (see
  // WatchUncaughtErrors), so the console error that follows reports it.
  std::map<guint, bool> uncaught_due;
};

void NotePage(const char* uri);

Host& TheHost() {
  static Host* host = new Host();  // lives as long as the web process
  return *host;
}

// --- messages ---------------------------------------------------------------

GVariant* ListToVariant(CefRefPtr<CefListValue> list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(webkit_messages::kArgumentsType));
  const size_t n = list ? list->GetSize() : 0;
  for (size_t i = 0; i < n; ++i) {
    GVariant* value = nullptr;
    switch (list->GetType(i)) {
      case VTYPE_BOOL: value = g_variant_new_boolean(list->GetBool(i)); break;
      case VTYPE_INT: value = g_variant_new_int32(list->GetInt(i)); break;
      case VTYPE_DOUBLE: value = g_variant_new_double(list->GetDouble(i)); break;
      case VTYPE_STRING: value = g_variant_new_string(list->GetString(i).ToString().c_str()); break;
      default: value = g_variant_new_string(""); break;
    }
    g_variant_builder_add(&builder, "v", value);
  }
  return g_variant_builder_end(&builder);
}

// VariantToList appends the entries of an "av" argument list to list; other
// parameters give an empty list.
void VariantToList(GVariant* parameters, CefRefPtr<CefListValue> list) {
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_messages::kArgumentsType))) {
    return;
  }
  const gsize n = g_variant_n_children(parameters);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(parameters, i);
    GVariant* value = g_variant_get_variant(boxed);
    const size_t index = static_cast<size_t>(i);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      list->SetString(index, g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      list->SetBool(index, g_variant_get_boolean(value) != FALSE);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      list->SetInt(index, g_variant_get_int32(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
      list->SetDouble(index, g_variant_get_double(value));
    } else {
      list->SetNull(index);
    }
    g_variant_unref(value);
    g_variant_unref(boxed);
  }
}

void SendToView(WebKitWebPage* page, const char* name, GVariant* parameters) {
  if (page == nullptr) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

// PeakResidentKib reads the process's peak resident set (VmHWM).
guint64 PeakResidentKib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  guint64 kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = g_ascii_strtoull(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// --- frames and browsers ------------------------------------------------------

void WebKitFrameImpl::Detach() {
  CefRefPtr<CefV8Context> context = context_;
  context_ = nullptr;
  if (context) {
    Host& host = TheHost();
    if (host.handler && browser_ != nullptr)
      host.handler->OnContextReleased(browser_, this, context);
    V8ReleaseContext(context);
  }
  browser_ = nullptr;
  frame_ = nullptr;
}

CefRefPtr<CefBrowser> WebKitFrameImpl::GetBrowser() { return browser_; }

// An opaque origin (a sandboxed frame, a data: document) is the same as no
// other: each document with one gets a name of its own.
constexpr char kOpaqueOrigin[] = "null";
std::string OpaqueOriginName() {
  static uint64_t documents = 0;
  return std::string(kOpaqueOrigin) + "/" + std::to_string(++documents);
}

CefString WebKitFrameImpl::GetSecurityOrigin() {
  // The document's origin is settled once its scripts run, not yet when its
  // window object is made; it is read at the first call, through the
  // window's own getter taken before any page script ran (a page may
  // replace self.origin, not that function). An origin that cannot be read
  // is opaque.
  if (origin_.empty()) {
    std::string origin = "null";
    JSCValue* getter = origin_getter_ != nullptr ? JSC_VALUE(origin_getter_) : nullptr;
    if (getter != nullptr && context_ && context_->IsValid()) {
      JSCValue* value = jsc_value_function_call(getter, G_TYPE_NONE);
      if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        origin = text;
        g_free(text);
      }
      if (value != nullptr) g_object_unref(value);
      JSCContext* jsc = jsc_value_get_context(getter);
      if (jsc_context_get_exception(jsc) != nullptr) jsc_context_clear_exception(jsc);
    }
    origin_ = origin == kOpaqueOrigin ? OpaqueOriginName() : origin;
  }
  return origin_;
}

void WebKitFrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                        int start_line) {
  if (!context_ || !context_->IsValid()) return;
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  if (!context_->Eval(code, script_url, start_line, result, exception) && exception) {
    V8ReportUncaught(context_, exception);
  }
}

void FrameFinalized(gpointer data, GObject* frame);

CefRefPtr<WebKitFrameImpl> WebKitBrowserImpl::FrameFor(WebKitFrame* frame) {
  auto it = frames_.find(frame);
  if (it != frames_.end()) return it->second;
  CefRefPtr<WebKitFrameImpl> made =
      new WebKitFrameImpl(this, frame, webkit_frame_is_main_frame(frame) != FALSE);
  frames_[frame] = made;
  // The frame object goes with its frame; then its context is released.
  g_object_weak_ref(G_OBJECT(frame), FrameFinalized, GUINT_TO_POINTER(static_cast<guint>(id_)));
  return made;
}

void WebKitBrowserImpl::FrameGone(WebKitFrame* frame) {
  auto it = frames_.find(frame);
  if (it == frames_.end()) return;
  CefRefPtr<WebKitFrameImpl> gone = it->second;
  frames_.erase(it);
  gone->Detach();
}

void WebKitBrowserImpl::PageGone() {
  std::map<WebKitFrame*, CefRefPtr<WebKitFrameImpl>> frames;
  frames.swap(frames_);
  for (auto& entry : frames) {
    g_object_weak_unref(G_OBJECT(entry.first), FrameFinalized,
                        GUINT_TO_POINTER(static_cast<guint>(id_)));
    entry.second->Detach();
  }
  page_ = nullptr;
}

CefRefPtr<CefFrame> WebKitBrowserImpl::GetMainFrame() {
  for (auto& entry : frames_) {
    if (entry.second->IsMain()) return entry.second;
  }
  return nullptr;
}

bool WebKitBrowserImpl::SendProcessMessage(CefProcessId target_process,
                                           CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_BROWSER || !message || page_ == nullptr) return false;
  SendToView(page_, message->GetName().ToString().c_str(),
             ListToVariant(message->GetArgumentList()));
  return true;
}

CefRefPtr<WebKitBrowserImpl> BrowserOf(WebKitWebPage* page) {
  Host& host = TheHost();
  auto it = host.browsers.find(webkit_web_page_get_id(page));
  return it == host.browsers.end() ? nullptr : it->second;
}

void FrameFinalized(gpointer data, GObject* frame) {
  Host& host = TheHost();
  auto it = host.browsers.find(GPOINTER_TO_UINT(data));
  if (it != host.browsers.end()) it->second->FrameGone(reinterpret_cast<WebKitFrame*>(frame));
}

// --- signals --------------------------------------------------------------

// OriginGetter returns (owned) a function that reads the security origin of
// the frame's document, taken from its new window before any page script
// has run; null when there is none.
JSCValue* OriginGetter(JSCContext* context) {
  static const char kGetter[] =
      "(() => {"
      "  for (let o = globalThis; o; o = Object.getPrototypeOf(o)) {"
      "    const d = Object.getOwnPropertyDescriptor(o, 'origin');"
      "    if (d && typeof d.get === 'function') return d.get.bind(globalThis);"
      "  }"
      "  return null;"
      "})()";
  JSCValue* getter = jsc_context_evaluate(context, kGetter, -1);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
  if (getter != nullptr && !jsc_value_is_function(getter)) {
    g_object_unref(getter);
    getter = nullptr;
  }
  return getter;
}

// The page's console joins its arguments into one line before WebKit takes
// it (WebKit reports only the first argument of a console call to the web
// process): a string as it is, another value as JSON where it has a JSON
// form, otherwise as String(value), as the headless host prints them.
const char kConsoleJoin[] =
    "(() => {"
    "  const text = (v) => {"
    "    if (typeof v === 'string') return v;"
    "    if (v !== null && typeof v === 'object') {"
    "      try { const j = JSON.stringify(v); if (typeof j === 'string') return j; } catch (e) {}"
    "    }"
    "    return String(v);"
    "  };"
    "  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {"
    "    const original = console[level];"
    "    if (typeof original !== 'function') continue;"
    "    console[level] = function (...args) { return original.call(console, args.map(text).join(' "
    "')); };"
    "  }"
    "})();";

void JoinConsoleArguments(JSCContext* context) {
  JSCValue* result = jsc_context_evaluate(context, kConsoleJoin, -1);
  if (result != nullptr) g_object_unref(result);
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
}

// Uncaught errors. WebKit reports an uncaught exception or rejection as a
// console error of the script source, right after it dispatched the error
// or unhandledrejection event at the window (and only when no listener
// cancelled it); the refusals of cross-origin requests come as the same
// kind of console error, even when the page caught the failure. So a
// listener of the window, set before any page script, marks the page, and
// only a console error that follows a mark within the same task reports an
// uncaught exception. A module script whose imports cannot be loaded fires
// only a plain error event at its element: that is reported directly.
const char kWatchUncaught[] =
    "((mark, unmark, report, setTimeout, ErrorEvent, HTMLScriptElement) => {"
    "  const marked = () => { mark(); setTimeout(unmark, 0); };"
    "  addEventListener('error', (event) => {"
    "    if (event instanceof ErrorEvent) return marked();"
    "    const script = event.target;"
    "    if (script instanceof HTMLScriptElement && script.type === 'module') {"
    "      report(script.src ? `the module script ${script.src} cannot be loaded` :"
    "             'a module the page\\'s module script imports cannot be loaded',"
    "             script.src || document.URL);"
    "    }"
    "  }, true);"
    "  addEventListener('unhandledrejection', marked, true);"
    "})";

void MarkUncaught(gpointer page) { TheHost().uncaught_due[GPOINTER_TO_UINT(page)] = true; }
void UnmarkUncaught(gpointer page) { TheHost().uncaught_due.erase(GPOINTER_TO_UINT(page)); }
void ReportUnloadable(const char* text, const char* source, gpointer page) {
  Host& host = TheHost();
  for (auto& entry : host.browsers) {
    if (static_cast<guint>(entry.first) != GPOINTER_TO_UINT(page)) continue;
    SendToView(
        entry.second->page(), webkit_messages::kExceptionMessage,
        g_variant_new(webkit_messages::kExceptionType, text ? text : "", source ? source : "", 0U));
  }
}

void WatchUncaughtErrors(JSCContext* context, guint page_id) {
  JSCValue* watch = jsc_context_evaluate(context, kWatchUncaught, -1);
  gpointer page = GUINT_TO_POINTER(page_id);
  JSCValue* mark = jsc_value_new_function(context, nullptr, G_CALLBACK(MarkUncaught), page, nullptr,
                                          G_TYPE_NONE, 0);
  JSCValue* unmark = jsc_value_new_function(context, nullptr, G_CALLBACK(UnmarkUncaught), page,
                                            nullptr, G_TYPE_NONE, 0);
  JSCValue* report = jsc_value_new_function(context, nullptr, G_CALLBACK(ReportUnloadable), page,
                                            nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
  JSCValue* set_timeout = jsc_context_get_value(context, "setTimeout");
  JSCValue* error_event = jsc_context_get_value(context, "ErrorEvent");
  JSCValue* script_element = jsc_context_get_value(context, "HTMLScriptElement");
  if (watch != nullptr && jsc_value_is_function(watch)) {
    JSCValue* done = jsc_value_function_call(
        watch, JSC_TYPE_VALUE, mark, JSC_TYPE_VALUE, unmark, JSC_TYPE_VALUE, report, JSC_TYPE_VALUE,
        set_timeout, JSC_TYPE_VALUE, error_event, JSC_TYPE_VALUE, script_element, G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  for (JSCValue* v : {watch, mark, unmark, report, set_timeout, error_event, script_element}) {
    if (v != nullptr) g_object_unref(v);
  }
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  Host& host = TheHost();
  CefRefPtr<WebKitBrowserImpl> browser = BrowserOf(page);
  if (!browser) return;
  CefRefPtr<WebKitFrameImpl> frame_impl = browser->FrameFor(frame);
  JSCContext* jsc_context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (jsc_context == nullptr) return;
  CefRefPtr<CefV8Context> old = frame_impl->GetV8Context();
  if (old && old->IsValid() && V8JscContext(old) == jsc_context) {
    g_object_unref(jsc_context);  // the same document: nothing new
    return;
  }
  if (old) {
    // The frame's earlier document is gone: its context and its tasks with it.
    frame_impl->SetContext(nullptr);
    if (host.handler) host.handler->OnContextReleased(browser, frame_impl, old);
    V8ReleaseContext(old);
  }
  const char* uri = webkit_frame_get_uri(frame);
  if (webkit_frame_is_main_frame(frame)) NotePage(uri);
  JSCValue* origin_getter = OriginGetter(jsc_context);
  JSCValue* set_timeout = jsc_context_get_value(jsc_context, "setTimeout");
  if (set_timeout != nullptr && !jsc_value_is_function(set_timeout)) {
    g_object_unref(set_timeout);
    set_timeout = nullptr;
  }
  frame_impl->NewDocument(uri != nullptr ? uri : "", origin_getter, set_timeout);
  if (origin_getter != nullptr) g_object_unref(origin_getter);
  if (set_timeout != nullptr) g_object_unref(set_timeout);
  JoinConsoleArguments(jsc_context);
  WatchUncaughtErrors(jsc_context, static_cast<guint>(webkit_web_page_get_id(page)));
  CefRefPtr<CefV8Context> context = V8AdoptContext(jsc_context, browser, frame_impl);
  g_object_unref(jsc_context);
  frame_impl->SetContext(context);
  if (context && host.handler) host.handler->OnContextCreated(browser, frame_impl, context);
}

gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  Host& host = TheHost();
  CefRefPtr<WebKitBrowserImpl> browser = BrowserOf(page);
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, webkit_messages::kStatsMessage) == 0) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(
                     name, g_variant_new(webkit_messages::kStatsType, PeakResidentKib())));
    return TRUE;
  }
  bool handled = false;
  if (browser && host.handler) {
    CefRefPtr<CefProcessMessage> process_message = CefProcessMessage::Create(name);
    VariantToList(webkit_user_message_get_parameters(message), process_message->GetArgumentList());
    handled = host.handler->OnProcessMessageReceived(browser, PID_BROWSER, process_message);
  }
  // The browser may wait for the renderer to have taken the message.
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(name, g_variant_new_boolean(handled)));
  return TRUE;
}

const char* LevelName(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO: return "info";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: return "warn";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: return "error";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: return "debug";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_LOG:
    default: return "log";
  }
}

void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  const guint line = webkit_console_message_get_line(message);
  const WebKitConsoleMessageLevel level = webkit_console_message_get_level(message);
  // An error of the script source reports an uncaught exception when the
  // page's window saw one just before (see WatchUncaughtErrors); other such
  // errors (a refused cross-origin request) are console lines.
  Host& host = TheHost();
  auto due = host.uncaught_due.find(static_cast<guint>(webkit_web_page_get_id(page)));
  if (webkit_console_message_get_source(message) == WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT &&
      level == WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR && due != host.uncaught_due.end()) {
    host.uncaught_due.erase(due);
    SendToView(page, webkit_messages::kExceptionMessage,
               g_variant_new(webkit_messages::kExceptionType, text ? text : "",
                             source ? source : "", line));
    return;
  }
  SendToView(page, webkit_messages::kConsoleMessage,
             g_variant_new(webkit_messages::kConsoleType, LevelName(level), text ? text : "",
                           source ? source : "", line));
}

void PageFinalized(gpointer data, GObject*) {
  Host& host = TheHost();
  auto it = host.browsers.find(GPOINTER_TO_UINT(data));
  if (it == host.browsers.end()) return;
  CefRefPtr<WebKitBrowserImpl> browser = it->second;
  host.browsers.erase(it);
  browser->PageGone();
  if (host.handler) host.handler->OnBrowserDestroyed(browser);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  Host& host = TheHost();
  const guint64 id = webkit_web_page_get_id(page);
  CefRefPtr<WebKitBrowserImpl> browser = new WebKitBrowserImpl(page);
  host.browsers[id] = browser;
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
  g_object_weak_ref(G_OBJECT(page), PageFinalized, GUINT_TO_POINTER(static_cast<guint>(id)));
  if (host.handler) host.handler->OnBrowserCreated(browser);
}

// An exception the layer saw (an extension source that threw while a
// context was set up, a task): reported like the page's own.
void ReportUncaught(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception) {
  Host& host = TheHost();
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  if (browser) {
    auto it = host.browsers.find(static_cast<guint64>(browser->GetIdentifier()));
    if (it != host.browsers.end()) {
      SendToView(
          it->second->page(), webkit_messages::kExceptionMessage,
          g_variant_new(webkit_messages::kExceptionType, exception->GetMessage().ToString().c_str(),
                        exception->GetScriptResourceName().ToString().c_str(),
                        static_cast<guint32>(exception->GetLineNumber())));
    }
  }
  if (host.handler && context) {
    host.handler->OnUncaughtException(context->GetBrowser(), context->GetFrame(), context,
                                      exception, nullptr);
  }
}

// QueueInPage queues run_now in the task queue of the calling script's
// document, through the setTimeout its window had before any page script
// ran (a page cannot intercept it). Outside a script nothing is queued.
void QueueInPage(std::function<void()> run_now) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid()) return;
  CefRefPtr<CefFrame> frame = context->GetFrame();
  auto* frame_impl = static_cast<WebKitFrameImpl*>(frame.get());
  JSCValue* set_timeout = frame_impl != nullptr ? frame_impl->set_timeout() : nullptr;
  JSCContext* jsc = V8JscContext(context);
  if (set_timeout == nullptr || jsc == nullptr || jsc_value_get_context(set_timeout) != jsc) return;
  auto* pending = new std::function<void()>(std::move(run_now));
  JSCValue* callback = jsc_value_new_function(
      jsc, nullptr,
      G_CALLBACK(+[](gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), pending,
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); }, G_TYPE_NONE, 0);
  JSCValue* id =
      jsc_value_function_call(set_timeout, JSC_TYPE_VALUE, callback, G_TYPE_INT, 0, G_TYPE_NONE);
  if (id != nullptr) g_object_unref(id);
  g_object_unref(callback);
  if (jsc_context_get_exception(jsc) != nullptr) jsc_context_clear_exception(jsc);
}

// --- the end of the web process ------------------------------------------------

// A native crash ends the web process, and the browser only learns that it
// ended; so the process says itself on standard error which signal ended it,
// in which page, with its backtrace. The engine has handlers of its own for
// some of these signals (faults its generated code expects): each is called
// first, and only a signal it left to the default action is reported.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
struct sigaction g_previous_action[NSIG];
char g_page[1024] = "(no page yet)";  // the main frame's address, as the handler reads it

void NotePage(const char* uri) {
  const size_t n = uri != nullptr ? std::min(std::strlen(uri), sizeof g_page - 1) : 0;
  g_page[0] = '\0';  // a crash meanwhile reads an empty address, never a torn one
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (n > 0) std::memcpy(g_page + 1, uri + 1, n - 1);
  g_page[n] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (n > 0) g_page[0] = uri[0];
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "a signal";
  }
}

// WriteText writes text to standard error; safe in a signal handler.
void WriteText(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous_action[sig];
  const bool previous_is_handler =
      (previous.sa_flags & SA_SIGINFO) != 0
          ? previous.sa_sigaction != nullptr
          : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (previous_is_handler) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(sig, info, context);
    } else {
      previous.sa_handler(sig);
    }
    // A handler that dealt with the signal leaves this one in place; one
    // that did not gave the signal back to the default action.
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
        now.sa_sigaction == OnFatalSignal) {
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  }
  char number[16];
  int n = sig, i = static_cast<int>(sizeof number) - 1;
  number[i] = '\0';
  do {
    number[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && i > 0);
  WriteText("render-host: the web process ends on signal ");
  WriteText(number + i);
  WriteText(" (");
  WriteText(SignalName(sig));
  WriteText(") in the page ");
  WriteText(g_page);
  WriteText("; backtrace:\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  // The default action ends the process once this handler returns (a fault
  // happens again; a sent signal is pending).
  signal(sig, SIG_DFL);
  raise(sig);
}

void ReportFatalSignals() {
  void* warm[1];
  backtrace(warm, 1);  // loads what backtrace needs now, not in the handler
  for (const int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &g_previous_action[sig]);
  }
}

// DropCapabilities empties the process's capability sets (and its bounding
// set, so that no program it starts gets any back): a web process started
// by root would otherwise keep all of root's. Returns false, with the
// process still holding capabilities, when that was refused.
bool DropCapabilities() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, data);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, now) != 0) return false;
  for (const __user_cap_data_struct& d : now) {
    if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return false;
  }
  return true;
}

}  // namespace

// The WebKit host's renderer (see renderer_host.h): the web process runs its
// own main loop, so this sets the engine up, lets the handler register its
// extensions and returns.
int RunRenderer(CefRefPtr<CefApp> application, CefRefPtr<CefCommandLine> command_line) {
  (void)command_line;
  Host& host = TheHost();
  host.application = application;
  host.handler = application ? application->GetRenderProcessHandler() : nullptr;
  if (!V8Startup()) return 1;
  // A task posted by a script goes into the page's own task queue too, as
  // a setTimeout(0) of its document, so that it runs before a timer the
  // script sets after it, as in the framework (WebKit runs the tasks of its
  // event loop in batches, which a GLib source cannot overtake). The
  // source stays for a task posted outside a script.
  SetTaskPriority(G_PRIORITY_HIGH);
  SetPostedTaskHook(QueueInPage);
  V8Hooks hooks;
  hooks.uncaught = ReportUncaught;
  V8SetHooks(hooks);
  if (host.handler) {
    host.handler->OnRenderThreadCreated(CefListValue::Create());
    host.handler->OnWebKitInitialized();
  }
  return 0;
}

}  // namespace cef_internal

// The layer's part of the extension's start (see cef_web_extension.h).
int CefRunWebExtension(WebKitWebExtension* extension, GVariant* user_data,
                       CefMainFunction main_function) {
  // The command line the browser chose for its renderer, as CEF starts a
  // subprocess: render-host --type=renderer.
  std::vector<std::string> words;
  if (user_data != nullptr && g_variant_is_of_type(user_data, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** strv = g_variant_get_strv(user_data, &n);
    for (gsize i = 0; i < n; ++i) words.emplace_back(strv[i]);
    g_free(strv);
  }
  if (words.empty()) words = {"render-host", "--type=renderer"};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  cef_internal::ReportFatalSignals();
  if (!cef_internal::DropCapabilities()) {
    std::fputs("render-host: the web process cannot drop its capabilities\n", stderr);
  }
  // The words must outlive CefExecuteProcess only; the layer copies them.
  const int result = main_function(static_cast<int>(words.size()), argv.data());

  g_signal_connect(extension, "page-created", G_CALLBACK(cef_internal::OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(cef_internal::OnWindowObjectCleared), nullptr);
  return result;
}
