// cef_web_extension.h: the start of a program that WebKitGTK's web process
// loads as a web process extension (the layer's WebKit host, cef_webkit;
// the headless host has no such start). Where the framework starts its
// renderer as a process whose main calls CefExecuteProcess, WebKit loads the
// program as a shared library and calls the extension entry below, which
// the program defines: it hands its own main to CefRunWebExtension.
#ifndef CEF_INCLUDE_CEF_WEB_EXTENSION_H_
#define CEF_INCLUDE_CEF_WEB_EXTENSION_H_

// WebKit's and GLib's handles, opaque to the program (which includes no
// WebKit header). The tag names are theirs, so that these declare the same
// types as their headers do.
typedef struct _WebKitWebExtension  // NOLINT(bugprone-reserved-identifier): WebKit's tag
    WebKitWebExtension;
typedef struct _GVariant GVariant;  // NOLINT(bugprone-reserved-identifier): GLib's tag

// The entry WebKit looks up in the extension library and calls once, on
// the web process's main thread, with the data the browser set for its
// extensions (the renderer's command line as a string array). Defined by
// the program; it calls CefRunWebExtension.
extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant* user_data);

// CefMainFunction is a program's main: it runs CefExecuteProcess with its
// application object and returns what that returned.
using CefMainFunction = int (*)(int argc, char** argv);

// CefRunWebExtension starts the layer inside the web process: it calls
// main_function with the command line in user_data (render-host
// --type=renderer when user_data holds none), during which
// CefExecuteProcess plays OnRenderThreadCreated and OnWebKitInitialized and
// returns, and then connects the page and frame signals that play
// OnBrowserCreated, OnContextCreated and the rest. The words of the command
// line live until main_function returns. Returns what main_function
// returned.
int CefRunWebExtension(WebKitWebExtension* extension, GVariant* user_data,
                       CefMainFunction main_function);

#endif  // CEF_INCLUDE_CEF_WEB_EXTENSION_H_
