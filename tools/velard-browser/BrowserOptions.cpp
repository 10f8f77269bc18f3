// BrowserOptions.cpp: velard-browser's command line.
#include "tools/velard-browser/BrowserOptions.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "tools/common/OptionTable.h"

namespace {

bool IsUri(const std::string& text) {
  if (text.rfind("about:", 0) == 0 || text.rfind("data:", 0) == 0) return true;
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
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
  // The bytes are read as unsigned so that those above 127 give valid indexes into kHex: a space
  // (0x20) becomes "%20", and a UTF-8 "é" (0xC3 0xA9) becomes "%C3%A9". A '%' in a file name is
  // encoded too, as "%25".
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

// CommandUsage neither wraps this text nor adds a line break after it, so the lines are broken by
// hand and the last must end in "\n". The default of 60 s also stands in the --timeout help and in
// BrowserOptions; change all three together.
const char kBrowserDescription[] =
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

// A setter that copies the value into *field, refusing an empty one with
// "NAME needs WHAT".
std::function<bool(char*, std::string*)> NonEmpty(std::string* field, const char* name,
                                                  const char* what) {
  // An empty field means the option was not given, so an explicit "" has to be refused here or it
  // would pass for absence. name and what are kept as bare pointers and need to outlive the
  // setter, as string literals do.
  return [field, name, what](char* value, std::string* error) {
    *field = value;
    if (field->empty()) {
      *error = std::string(name) + " needs " + what;
      return false;
    }
    return true;
  };
}

// A setter that sets *flag.
std::function<bool(char*, std::string*)> Sets(bool* flag) {
  return [flag](char*, std::string*) {
    *flag = true;
    return true;
  };
}

// BrowserOptionTable is velard-browser's options, read into *options (with
// --version and --sn into *first, --push into *ordered).
std::vector<CommandOption> BrowserOptionTable(BrowserOptions* options,
                                              std::vector<BrowserStep>* first,
                                              std::vector<BrowserStep>* ordered) {
  const auto push_first = [first](const char* word) {
    return [first, word](char* value, std::string*) {
      first->push_back({BrowserStep::kPush, word, value});
      return true;
    };
  };
  return {
      {"--version", nullptr, "TEXT", false, false, "pushes GetVersion TEXT before anything else",
       push_first("GetVersion")},
      {"--sn", nullptr, "TEXT", false, false, "pushes GetClientSN TEXT before anything else",
       push_first("GetClientSN")},
      {"--push", nullptr, "WORD=VALUE", true, false,
       "pushes WORD VALUE where it stands among the pages",
       [ordered](char* value, std::string* error) {
         std::string word, text;
         if (!SplitWordValue(value, &word, &text)) {
           *error = std::string("--push needs WORD=VALUE, got \"") + value + "\"";
           return false;
         }
         ordered->push_back({BrowserStep::kPush, word, text});
         return true;
       }},
      {"--user-types", nullptr, "ID=TEXT", true, false,
       "clicks the element ID of the last page and types TEXT on the keyboard picture (TEXT - "
       "or fd:N: the next line of standard input or of file descriptor N)",
       [options](char* value, std::string* error) {
         TypingAction typing;
         if (!TakeTypedText(value, &typing.id, &typing.text, error)) return false;
         options->typing.push_back(std::move(typing));
         return true;
       }},
      {"--eval", nullptr, "CODE", true, false, "runs CODE in the last page and prints its result",
       [options](char* value, std::string*) {
         options->evals.push_back(value);
         return true;
       }},
      {"--screenshot", nullptr, "FILE", false, false, "saves the page as PNG at the end",
       NonEmpty(&options->screenshot, "--screenshot", "a file name")},
      {"--save-pictures", nullptr, "DIR", false, false,
       "saves the keyboard picture of each case as the screen showed it",
       NonEmpty(&options->save_pictures, "--save-pictures", "a folder")},
      {"--user-confirms", nullptr, nullptr, false, false,
       "clicks the keyboard's confirm key after the typing", Sets(&options->confirm)},
      {"--timeout", nullptr, "SECONDS", false, false, "the time limit (default 60, 0 = none)",
       [options](char* value, std::string* error) {
         if (!ReadSeconds(value, &options->timeout_seconds)) {
           *error = "--timeout needs a number of seconds (0 to 86400)";
           return false;
         }
         return true;
       }},
      {"--window", nullptr, nullptr, false, false, "keeps the window open until it is closed",
       Sets(&options->window)},
      {"--stats", nullptr, nullptr, false, false, "prints the web process's peak memory at the end",
       Sets(&options->stats)},
      {"--window-size", nullptr, "WIDTHxHEIGHT", false, false,
       "the window's size in pixels (default 1200x900)",
       [options](char* value, std::string* error) {
         int width = 0, height = 0;
         char x = 0, rest = 0;
         if (std::sscanf(value, "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x' ||
             width < 100 || height < 100 || width > 8192 || height > 8192) {
           *error = "--window-size needs WIDTHxHEIGHT, each 100 to 8192";
           return false;
         }
         options->window_width = width;
         options->window_height = height;
         return true;
       }},
      {"--extension-dir", nullptr, "DIR", false, false,
       "the folder of the web process extension (default: the one built beside the program, "
       "or the installed one)",
       [options](char* value, std::string*) {
         options->extension_dir = value;
         return true;
       }},
      {"--help", "-h", nullptr, false, true, "prints this text", Sets(&options->help)},
  };
}

}  // namespace

// The three locals only give the setters something to point at; making the usage text calls none
// of them, so nothing is written there.
std::string BrowserUsage() {
  BrowserOptions unread;
  std::vector<BrowserStep> first, ordered;
  return CommandUsage("velard-browser", BrowserOptionTable(&unread, &first, &ordered),
                      "URL|FILE.html...", kBrowserDescription);
}

// Setters write as they go, so after a false return *options may be partly filled; steps is
// assigned only when every check has passed.
bool ParseBrowserArguments(int argc, char** argv, BrowserOptions* options, std::string* error) {
  std::vector<BrowserStep> first;
  std::vector<BrowserStep> ordered;
  bool have_page = false;
  const auto page = [&ordered, &have_page](const std::string& arg, std::string*) {
    ordered.push_back({BrowserStep::kLoad, "", IsUri(arg) ? arg : FileUri(arg)});
    have_page = true;
    return true;
  };
  if (!ReadCommandLine(argc, argv, BrowserOptionTable(options, &first, &ordered), page, error))
    return false;
  // Help returns before the checks below, so --help alone is valid without a page, and steps stays
  // unassigned. A bad argument ahead of --help still fails, as reading stops there first.
  if (options->help) return true;
  if (!have_page) {
    *error = "no page given";
    return false;
  }
  // Checked after reading, because --user-types may follow the option that depends on it.
  if (!options->save_pictures.empty() && options->typing.empty()) {
    *error = "--save-pictures goes with --user-types";
    return false;
  }
  if (options->confirm && options->typing.empty()) {
    *error = "--user-confirms goes with --user-types";
    return false;
  }
  // For "--push A=1 p.html --version 9" the steps become GetVersion 9, A 1, then the load of
  // p.html.
  options->steps = first;
  options->steps.insert(options->steps.end(), ordered.begin(), ordered.end());
  return true;
}
