// main.cpp: render-host, the client's subprocess executable.
#include "VelardWrap.h"
#include "cClientRenderApp.h"
#include "include/cef_app.h"

int main(int argc, char* argv[]) {
  // The password mask is drawn in every kind of subprocess, before the
  // framework runs.
  (void)VelardWrapInitialize();

  CefMainArgs main_args(argc, argv);
  CefRefPtr<cClientRenderApp> application(new cClientRenderApp());
  int result = CefExecuteProcess(main_args, application.get(), nullptr);
  application = nullptr;
  return result;
}
