// BrowserShell.h: a stand-in browser process for tests and demos. It starts
// render-host as a renderer over a socket pair, pushes values, loads pages,
// runs script in them and prints what the renderer reports.
#ifndef TOOLS_BROWSER_SHELL_BROWSERSHELL_H
#define TOOLS_BROWSER_SHELL_BROWSERSHELL_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/base/secure_buffer.h"

// One step of a session, run in order.
struct ShellAction {
  enum Kind {
    kPush,  // send "msg_from_browser" [word, value]
    kLoad,  // load the page file at path
    kEval,  // run code in the last loaded page and print the result
    kType,  // type secret into the input word of the last loaded page
  };
  Kind kind;
  std::string word;     // kPush: word; kType: input id; kLoad: the page's origin ("" default)
  std::string text;     // kPush: value; kLoad: path; kEval: code
  SecureString secret;  // kType: the text to type
};

struct ShellOptions {
  std::string render_host;    // empty: next to browser-shell in the build tree
  int timeout_seconds = 60;   // 0: no limit
  std::string save_pictures;  // non-empty: where the keyboard pictures go
  std::vector<ShellAction> actions;
  bool eval_json = false;  // --eval results as JSON, strings included (--eval-json)
};

// ParseShellArguments reads the command line. Returns false with *error set
// on a bad command line. --version and --sn become pushes before every
// other action; --push and pages keep their command-line order; every
// --user-types runs after all of them, in order, in the last page, then
// every --eval, in order, in the last page. --origin ORIGIN gives the pages
// after it that security origin (pages of one origin share their inputs;
// without --origin a page has render-host's default). The TEXT of each --user-types
// ID=TEXT is copied and then overwritten with zeros in argv; no error text
// shows it.
bool ParseShellArguments(int argc, char** argv, ShellOptions* options, std::string* error);

// ShellUsage is the text --help prints: the command line and every option.
std::string ShellUsage();

// RunShell runs the session and returns the exit status: 0 when every page
// loaded without an uncaught exception, every text was typed, every --eval
// succeeded and render-host ended normally; 1 otherwise.
int RunShell(const ShellOptions& options);

#endif  // TOOLS_BROWSER_SHELL_BROWSERSHELL_H
