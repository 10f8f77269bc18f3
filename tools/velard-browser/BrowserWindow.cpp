// BrowserWindow.cpp: the session of velard-browser. Everything runs on the
// GTK main thread; each step waits for what it started by turning the main
// loop until it is done, the time limit runs out, the web process dies or
// the window is closed.
#include "tools/velard-browser/BrowserWindow.h"

#include <X11/extensions/XTest.h>
#include <ftw.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/src/webkit_messages.h"
#include "tools/browser-shell/UserSimulation.h"

namespace {

using nlohmann::json;

const char kMsgFromBrowser[] = "msg_from_browser";
const char kMsgFromRender[] = "msg_from_render";

// The script world of the browser's own scripts in the pages: page scripts
// neither see them nor change what they call (setTimeout, event listeners).
const char kBrowserWorld[] = "velard-browser";

// The script message a document sends once it has handled a button release
// of the user's (a trusted event): after the handlers of the release
// (pointerup, mouseup and click run in one task) and after the tasks they
// queued with no delay (the engine's callbacks among them), each a timer
// queued before the second of the two below. A document that goes first
// (the click navigated, or removed its frame) reports as it goes: its
// timers would never run. Every frame has it, of any origin.
const char kReleaseHandled[] = "releaseHandled";
const char kReleaseWatcher[] =
    "(() => {"
    "  let pending = false;"
    "  const report = () => {"
    "    if (!pending) return;"
    "    pending = false;"
    "    window.webkit.messageHandlers.releaseHandled.postMessage(0);"
    "  };"
    "  const released = (event) => {"
    "    if (!event.isTrusted || pending) return;"
    "    pending = true;"
    "    setTimeout(() => setTimeout(report, 0), 0);"
    "  };"
    "  addEventListener('pointerup', released, true);"
    "  addEventListener('mouseup', released, true);"
    "  addEventListener('pagehide', report, true);"
    "})();";

// How long a click waits at most for the view to get the pointer's motion
// and for the page's report of the release. Both come unless the click goes
// astray: a window of another program over the view gets the motion, and a
// click no document gets (on a scrollbar, which the view handles itself)
// brings no report. The typing goes on after this, as a person's would.
constexpr std::chrono::seconds kClickEventLimit{10};

// Evaluated in the browser's world of the main frame, it resolves once the
// page has run the tasks queued so far (a timer of no delay comes after
// them) and drawn two frames since, so what those tasks changed is on the
// screen. A hidden page draws no frames: it resolves without them.
const char kIdleProbe[] =
    "(async () => {"
    "  await new Promise((resolve) => setTimeout(resolve, 0));"
    "  for (let frame = 0; frame < 2; ++frame) {"
    "    await new Promise((resolve) => {"
    "      if (document.visibilityState === 'hidden') return resolve();"
    "      requestAnimationFrame(resolve);"
    "      document.addEventListener('visibilitychange', resolve, {once: true});"
    "    });"
    "  }"
    "})()";

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// VariantArgumentsToJson renders an "av" argument list as a JSON array.
json VariantArgumentsToJson(GVariant* parameters) {
  json out = json::array();
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_messages::kArgumentsType))) {
    return out;
  }
  const gsize n = g_variant_n_children(parameters);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(parameters, i);
    GVariant* value = g_variant_get_variant(boxed);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      out.push_back(g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      out.push_back(static_cast<bool>(g_variant_get_boolean(value)));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      out.push_back(g_variant_get_int32(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
      out.push_back(g_variant_get_double(value));
    } else {
      out.push_back(nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(boxed);
  }
  return out;
}

std::string ProgramDir() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// RemoveTree removes path and everything below it.
void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

// Whether WebKit's sandbox can start here (SandboxCanStart), and if not why.
struct SandboxCheck {
  bool ok = false;
  std::string problem;
};

class Session {
 public:
  // sandbox: the answer of the sandbox check, which runs while GTK starts.
  Session(const BrowserOptions& options, std::future<SandboxCheck> sandbox)
      : options_(options), sandbox_(std::move(sandbox)) {}
  ~Session();
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  // Setting up.
  bool MakeFolders();
  void MakeContext();
  void MakeView();
  void WatchReleases();
  void ShowWindow();

  // The run, in its order; each returns false once the run has failed.
  bool LoadPages();
  bool ActAsUser();
  bool RunEvals();
  bool Finish(bool ok);

  // Turning the main loop.
  bool Aborted() const { return timed_out_ || crashed_ || closed_; }
  // Wait turns the main loop until *done or the session is aborted; returns
  // *done.
  bool Wait(const bool* done);
  // WaitUntil turns the main loop until done() holds, the deadline has
  // passed or the session is aborted; returns done().
  bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline);

  // Steps.
  bool Load(const std::string& uri);
  bool Push(const std::string& word, const std::string& value);
  // Eval runs code in the page (in the script world world_name, or the
  // page's own when null); *result gets the JSCValue (owned) or null,
  // *thrown the exception text. False when the page did not answer.
  bool Eval(const std::string& code, GPtr<JSCValue>* result, std::string* thrown,
            const char* world_name = nullptr);
  bool EvalStep(const std::string& code);
  bool TypeInto(const TypingAction& action);
  // ClickField clicks the element of the action's id; false when the page
  // has none.
  bool ClickField(const TypingAction& action);
  bool TypeText(const std::string& where, const SecureString& text, ScreenKeyboard* keyboard);
  // ClickConfirm clicks the confirm key of the keyboard on the screen.
  bool ClickConfirm();
  bool Screenshot(const std::string& path);
  bool Stats();
  // WaitForIdlePage waits until the page has run the tasks queued so far
  // and drawn two frames since.
  void WaitForIdlePage();

  // The user.
  SurfacePtr Snapshot(WebKitSnapshotRegion region);
  bool ReadKeyboard(ScreenKeyboard* keyboard, int want_upper, int wait_ms, std::string* error);
  bool ReadSnapshot(cairo_surface_t* surface, int want_upper, ScreenKeyboard* keyboard,
                    std::string* error);
  void Click(int x, int y);
  void MovePointer(Display* display, int root_x, int root_y, bool in_view);
  void SavePicture(cairo_surface_t* surface, const ScreenKeyboard& found);

  // Signals.
  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static gboolean OnTimeout(gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static void OnInitializeExtensions(WebKitWebContext* context, gpointer self);
  static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion*, gpointer self);
  static void OnReleaseHandled(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  void Fail() { failed_ = true; }

  const BrowserOptions& options_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint timeout_source_ = 0;
  bool failed_ = false;
  bool timed_out_ = false;
  bool crashed_ = false;
  bool closed_ = false;
  bool loading_ = false;
  bool load_done_ = false;
  bool load_failed_ = false;
  std::string extension_dir_;
  std::string data_dir_;
  std::future<SandboxCheck> sandbox_;
  int uncaught_ = 0;                // uncaught exceptions the pages reported
  const char* doing_ = "starting";  // the step under way, for a crash report
  unsigned draws_ = 0;              // times the view drew itself
  unsigned releases_ = 0;           // button releases the pages have handled
  bool pointer_moving_ = false;     // a motion is on its way to the view
};

Session::~Session() {
  if (timeout_source_ != 0) g_source_remove(timeout_source_);
  if (window_ != nullptr && !closed_) gtk_widget_destroy(window_);
  if (context_ != nullptr) g_object_unref(context_);
  if (!data_dir_.empty()) RemoveTree(data_dir_);
}

bool Session::Wait(const bool* done) {
  while (!*done && !Aborted()) g_main_context_iteration(nullptr, TRUE);
  return *done;
}

bool Session::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return done();
  bool late = false;
  const guint source = g_timeout_add(
      static_cast<guint>(left),
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late && !Aborted()) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(source);
  return done();
}

gboolean Session::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  Session* s = static_cast<Session*>(self);
  const std::string name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == kMsgFromRender) {
    std::cout << name << " " << Dump(VariantArgumentsToJson(parameters)) << std::endl;
  } else if (name == webkit_messages::kConsoleMessage && parameters != nullptr &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_messages::kConsoleType))) {
    const char* level = nullptr;
    const char* text = nullptr;
    g_variant_get(parameters, "(&s&s&su)", &level, &text, nullptr, nullptr);
    if (std::string(level) == "log") {
      std::cout << text << std::endl;
    } else {
      std::cout << "[" << level << "] " << text << std::endl;
    }
  } else if (name == webkit_messages::kExceptionMessage && parameters != nullptr &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_messages::kExceptionType))) {
    const char* text = nullptr;
    const char* source = nullptr;
    guint32 line = 0;
    g_variant_get(parameters, "(&s&su)", &text, &source, &line);
    std::cerr << "velard-browser: uncaught exception at " << source;
    if (line != 0) std::cerr << ":" << line;
    std::cerr << ": " << text << std::endl;
    ++s->uncaught_;
    s->Fail();
  } else {
    return FALSE;
  }
  return TRUE;
}

