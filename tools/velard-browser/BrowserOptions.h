// BrowserOptions.h: velard-browser's command line.
#ifndef TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H
#define TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "security/base/secure_buffer.h"

// One --user-types ID=TEXT: the text is as secret as a password.
struct TypingAction {
  std::string id;
  SecureString text;
};

// One step before the user acts: a "msg_from_browser" push [word, value] or
// the load of a page (uri).
struct BrowserStep {
  enum Kind { kPush, kLoad };
  Kind kind;
  std::string word;   // kPush
  std::string value;  // kPush: the value; kLoad: the page's URI

  bool operator==(const BrowserStep& o) const {
    return kind == o.kind && word == o.word && value == o.value;
  }
};

struct BrowserOptions {
  bool help = false;
  // In order: the pushes of --version and --sn, then every --push and page
  // as the command line gives them. Each page replaces the one before in
  // the same window (and web process).
  std::vector<BrowserStep> steps;
  std::vector<TypingAction> typing;  // in order, in the last page
  bool confirm = false;              // --user-confirms: click confirm after the typing
  std::vector<std::string> evals;    // in order, in the last page, after the typing
  std::string screenshot;            // non-empty: PNG file written last
  std::string save_pictures;         // non-empty: folder for the keyboard as the screen showed it
  int timeout_seconds = 60;          // 0: no limit
  bool window = false;               // keep the window open at the end
  bool stats = false;                // print the web process's peak memory
  int window_width = 1200;           // --window-size WIDTHxHEIGHT
  int window_height = 900;
  std::string extension_dir;  // empty: the one built beside the program
};

// BrowserUsage is the text --help prints: the command line and every option.
std::string BrowserUsage();

// ParseBrowserArguments reads the command line into *options. Returns false
// with *error set on a bad command line. The TEXT of each --user-types
// ID=TEXT is copied and then overwritten with zeros in argv; no error text
// shows it. A page that is not a URI (scheme://..., about:..., data:...) is
// a file, made absolute against the working directory. At least one page
// must be given.
[[nodiscard]] bool ParseBrowserArguments(int argc, char** argv, BrowserOptions* options,
                                         std::string* error);

#endif  // TOOLS_VELARD_BROWSER_BROWSEROPTIONS_H
