// BrowserOptions.cpp: velard-browser's command line.
#include "tools/velard-browser/BrowserOptions.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

const char kBrowserUsage[] =
    "usage: velard-browser [--version TEXT] [--sn TEXT] [--push WORD=VALUE]...\n"
    "                      [--user-types ID=TEXT]... [--eval CODE]... [--screenshot FILE]\n"
    "                      [--save-pictures DIR]\n"
    "                      [--user-confirms] [--timeout SECONDS] [--window] [--stats]\n"
    "                      [--extension-dir DIR] URL|FILE.html...\n"
    "Opens a browser window with render-host inside its web process, pushes\n"
    "the version and serial number (msg_from_browser), loads each page in\n"
    "order (--push steps run where they stand among the pages), and prints\n"
    "every console line (\"[level] text\" for levels other than log) and\n"
    "every process message (\"msg_from_render [args]\"). Then, in the last\n"
    "page, it acts as the user: for each --user-types it clicks the element\n"
    "whose id is ID, finds the keyboard picture on the screen, reads the keys\n"
    "off it by the key artwork and types TEXT with real mouse clicks (XTest),\n"
    "switching case with the keyboard's own key (--user-confirms then clicks\n"
    "its confirm key); then it runs each --eval (a promise is awaited) and\n"
    "prints its result (a string as it is, anything else as JSON), and\n"
    "--screenshot saves the page as PNG (--save-pictures DIR: the keyboard\n"
    "picture of each case the typing showed, as DIR/lower.png and\n"
    "DIR/upper.png, cut from the screen). --window keeps the window open until\n"
    "it is closed; --stats prints the web process's peak memory at the end.\n"
    "Needs a display: without one, run it under xvfb-run -a.\n"
    "Exits 1 when the page throws an uncaught exception, cannot be loaded, a\n"
    "text cannot be typed, an --eval throws, the web process crashes or the\n"
    "time limit (default 60 s, 0 = none) runs out; 2 on a bad command line.\n";

namespace {

bool NeedValue(int argc, char** argv, int* i, const std::string& name, std::string* value, std::string* error) {
  if (*i + 1 >= argc) {
    *error = name + " needs a value";
    return false;
  }
  *value = argv[++*i];
  return true;
}

bool IsUri(const std::string& text) {
  if (text.rfind("about:", 0) == 0 || text.rfind("data:", 0) == 0) return true;
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                  c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// FileUri makes a file:// URI of path, its bytes outside the unreserved
// set written as %XX.
std::string FileUri(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + path;
  }
  std::string uri = "file://";
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : absolute) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("/-._~", c) != nullptr;
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

bool ParseBrowserArguments(int argc, char** argv, BrowserOptions* options, std::string* error) {
  std::vector<BrowserStep> first;
  std::vector<BrowserStep> ordered;
  bool have_page = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    } else if (arg == "--version" || arg == "--sn") {
      if (!NeedValue(argc, argv, &i, arg, &value, error)) return false;
      first.push_back({BrowserStep::kPush, arg == "--version" ? "GetVersion" : "GetClientSN", value});
    } else if (arg == "--push") {
      if (!NeedValue(argc, argv, &i, arg, &value, error)) return false;
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--push needs WORD=VALUE, got \"" + value + "\"";
        return false;
      }
      ordered.push_back({BrowserStep::kPush, value.substr(0, eq), value.substr(eq + 1)});
    } else if (arg == "--user-types") {
      if (i + 1 >= argc) {
        *error = "--user-types needs a value";
        return false;
      }
      char* text = argv[++i];
      const char* eq = std::strchr(text, '=');
      if (eq == nullptr || eq == text) {
        qn_cleanse(text, std::strlen(text));
        *error = "--user-types needs ID=TEXT";
        return false;
      }
      TypingAction typing{std::string(text, static_cast<size_t>(eq - text)), {}};
      typing.text.assign(eq + 1);
      qn_cleanse(text, std::strlen(text));
      options->typing.push_back(std::move(typing));
    } else if (arg == "--eval") {
      if (!NeedValue(argc, argv, &i, arg, &value, error)) return false;
      options->evals.push_back(value);
    } else if (arg == "--screenshot") {
      if (!NeedValue(argc, argv, &i, arg, &options->screenshot, error)) return false;
      if (options->screenshot.empty()) {
        *error = "--screenshot needs a file name";
        return false;
      }
    } else if (arg == "--save-pictures") {
      if (!NeedValue(argc, argv, &i, arg, &options->save_pictures, error)) return false;
      if (options->save_pictures.empty()) {
        *error = "--save-pictures needs a folder";
        return false;
      }
    } else if (arg == "--extension-dir") {
      if (!NeedValue(argc, argv, &i, arg, &options->extension_dir, error)) return false;
    } else if (arg == "--timeout") {
      if (!NeedValue(argc, argv, &i, arg, &value, error)) return false;
      char* end = nullptr;
      errno = 0;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 86400) {
        *error = "--timeout needs a number of seconds (0 to 86400)";
        return false;
      }
      options->timeout_seconds = static_cast<int>(seconds);
    } else if (arg == "--user-confirms") {
      options->confirm = true;
    } else if (arg == "--window") {
      options->window = true;
    } else if (arg == "--stats") {
      options->stats = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      ordered.push_back({BrowserStep::kLoad, "", IsUri(arg) ? arg : FileUri(arg)});
      have_page = true;
    }
  }
  if (!have_page) {
    *error = "no page given";
    return false;
  }
  if (!options->save_pictures.empty() && options->typing.empty()) {
    *error = "--save-pictures goes with --user-types";
    return false;
  }
  if (options->confirm && options->typing.empty()) {
    *error = "--user-confirms goes with --user-types";
    return false;
  }
  options->steps = first;
  options->steps.insert(options->steps.end(), ordered.begin(), ordered.end());
  return true;
}