void Session::OnTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer self) {
  Session* s = static_cast<Session*>(self);
  // The web process names the signal itself (render-host: ...) where it can.
  const char* uri = webkit_web_view_get_uri(view);
  std::cerr << "velard-browser: the web process "
            << (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                     : "was ended")
            << " in the page " << (uri != nullptr ? uri : "(none)") << " while " << s->doing_
            << std::endl;
  s->crashed_ = true;
}

void Session::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  Session* s = static_cast<Session*>(self);
  if (event == WEBKIT_LOAD_FINISHED && s->loading_) s->load_done_ = true;
}

gboolean Session::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self) {
  Session* s = static_cast<Session*>(self);
  std::cerr << "velard-browser: cannot load " << (uri ? uri : "") << ": "
            << (error ? error->message : "") << std::endl;
  s->load_failed_ = true;
  return FALSE;  // load-changed FINISHED follows
}

gboolean Session::OnTimeout(gpointer self) {
  Session* s = static_cast<Session*>(self);
  std::cerr << "velard-browser: timed out after " << s->options_.timeout_seconds << " s"
            << std::endl;
  s->timed_out_ = true;
  s->timeout_source_ = 0;
  return G_SOURCE_REMOVE;
}

void Session::OnDestroy(GtkWidget*, gpointer self) {
  Session* s = static_cast<Session*>(self);
  s->closed_ = true;
  s->window_ = nullptr;
  s->view_ = nullptr;
}

