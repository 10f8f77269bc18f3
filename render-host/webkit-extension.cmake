# render-host-webkit: render-host as a WebKitGTK web process extension, from
# the same sources as the program, on the layer's WebKit host (cef_webkit).
# Its entry (webkit_extension_main.cpp) hands render-host's main to the
# layer, which calls it with the command line the browser handed over.
# WebKit loads every shared library in the extension folder, so the folder
# (tools/velard-browser/extension in the build tree, where velard-browser
# looks for it) holds this one alone.
# The libraries a shared library is made of must be position-independent.
set_target_properties(VelardWrap velard_security velard_sm2 deelx key_artwork
  PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(render-host-webkit MODULE
  ${RENDERHOST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/webkit_extension_main.cpp
  $<TARGET_OBJECTS:cef_webkit>)
velard_expose_headers(render-host-webkit PRIVATE render-host)
target_compile_definitions(render-host-webkit PRIVATE VELARD_CLIENT_HMAC_KEY="${VELARD_CLIENT_HMAC_KEY}")
target_link_libraries(render-host-webkit PRIVATE cef_webkit VelardWrap key_artwork PkgConfig::SPNG
                      ZLIB::ZLIB OpenSSL::Crypto)
set_target_properties(render-host-webkit PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools/velard-browser/extension
  OUTPUT_NAME render-host
  # Every symbol it needs must be there when WebKit loads it.
  LINK_FLAGS "-Wl,--no-undefined")
