// RenderHostMain.cpp: render-host's start, in every kind of subprocess.
#include "render-host/RenderHostMain.h"

#include <cstdio>

#include "VelardWrap/VelardWrap.h"
#include "platform/cef/include/cef_app.h"
#include "render-host/cClientRenderApp.h"

int RenderHostMain(int argc, char* argv[]) {
  // The password mask is drawn in every kind of subprocess, before the
  // framework runs. Without it the engine serves no input (it would store
  // passwords unmasked); pages still load, and every input acts as one
  // without engine object.
  if (VelardWrapInitialize() != 1) {
    std::fputs(
        "render-host: the random device /dev/urandom cannot be read; "
        "no password input is served\n",
        stderr);
  }

  CefMainArgs main_args(argc, argv);
  CefRefPtr<cClientRenderApp> application(new cClientRenderApp());
  int result = CefExecuteProcess(main_args, application.get(), nullptr);
  application = nullptr;
  return result;
}