void Session::OnInitializeExtensions(WebKitWebContext* context, gpointer self) {
  Session* s = static_cast<Session*>(self);
  webkit_web_context_set_web_extensions_directory(context, s->extension_dir_.c_str());
  // The subprocess command line render-host is started with.
  const char* command_line[] = {"render-host", "--type=renderer", nullptr};
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_strv(command_line, -1));
}

gboolean Session::OnDraw(GtkWidget*, cairo_t*, gpointer self) {
  ++static_cast<Session*>(self)->draws_;
  return FALSE;  // the view draws itself
}

gboolean Session::OnMotion(GtkWidget*, GdkEventMotion*, gpointer self) {
  static_cast<Session*>(self)->pointer_moving_ = false;
  return FALSE;  // the view hands it on to the page
}

void Session::OnReleaseHandled(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  ++static_cast<Session*>(self)->releases_;
}

bool Session::Load(const std::string& uri) {
  loading_ = true;
  load_done_ = false;
  load_failed_ = false;
  webkit_web_view_load_uri(view_, uri.c_str());
  const bool finished = Wait(&load_done_);
  loading_ = false;
  if (!finished || load_failed_) return false;
  // The load event has fired; one turn of the page's task queue lets what
  // it queued until then run (timers of no delay, a module's top-level
  // await of them) before the next step.
  GPtr<JSCValue> value;
  std::string thrown;
  Eval("new Promise((resolve) => setTimeout(resolve, 0))", &value, &thrown);
  return !Aborted();
}

bool Session::Push(const std::string& word, const std::string& value) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(webkit_messages::kArgumentsType));
  g_variant_builder_add(&builder, "v", g_variant_new_string(word.c_str()));
  g_variant_builder_add(&builder, "v", g_variant_new_string(value.c_str()));
  WebKitUserMessage* message =
      webkit_user_message_new(kMsgFromBrowser, g_variant_builder_end(&builder));
  struct Reply {
    bool done = false;
  } reply;
  // The page answers once its renderer has taken the message, so the page
  // loaded next sees the value.
  webkit_web_view_send_message_to_page(
      view_, message, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        GError* error = nullptr;
        WebKitUserMessage* answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (answer != nullptr) g_object_unref(answer);
        if (error != nullptr) g_error_free(error);
        static_cast<Reply*>(p)->done = true;
      },
      &reply);
  // The callback always runs (with an error when the page is gone), so this
  // wait ignores the session's end.
  while (!reply.done) g_main_context_iteration(nullptr, TRUE);
  return !Aborted();
}

