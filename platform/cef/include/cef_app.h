// cef_app.h: the application object and the process entry.
#ifndef CEF_INCLUDE_CEF_APP_H_
#define CEF_INCLUDE_CEF_APP_H_

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_command_line.h"
#include "platform/cef/include/cef_render_process_handler.h"
#include "platform/cef/include/cef_string.h"

// Handlers of other processes. No browser process and no resource bundle
// exist on this platform; the interfaces keep CefApp's shape.
class CefBrowserProcessHandler : public CefBaseRefCounted {};
class CefResourceBundleHandler : public CefBaseRefCounted {};
class CefSchemeRegistrar {};

// CefMainArgs carries main's argument count and vector (not copied: they
// must outlive CefExecuteProcess).
struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// CefApp: the application's per-process handlers. Every method has a
// default that does nothing or returns no handler.
class CefApp : public CefBaseRefCounted {
 public:
  // Called in every process before the command line is acted on;
  // process_type is the value of --type.
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                             CefRefPtr<CefCommandLine> command_line) {
    (void)process_type, (void)command_line;
  }
  // Never called on this platform (no custom schemes exist).
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { (void)registrar; }
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// CefExecuteProcess runs the subprocess named by the switch --type= and
// returns its exit code. Without --type it returns -1 at once (the command
// line names no subprocess). With --type=renderer it runs the render loop
// over the browser channel named by --ipc-fd=N and returns 0 when the
// browser closes the channel, 1 when --ipc-fd is missing or unusable. Every
// other type returns 0 at once. application may be null;
// windows_sandbox_info is unused.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);

#endif  // CEF_INCLUDE_CEF_APP_H_
