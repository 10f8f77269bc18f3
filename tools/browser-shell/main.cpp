// main.cpp: browser-shell, the stand-in browser process.
#include <cstdio>
#include <string>

#include "tools/browser-shell/BrowserShell.h"

namespace {

const char kUsage[] =
    "usage: browser-shell [--render-host PATH] [--version TEXT] [--sn TEXT]\n"
    "                     [--push WORD=VALUE]... [--origin ORIGIN]... [--user-types ID=TEXT]...\n"
    "                     [--save-pictures DIR] [--eval CODE]... [--eval-json]\n"
    "                     [--timeout SECONDS] PAGE.js...\n"
    "Starts render-host as a renderer, pushes the version and serial number\n"
    "(msg_from_browser), loads each page in order (--push steps run where\n"
    "they stand among the pages; --origin gives the pages after it that\n"
    "security origin, default file://), prints every console line and every\n"
    "process message (\"msg_from_render [args]\"), then acts as the user:\n"
    "for each --user-types it calls showSoftKeyboard(ID) in the last page,\n"
    "finds the keys in the two pictures and types TEXT with one\n"
    "clickSoftKeyboard(ID, kbdid, \"upper\"|\"lower\", x, y) per character\n"
    "(--save-pictures writes that keyboard's pictures as DIR/upper.png and\n"
    "DIR/lower.png and prints their paths); then it runs each --eval in the\n"
    "last page and prints its result: a string as its text, any other value\n"
    "as JSON (--eval-json: strings as JSON too). console.log lines print as\n"
    "they are, the other levels marked: \"[info] \", \"[warn] \", \"[error] \",\n"
    "\"[debug] \". An uncaught exception is reported with its page, script\n"
    "and line. Exits 1 when a page throws an uncaught exception, a text\n"
    "cannot be typed, an --eval throws, render-host dies or the time limit\n"
    "(default 60 s, 0 = none) runs out: the time limit is also the bound on\n"
    "a runaway script; 0 with --help; 2 on a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  ShellOptions options;
  std::string error;
  if (!ParseShellArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "browser-shell: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  return RunShell(options);
}
