// webkit_extension_alone.cpp: a web process extension made of the WebKit
// host and this entry only (see CMakeLists.txt): it links when the layer
// needs nothing of the program above it.
#include "platform/cef/include/cef_app.h"
#include "platform/cef/include/cef_web_extension.h"

namespace {

int AloneMain(int argc, char** argv) {
  return CefExecuteProcess(CefMainArgs(argc, argv), nullptr, nullptr);
}

}  // namespace

void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                    GVariant* user_data) {
  CefRunWebExtension(extension, user_data, AloneMain);
}
