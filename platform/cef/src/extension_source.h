// extension_source.h: the native declarations of an extension's source.
// CefRegisterExtension keeps a source as given; before it runs in a context,
// each `native function N();` is taken out and N bound to the extension's
// handler (cef_v8.cpp).
#ifndef CEF_SRC_EXTENSION_SOURCE_H_
#define CEF_SRC_EXTENSION_SOURCE_H_

#include <string>
#include <vector>

namespace cef_internal {

// RewriteNatives takes each declaration `native function N();` (outside
// strings, template literals and comments) out of src, keeping its line
// breaks so that line numbers stay, appends the names to *names in order and
// returns the rest of the source.
std::string RewriteNatives(const std::string& src, std::vector<std::string>* names);

}  // namespace cef_internal

#endif  // CEF_SRC_EXTENSION_SOURCE_H_
