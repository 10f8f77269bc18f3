// cef_app.cpp: CefExecuteProcess.
#include "platform/cef/include/cef_app.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/cef/src/render_loop.h"

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info) {
  (void)windows_sandbox_info;
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  if (!command_line->HasSwitch("type")) return -1;
  const std::string type = command_line->GetSwitchValue("type").ToString();
  if (application) application->OnBeforeCommandLineProcessing(type, command_line);
  if (type != "renderer") return 0;

  const std::string fd_text = command_line->GetSwitchValue("ipc-fd").ToString();
  errno = 0;
  char* end = nullptr;
  long fd = std::strtol(fd_text.c_str(), &end, 10);
  if (fd_text.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX ||
      fcntl(static_cast<int>(fd), F_GETFD) < 0) {
    return 1;
  }
  return cef_internal::RunRenderLoop(application, static_cast<int>(fd));
}
