# The WebKit host of the layer: the layer's sources without the headless
# host's render loop, with src/webkit_*.cpp, as an object library
# that render-host's web process extension (render-host/webkit-extension.cmake)
# is built from. Only these objects and the layer include WebKit headers.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-web-extension-4.1)
file(GLOB CEF_WEBKIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
list(FILTER CEF_WEBKIT_SOURCES EXCLUDE REGEX "/render_loop\\.cpp$")
add_library(cef_webkit OBJECT ${CEF_WEBKIT_SOURCES})
set_target_properties(cef_webkit PROPERTIES POSITION_INDEPENDENT_CODE ON)
velard_expose_headers(cef_webkit PUBLIC platform/cef/include)
velard_expose_headers(cef_webkit PRIVATE platform/cef/src)
target_link_libraries(cef_webkit
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads PkgConfig::JSC PkgConfig::WEBKIT_EXTENSION)

# cef_webkit_messages: the names and forms of the user messages between the
# browser window and the web process extension, for the browser's side.
add_library(cef_webkit_messages INTERFACE)
velard_expose_headers(cef_webkit_messages INTERFACE platform/cef/src/webkit_messages.h)