bool Session::Eval(const std::string& code, GPtr<JSCValue>* result, std::string* thrown,
                   const char* world_name) {
  struct Answer {
    bool done = false;
    JSCValue* value = nullptr;
    std::string thrown;
    bool script_failed = false;
  } answer;
  // The code runs as a global script (an indirect eval); a promise it
  // gives is awaited.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "code", "s", code.c_str());
  static const char kBody[] = "return await (0, eval)(code);";
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, g_variant_dict_end(&arguments), world_name, nullptr, nullptr,
      [](GObject* view, GAsyncResult* r, gpointer p) {
        Answer* a = static_cast<Answer*>(p);
        GError* error = nullptr;
        a->value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (error != nullptr) {
          a->thrown = error->message;
          a->script_failed = g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                                             WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED);
          g_error_free(error);
        }
        a->done = true;
      },
      &answer);
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  result->reset(answer.value);
  *thrown = answer.thrown;
  return answer.value != nullptr || answer.script_failed;
}

bool Session::EvalStep(const std::string& code) {
  GPtr<JSCValue> value;
  std::string thrown;
  if (!Eval(code, &value, &thrown)) {
    std::cerr << "velard-browser: --eval got no answer from the page: " << thrown << std::endl;
    return false;
  }
  if (!value) {
    std::cerr << "velard-browser: --eval threw: " << thrown << std::endl;
    Fail();
    return true;
  }
  if (jsc_value_is_string(value.get())) {
    char* text = jsc_value_to_string(value.get());
    std::cout << text << std::endl;
    g_free(text);
  } else if (jsc_value_is_undefined(value.get())) {
    std::cout << "undefined" << std::endl;
  } else {
    char* text = jsc_value_to_json(value.get(), 0);
    std::cout << (text != nullptr ? text : "undefined") << std::endl;
    g_free(text);
  }
  return true;
}

void Session::WaitForIdlePage() {
  // The answer also comes after every message the page sent before it.
  GPtr<JSCValue> value;
  std::string thrown;
  Eval(kIdleProbe, &value, &thrown, kBrowserWorld);
}

SurfacePtr Session::Snapshot(WebKitSnapshotRegion region) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view_, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* r, gpointer p) {
        Shot* s = static_cast<Shot*>(p);
        GError* error = nullptr;
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (error != nullptr) g_error_free(error);
        s->done = true;
      },
      &shot);
  while (!shot.done) g_main_context_iteration(nullptr, TRUE);
  return SurfacePtr(shot.surface);
}

// ReadKeyboard reads the keyboard shown in the view. want_upper: -1 any
// case, 0 or 1 the case the picture must show (after a case switch). Tries
// again whenever the view has drawn anew, until wait_ms have passed.
bool Session::ReadKeyboard(ScreenKeyboard* keyboard, int want_upper, int wait_ms,
                           std::string* error) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const unsigned drawn = draws_;
    SurfacePtr surface = Snapshot(WEBKIT_SNAPSHOT_REGION_VISIBLE);
    if (Aborted()) return false;
    if (ReadSnapshot(surface.get(), want_upper, keyboard, error)) return true;
    if (Clock::now() >= until) return false;
    // The page shows something else only in a frame it draws: the next try
    // waits for the view to draw one after the snapshot was asked for (it
    // may show more than the snapshot) or for the time to run out.
    WaitUntil([this, drawn] { return draws_ != drawn; }, until);
  }
}

// ReadSnapshot finds the keyboard on surface (the view's visible part, in
// device pixels) in the case want_upper asks for (-1: any); *keyboard gets it
// in the view's logical pixels.
bool Session::ReadSnapshot(cairo_surface_t* surface, int want_upper, ScreenKeyboard* keyboard,
                           std::string* error) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    if (error != nullptr) *error = "no snapshot of the page";
    return false;
  }
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The view's pixels as RGBA (cairo keeps native-endian 0xAARRGGBB).
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      unsigned char* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = static_cast<unsigned char>(row[x] >> 16);
      out[1] = static_cast<unsigned char>(row[x] >> 8);
      out[2] = static_cast<unsigned char>(row[x]);
      out[3] = 255;
    }
  }
  // The snapshot has the view's device pixels; clicks take its logical
  // pixels.
  const int view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const double device_scale = view_width > 0 ? static_cast<double>(width) / view_width : 1.0;
  ScreenKeyboard found;
  if (ReadScreen(rgba.data(), width, height, &found, error) &&
      (want_upper < 0 || found.upper == (want_upper == 1))) {
    if (!options_.save_pictures.empty()) SavePicture(surface, found);
    found.left /= device_scale;
    found.top /= device_scale;
    found.scale /= device_scale;
    *keyboard = std::move(found);
    return true;
  }
  if (want_upper >= 0 && error != nullptr && error->empty()) {
    *error = "the keyboard did not switch case";
  }
  return false;
}

