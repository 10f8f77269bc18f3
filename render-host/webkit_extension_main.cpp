// webkit_extension_main.cpp: render-host as a WebKitGTK web process
// extension (render-host-webkit). WebKit calls this entry once when it loads
// the library; the layer reads the command line the browser handed over and
// runs render-host's main with it.
#include "platform/cef/include/cef_web_extension.h"
#include "render-host/RenderHostMain.h"

void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                    GVariant* user_data) {
  CefRunWebExtension(extension, user_data, RenderHostMain);
}
