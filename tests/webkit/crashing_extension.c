/* crashing_extension.c: a web process extension that ends its process as
 * soon as a page is created, as a native crash in render-host would (with
 * abort: the script engine has a SIGSEGV handler of its own); the browser
 * must report it and fail. */
#include <stdlib.h>
#include <webkit2/webkit-web-extension.h>

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension, (void)page, (void)data;
  abort();
}

/* The entry point WebKit looks up by name. */
G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    GVariant* user_data);

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    GVariant* user_data);

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    GVariant* user_data) {
  (void)user_data;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
