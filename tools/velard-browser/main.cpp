// main.cpp: velard-browser, the browser window around render-host.
#include <cstdio>
#include <string>

#include "tools/velard-browser/BrowserOptions.h"
#include "tools/velard-browser/BrowserWindow.h"

int main(int argc, char** argv) {
  BrowserOptions options;
  std::string error;
  if (!ParseBrowserArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "velard-browser: %s\n%s", error.c_str(), BrowserUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(BrowserUsage().c_str(), stdout);
    return 0;
  }
  return RunBrowser(argc, argv, options);
}
