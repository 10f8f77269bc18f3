// main.cpp: browser-shell, the stand-in browser process.
#include <cstdio>
#include <string>

#include "tools/browser-shell/BrowserShell.h"

// Looks for --help or -h among all arguments before parsing, so even a bad command line that holds
// it prints the usage and exits 0; a parse failure exits 2.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(ShellUsage().c_str(), stdout);
      return 0;
    }
  }
  ShellOptions options;
  std::string error;
  if (!ParseShellArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "browser-shell: %s\n%s", error.c_str(), ShellUsage().c_str());
    return 2;
  }
  return RunShell(options);
}
