// RenderHostMain.h: the body of render-host's main, shared by the program
// (main.cpp) and the web process extension (webkit_extension_main.cpp).
#ifndef RENDER_HOST_RENDER_HOST_MAIN_H_
#define RENDER_HOST_RENDER_HOST_MAIN_H_

// RenderHostMain draws the engine's password mask, then runs the process
// that the command line names (CefExecuteProcess with a cClientRenderApp)
// and returns its exit code. When the mask cannot be drawn it says so on
// standard error and goes on: pages still load, and every input acts as one
// without engine object.
int RenderHostMain(int argc, char* argv[]);

#endif  // RENDER_HOST_RENDER_HOST_MAIN_H_
