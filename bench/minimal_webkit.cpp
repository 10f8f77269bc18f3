// minimal_webkit: the smallest WebKitGTK program that shows a page the way
// velard-browser does (a GTK window with one WebKitWebView, a private data
// folder, the same settings, WebKit's sandbox when asked for), without any
// web process extension. It is the reference of velard-browser's start time
// and web process memory in bench/browser_figures.py.
//
// usage: minimal_webkit [--sandbox] PAGE
//
// Prints "first script" when the page's first script posts to the message
// handler "first" (bench/first_call.html does so where it finds no QnApp),
// then, once the page has loaded, "web process peak RSS: N KiB" (VmHWM of
// the program's web process) and exits 0; exits 1 when the page fails to load
// or nothing happens within 60 seconds.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

struct State {
  bool seen_script = false;
  bool loaded = false;
  int status = 1;
};

// The parent pid of process pid, 0 when it cannot be read.
long ParentOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  long ppid = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return 0;
  return ppid;
}

bool DescendsFromUs(long pid) {
  const long self = getpid();
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == self) return true;
  }
  return false;
}

// VmHWM of this program's web process (a descendant named WebKitWebProcess;
// inside WebKit's sandbox it is bubblewrap's child), 0 when none is found.
unsigned long WebProcessPeakKib() {
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (dir == nullptr) return 0;
  unsigned long peak = 0;
  while (const char* name = g_dir_read_name(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '\0') continue;
    std::ifstream comm("/proc/" + std::string(name) + "/comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0 || !DescendsFromUs(pid)) continue;
    std::ifstream status("/proc/" + std::string(name) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) {
        peak = std::max(peak, std::strtoul(line.c_str() + 6, nullptr, 10));
      }
    }
  }
  g_dir_close(dir);
  return peak;
}

void Finish(State* state) {
  if (!state->seen_script || !state->loaded) return;
  const unsigned long peak = WebProcessPeakKib();
  if (peak == 0) {
    std::cerr << "minimal_webkit: no web process found" << std::endl;
  } else {
    std::cout << "web process peak RSS: " << peak << " KiB" << std::endl;
    state->status = 0;
  }
  gtk_main_quit();
}

}  // namespace

int main(int argc, char* argv[]) {
  bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    std::cerr << "usage: minimal_webkit [--sandbox] PAGE" << std::endl;
    return 2;
  }
  gtk_init(&argc, &argv);
  const char* page = argv[argc - 1];
  State state;

  char data_dir[] = "/tmp/minimal-webkit-XXXXXX";
  if (mkdtemp(data_dir) == nullptr) return 1;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", data_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::first",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
                     auto* s = static_cast<State*>(p);
                     if (!s->seen_script) std::cout << "first script" << std::endl;
                     s->seen_script = true;
                     Finish(s);
                   }),
                   &state);
  webkit_user_content_manager_register_script_message_handler(content, "first");
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* s = static_cast<State*>(p);
                     s->loaded = true;
                     Finish(s);
                   }),
                   &state);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer) -> gboolean {
                     std::cerr << "minimal_webkit: " << uri << ": " << error->message << std::endl;
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);  // as velard-browser
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        std::cerr << "minimal_webkit: timed out" << std::endl;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  char* uri = g_filename_to_uri(page, nullptr, nullptr);
  webkit_web_view_load_uri(view, uri != nullptr ? uri : page);
  g_free(uri);
  gtk_main();

  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  gchar* rm[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), data_dir, nullptr};
  g_spawn_sync(nullptr, rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
  return state.status;
}
