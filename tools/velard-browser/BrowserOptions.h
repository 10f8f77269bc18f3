// BrowserOptions.h: velard-browser's command line.
#ifndef TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H
#define TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "secure_buffer.h"

// One --user-types ID=TEXT: the text is as secret as a password.
struct TypingAction {
  std::string id;
  SecureString text;
};

struct BrowserOptions {
  bool help = false;
  // "msg_from_browser" pushes, in order: --version and --sn first, then
  // every --push as given.
  std::vector<std::pair<std::string, std::string>> pushes;
  std::vector<TypingAction> typing;  // in order, after the page has loaded
  std::vector<std::string> evals;    // in order, after the typing
  std::string screenshot;            // non-empty: PNG file written last
  int timeout_seconds = 60;          // 0: no limit
  bool window = false;               // keep the window open at the end
  bool stats = false;                // print the web process's peak memory
  std::string extension_dir;         // empty: the one built beside the program
  std::string uri;                   // the page, as a URI
};

extern const char kBrowserUsage[];

// ParseBrowserArguments reads the command line into *options. Returns false
// with *error set on a bad command line. The TEXT of each --user-types
// ID=TEXT is copied and then overwritten with zeros in argv; no error text
// shows it. A page that is not a URI (scheme://..., about:..., data:...) is
// a file, made absolute against the working directory.
[[nodiscard]] bool ParseBrowserArguments(int argc, char** argv, BrowserOptions* options, std::string* error);

#endif  // TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H
