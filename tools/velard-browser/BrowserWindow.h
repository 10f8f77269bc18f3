// BrowserWindow.h: the browser window of velard-browser: a GTK window with a
// WebKitWebView whose web process loads render-host as its extension.
#ifndef TOOLS_VELARD_BROWSER_BROWSERWINDOW_H
#define TOOLS_VELARD_BROWSER_BROWSERWINDOW_H

#include "tools/velard-browser/BrowserOptions.h"

// RunBrowser opens the window, runs the session options describe and
// returns the exit status: 0 when the page loaded, threw no uncaught
// exception, every text was typed, every --eval succeeded and the web
// process lived; 1 otherwise (also when no display can be opened or the
// time limit runs out).
int RunBrowser(int argc, char** argv, const BrowserOptions& options);

#endif  // TOOLS_VELARD_BROWSER_BROWSERWINDOW_H