// SavePicture writes the keyboard picture found on surface (device pixels)
// as the screen shows it, DIR/lower.png or DIR/upper.png.
void Session::SavePicture(cairo_surface_t* surface, const ScreenKeyboard& found) {
  const int width = static_cast<int>(std::lround(UserSimulation::kPictureWidth * found.scale));
  const int height = static_cast<int>(std::lround(UserSimulation::kPictureHeight * found.scale));
  SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_t* cr = cairo_create(picture.get());
  cairo_set_source_surface(cr, surface, -std::round(found.left), -std::round(found.top));
  cairo_paint(cr);
  cairo_destroy(cr);
  const std::string path = options_.save_pictures + (found.upper ? "/upper.png" : "/lower.png");
  if (cairo_surface_write_to_png(picture.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::cerr << "velard-browser: --save-pictures: cannot write " << path << std::endl;
    Fail();
  }
}

// Click presses and releases the first mouse button at (x, y) of the view,
// through the X server, as a person's mouse does, and returns once the page
// has handled the release.
void Session::Click(int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  int tx = x, ty = y;
  gtk_widget_translate_coordinates(GTK_WIDGET(view_), top, x, y, &tx, &ty);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(top));
  const bool in_view = x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(GTK_WIDGET(view_)) &&
                       y < gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  MovePointer(display, ox + tx, oy + ty, in_view);
  if (Aborted()) return;
  const unsigned handled = releases_;
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  if (!in_view) {
    // The click goes to no page of this view: nothing here learns what
    // became of it beyond the server having taken it.
    XSync(display, False);
    return;
  }
  XFlush(display);
  WaitUntil([this, handled] { return releases_ != handled; }, Clock::now() + kClickEventLimit);
}

// MovePointer moves the pointer to (root_x, root_y) of the screen and
// returns once the X server has moved it and, when it moves within the view,
// once the view has had the motion, so the page sees the pointer arrive
// before the press.
void Session::MovePointer(Display* display, int root_x, int root_y, bool in_view) {
  Window root = 0, child = 0;
  int at_x = 0, at_y = 0, window_x = 0, window_y = 0;
  unsigned int buttons = 0;
  const bool on_screen = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at_x,
                                       &at_y, &window_x, &window_y, &buttons) != False;
  // The view is sure to get a motion only when the pointer moves within it
  // on its screen: one already there (the same key again) has been seen
  // there by the page, and one outside goes to another window. The round
  // trip is all then.
  pointer_moving_ = in_view && on_screen && (at_x != root_x || at_y != root_y);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XSync(display, False);  // the server answers once it has moved the pointer
  WaitUntil([this] { return !pointer_moving_; }, Clock::now() + kClickEventLimit);
  pointer_moving_ = false;
}

// ClickField clicks into the field of the action's id: the element of that
// id in the page or in a frame of its origin (at any depth), scrolled into
// view. A frame of another origin cannot be searched from here.
bool Session::ClickField(const TypingAction& action) {
  const std::string locate =
      "(() => { const find = (doc, dx, dy) => {"
      "  const e = doc.getElementById(" +
      json(action.id).dump(-1, ' ', true) +
      ");"
      "  if (e) { e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
      "    return [Math.round(dx + r.left + r.width / 2), Math.round(dy + r.top + r.height / 2)]; }"
      "  for (const f of doc.querySelectorAll('iframe, frame')) {"
      "    let inner = null; try { inner = f.contentDocument; } catch (x) {}"
      "    if (!inner) continue;"
      "    const r = f.getBoundingClientRect();"
      "    const found = find(inner, dx + r.left + f.clientLeft, dy + r.top + f.clientTop);"
      "    if (found) return found; }"
      "  return null; };"
      " return find(document, 0, 0); })()";
  GPtr<JSCValue> where_value;
  std::string thrown;
  const bool found =
      Eval(locate, &where_value, &thrown) && where_value && jsc_value_is_array(where_value.get());
  if (found) {
    GPtr<JSCValue> x(jsc_value_object_get_property_at_index(where_value.get(), 0));
    GPtr<JSCValue> y(jsc_value_object_get_property_at_index(where_value.get(), 1));
    Click(jsc_value_to_int32(x.get()), jsc_value_to_int32(y.get()));
  }
  return found;
}

