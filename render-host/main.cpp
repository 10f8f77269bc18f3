// main.cpp: render-host, the client's subprocess executable.
#include "render-host/RenderHostMain.h"

int main(int argc, char* argv[]) { return RenderHostMain(argc, argv); }
