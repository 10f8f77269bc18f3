// main.cpp: browser-shell, the stand-in browser process.
#include <cstdio>
#include <string>

#include "BrowserShell.h"

namespace {

const char kUsage[] =
    "usage: browser-shell [--render-host PATH] [--version TEXT] [--sn TEXT]\n"
    "                     [--push WORD=VALUE]... [--eval CODE]... [--timeout SECONDS]\n"
    "                     PAGE.js...\n"
    "Starts render-host as a renderer, pushes the version and serial number\n"
    "(msg_from_browser), loads each page in order (--push steps run where\n"
    "they stand among the pages), prints every console line and every\n"
    "process message (\"msg_from_render [args]\"), then runs each --eval in\n"
    "the last page and prints its result as JSON. Exits 1 when a page throws\n"
    "an uncaught exception, an --eval throws, render-host dies or the time\n"
    "limit (default 60 s, 0 = none) runs out; 2 on a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  ShellOptions options;
  std::string error;
  if (!ParseShellArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "browser-shell: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  return RunShell(options);
}