bool Session::TypeInto(const TypingAction& action) {
  const std::string where = "velard-browser: --user-types " + action.id + ": ";
  // The user clicks into the field first; a keyboard a frame of another
  // origin already shows is typed on all the same.
  const bool found = ClickField(action);
  ScreenKeyboard keyboard;
  std::string error;
  if (!ReadKeyboard(&keyboard, -1, found ? 5000 : 500, &error)) {
    if (!Aborted()) {
      std::cerr << where
                << (found ? error
                          : "no element with id " + action.id +
                                " in the page or its frames of the same origin")
                << std::endl;
    }
    return false;
  }
  if (!found) {
    std::cerr << where << "no element with id " << action.id
              << " in the page or its frames of the same origin; typing on the keyboard the "
                 "screen shows"
              << std::endl;
  }
  return TypeText(where, action.text, &keyboard);
}

// TypeText clicks the key of each character of text on *keyboard, switching
// case with the keyboard's own key where the shown case has none.
bool Session::TypeText(const std::string& where, const SecureString& text,
                       ScreenKeyboard* keyboard) {
  for (size_t i = 0; i < text.size(); ++i) {
    int x = 0, y = 0;
    if (!keyboard->FindKey(text[i], &x, &y)) {
      keyboard->CaseSwitchKey(&x, &y);
      Click(x, y);
      const bool upper = !keyboard->upper;
      std::string error;
      if (!ReadKeyboard(keyboard, upper ? 1 : 0, 3000, &error)) {
        if (!Aborted()) std::cerr << where << "after the case-switch key: " << error << std::endl;
        return false;
      }
      if (!keyboard->FindKey(text[i], &x, &y)) {
        std::cerr << where << "character " << i + 1 << " of the text is on no key of the keyboard"
                  << std::endl;
        return false;
      }
    }
    Click(x, y);
    if (Aborted()) return false;
  }
  return true;
}

bool Session::ClickConfirm() {
  ScreenKeyboard keyboard;
  std::string error;
  if (!ReadKeyboard(&keyboard, -1, 3000, &error)) {
    if (!Aborted()) std::cerr << "velard-browser: --user-confirms: " << error << std::endl;
    return false;
  }
  int x = 0, y = 0;
  keyboard.ConfirmKey(&x, &y);
  Click(x, y);
  return !Aborted();
}

bool Session::Screenshot(const std::string& path) {
  SurfacePtr surface = Snapshot(WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
  if (!surface || cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::cerr << "velard-browser: cannot write the screenshot " << path << std::endl;
    return false;
  }
  return true;
}

bool Session::Stats() {
  struct Reply {
    bool done = false;
    guint64 peak_kib = 0;
    bool ok = false;
  } reply;
  WebKitUserMessage* message = webkit_user_message_new(webkit_messages::kStatsMessage, nullptr);
  webkit_web_view_send_message_to_page(
      view_, message, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        Reply* r = static_cast<Reply*>(p);
        GError* error = nullptr;
        WebKitUserMessage* answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (answer != nullptr) {
          GVariant* parameters = webkit_user_message_get_parameters(answer);
          if (parameters != nullptr &&
              g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit_messages::kStatsType))) {
            g_variant_get(parameters, "(t)", &r->peak_kib);
            r->ok = true;
          }
          g_object_unref(answer);
        }
        if (error != nullptr) g_error_free(error);
        r->done = true;
      },
      &reply);
  while (!reply.done) g_main_context_iteration(nullptr, TRUE);
  if (!reply.ok) {
    std::cerr << "velard-browser: --stats: the web process did not answer" << std::endl;
    return false;
  }
  std::cout << "web process peak RSS: " << reply.peak_kib << " KiB" << std::endl;
  return true;
}

// SandboxCanStart returns true when bubblewrap, which WebKit's sandbox runs
// the web process in, can set up its namespaces here; otherwise false with
// *problem set to what bwrap said (or that it is missing).
static bool SandboxCanStart(std::string* problem) {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) {
    *problem = "bwrap is not installed";
    return false;
  }
  gchar* argv[] = {bwrap,
                   const_cast<gchar*>("--ro-bind"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("/"),
                   const_cast<gchar*>("--unshare-pid"),
                   const_cast<gchar*>("--unshare-ipc"),
                   const_cast<gchar*>("--unshare-uts"),
                   const_cast<gchar*>("true"),
                   nullptr};
  gchar* err = nullptr;
  gint status = 0;
  const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                    nullptr, nullptr, &err, &status, nullptr);
  const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
  if (!ok) {
    std::string said = err != nullptr ? err : "";
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    const size_t newline = said.find('\n');
    if (newline != std::string::npos) said.resize(newline);
    *problem = said.empty() ? "bwrap failed" : said;
  }
  g_free(err);
  g_free(bwrap);
  return ok;
}

