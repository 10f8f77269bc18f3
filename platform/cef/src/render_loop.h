// render_loop.h: the renderer's main loop over the browser channel.
#ifndef CEF_SRC_RENDER_LOOP_H_
#define CEF_SRC_RENDER_LOOP_H_

#include "platform/cef/include/cef_app.h"

namespace cef_internal {

// RunRenderLoop serves the browser channel on fd (see cef_channel.h) with
// the application's render process handler until the browser closes the
// channel, then releases every page and the script engine. Returns the
// process exit code: 0. Takes ownership of fd.
int RunRenderLoop(CefRefPtr<CefApp> application, int fd);

}  // namespace cef_internal

#endif  // CEF_SRC_RENDER_LOOP_H_
