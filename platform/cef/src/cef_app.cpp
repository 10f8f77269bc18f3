// cef_app.cpp: CefExecuteProcess, the same for both hosts.
#include "platform/cef/include/cef_app.h"

#include <string>

#include "platform/cef/src/renderer_host.h"

// Picks the process's role from the "type" switch: without it the result is -1, "renderer" runs
// the renderer and returns its result, any other type returns 0.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info) {
  (void)windows_sandbox_info;
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  if (!command_line->HasSwitch("type")) return -1;
  const std::string type = command_line->GetSwitchValue("type").ToString();
  // type has already been read, so switches changed here cannot alter the branch below.
  if (application) application->OnBeforeCommandLineProcessing(type, command_line);
  if (type != "renderer") return 0;

  return cef_internal::RunRenderer(application, command_line);
}