// DefaultExtensionDir is the extension folder beside the program (the build
// tree), or else the installed one, found from the program's own location
// (VELARD_INSTALLED_EXTENSION_DIR is relative to the installed program's
// folder), so an installed tree works under any prefix and when moved.
std::string DefaultExtensionDir() {
  std::string beside = ProgramDir() + "/extension";
#ifdef VELARD_INSTALLED_EXTENSION_DIR
  if (!g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR))
    return ProgramDir() + "/" VELARD_INSTALLED_EXTENSION_DIR;
#endif
  return beside;
}

// MakeFolders finds the extension folder and makes the session's data
// folder and the --save-pictures folder; false (said) when one cannot be.
bool Session::MakeFolders() {
  extension_dir_ = options_.extension_dir.empty() ? DefaultExtensionDir() : options_.extension_dir;
  // The sandbox takes absolute paths only.
  if (char* absolute = realpath(extension_dir_.c_str(), nullptr)) {
    extension_dir_ = absolute;
    free(absolute);
  }
  if (!g_file_test(extension_dir_.c_str(), G_FILE_TEST_IS_DIR)) {
    std::cerr << "velard-browser: no extension folder " << extension_dir_
              << " (build render-host-webkit)" << std::endl;
    return false;
  }
  // A private data folder for this session, removed at the end. (An
  // ephemeral session would do without one, but WebKit then keeps the
  // page's console to itself.)
  char data_dir[] = "/tmp/velard-browser-XXXXXX";
  if (mkdtemp(data_dir) == nullptr) {
    std::perror("velard-browser: mkdtemp");
    return false;
  }
  data_dir_ = data_dir;
  if (!options_.save_pictures.empty() &&
      g_mkdir_with_parents(options_.save_pictures.c_str(), 0755) != 0) {
    std::cerr << "velard-browser: --save-pictures: cannot make the folder "
              << options_.save_pictures << std::endl;
    return false;
  }
  return true;
}

// MakeContext makes the web context: the session's data folder, the
// extension, the sandbox.
void Session::MakeContext() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir_.c_str(), "base-cache-directory", data_dir_.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), this);
  // The web process runs in WebKit's bubblewrap sandbox, which shows it only
  // what it needs; the extension's folder is added, read-only. Where the
  // sandbox cannot start (no bwrap, or a chroot whose root is no mount
  // point), WebKit would abort at the first page: say so and run without it.
  const SandboxCheck sandbox = sandbox_.get();
  if (sandbox.ok) {
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_add_path_to_sandbox(context_, extension_dir_.c_str(), TRUE);
  } else {
    std::cerr << "velard-browser: WebKit's sandbox cannot start here (" << sandbox.problem
              << "); the web process runs without it" << std::endl;
  }
}

// MakeView makes the web view with its settings and signals.
void Session::MakeView() {
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // A page file reads nothing beyond itself: no fetch, XMLHttpRequest or
  // frame document of another file (each file is an origin of its own).
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Without a window for a person there is nothing to accelerate (and no GPU
  // here): accelerated compositing would only add memory to the web process.
  if (!options_.window) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  WatchReleases();
}

// WatchReleases gives every document the view loads the report of the
// button releases it has handled (kReleaseWatcher), counted in releases_.
void Session::WatchReleases() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  const std::string signal = std::string("script-message-received::") + kReleaseHandled;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(OnReleaseHandled), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kReleaseHandled,
                                                                       kBrowserWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kReleaseWatcher, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBrowserWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// ShowWindow puts the view into its window, at the screen's top left corner.
void Session::ShowWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "velard-browser");
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.window_width, options_.window_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_widget_show_all(window_);
}

