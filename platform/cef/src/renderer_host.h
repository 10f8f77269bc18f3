// renderer_host.h: the renderer subprocess of the host the layer is built
// for. CefExecuteProcess (cef_app.cpp) reads the command line and calls it.
#ifndef CEF_SRC_RENDERER_HOST_H_
#define CEF_SRC_RENDERER_HOST_H_

#include "platform/cef/include/cef_app.h"
#include "platform/cef/include/cef_command_line.h"

namespace cef_internal {

// RunRenderer runs the renderer with the application's render process
// handler and returns the process exit code. The headless host
// (render_loop.cpp) serves the browser channel that --ipc-fd names until
// the browser closes it (1 when the switch names no open descriptor); the
// WebKit host (webkit_host.cpp) sets the engine up inside the web process,
// which runs its own main loop, and returns 0.
int RunRenderer(CefRefPtr<CefApp> application, CefRefPtr<CefCommandLine> command_line);

}  // namespace cef_internal

#endif  // CEF_SRC_RENDERER_HOST_H_