// LoadPages runs the pushes and loads of the command line in their order.
bool Session::LoadPages() {
  // The web process starts with the first page. A value pushed before any
  // page needs a process to reach (a message sent before the process exists
  // is lost), so then, and when there is no page at all, a blank page comes
  // first.
  const bool push_first =
      options_.steps.empty() || options_.steps.front().kind == BrowserStep::kPush;
  bool ok = !push_first || Load("about:blank");
  for (const BrowserStep& step : options_.steps) {
    if (!ok) break;
    if (step.kind == BrowserStep::kPush) {
      doing_ = "pushing a value";
      ok = Push(step.word, step.value);
      continue;
    }
    doing_ = "loading it";
    if (!Load(step.value)) {
      if (!Aborted()) Fail();
      ok = false;
    }
  }
  return ok;
}

// ActAsUser types each --user-types text, then clicks confirm when asked.
bool Session::ActAsUser() {
  bool ok = true;
  for (const TypingAction& typing : options_.typing) {
    if (!ok) break;
    doing_ = "the user typed";
    ok = TypeInto(typing);
  }
  doing_ = "the user confirmed";
  if (ok && options_.confirm) ok = ClickConfirm();
  return ok;
}

bool Session::RunEvals() {
  doing_ = "running --eval";
  for (const std::string& code : options_.evals) {
    if (!EvalStep(code) || Aborted()) return false;
  }
  return true;
}

// Finish lets the page end what the last step started, takes the screenshot
// and the memory figure, keeps the window open when asked and says what the
// pages left uncaught; true when the whole run succeeded.
bool Session::Finish(bool ok) {
  doing_ = "the page ran its last tasks";
  if (ok) WaitForIdlePage();
  doing_ = "taking the screenshot";
  // A failed run saves its screenshot too: what the page showed when it
  // failed (not after a crash, when there is no page to take).
  if (!options_.screenshot.empty() && view_ != nullptr && !crashed_ && !timed_out_) {
    ok = Screenshot(options_.screenshot) && ok;
  }
  doing_ = "reading its memory";
  if (ok && options_.stats) ok = Stats();
  doing_ = "showing the window";
  // A page that is still running (a script that never ends) would hold up
  // the end of the session.
  if (timed_out_ && view_ != nullptr) webkit_web_view_terminate_web_process(view_);
  ok = ok && !Aborted();
  if (ok && options_.window) {
    if (timeout_source_ != 0) {
      g_source_remove(timeout_source_);
      timeout_source_ = 0;
    }
    std::cerr << "velard-browser: the window stays open until it is closed" << std::endl;
    while (!closed_ && !crashed_) g_main_context_iteration(nullptr, TRUE);
  }
  if (uncaught_ > 0) {
    std::cerr << "velard-browser: the pages left " << uncaught_ << " uncaught exception"
              << (uncaught_ == 1 ? "" : "s") << std::endl;
  }
  return ok && !failed_ && !crashed_;
}

int Session::Run() {
  if (!MakeFolders()) return 1;
  MakeContext();
  MakeView();
  ShowWindow();
  if (options_.timeout_seconds > 0) {
    timeout_source_ =
        g_timeout_add_seconds(static_cast<guint>(options_.timeout_seconds), OnTimeout, this);
  }
  bool ok = LoadPages();
  ok = ok && ActAsUser();
  ok = ok && RunEvals();
  return Finish(ok) ? 0 : 1;
}

}  // namespace

int RunBrowser(int argc, char** argv, const BrowserOptions& options) {
  // The sandbox check starts a process of its own: it runs beside GTK's
  // start instead of after it.
  std::future<SandboxCheck> sandbox = std::async(std::launch::async, [] {
    SandboxCheck check;
    check.ok = SandboxCanStart(&check.problem);
    return check;
  });
  // Clicks go through the X server (XTest).
  gdk_set_allowed_backends("x11");
  // No accessibility bus: nothing here reads the page aloud (GTK's bridge
  // stays off, and WebKit's web process, given an empty bus address, does
  // not look for one and warn that it cannot connect). A window for a
  // person keeps it, where the desktop has one.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  if (!options.window) g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", TRUE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(
        stderr,
        "velard-browser: cannot open an X display (without one, run it under xvfb-run -a)\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &event_base,
                           &error_base, &major, &minor)) {
    std::fprintf(stderr, "velard-browser: the X server has no XTest extension\n");
    return 1;
  }
  if (geteuid() == 0) {
    std::fprintf(stderr,
                 "velard-browser: running as root: the web process drops every capability, but "
                 "it and WebKit's network process still run as the user root, so the files root "
                 "owns stay theirs; run it as an ordinary user\n");
  }
  Session session(options, std::move(sandbox));
  return session.Run();
}
