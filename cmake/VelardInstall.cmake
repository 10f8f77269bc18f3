# What `cmake --install` puts where, and the Debian packages CPack makes of
# it (./dev package). Three components, one package each:
#
#   browser  velard-browser     bin/velard-browser, its web process extension
#                               (LIBDIR/velard-browser/extension/), and the
#                               helper programs render-host and update
#                               (LIBEXECDIR/velard/)
#   server   velard-server      the library (server/ installs it, in the
#   server-dev                  components server and server-dev: header,
#                               pkg-config file), bin/velard-decrypt
#   python   python3-velard-server  the module velard_server
#
#   cmake --install build --prefix /opt/velard                 everything
#   cmake --install build --prefix /usr/local --component server
#
# The library directories follow GNUInstallDirs: lib/<multiarch> for the
# /usr prefix (configure with -DCMAKE_INSTALL_PREFIX=/usr, as ./dev package
# does), lib otherwise.
include(GNUInstallDirs)

set(VELARD_EXTENSION_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/velard-browser/extension)
set(VELARD_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/velard)

# velard-browser finds the installed extension folder from its own place.
file(RELATIVE_PATH _velard_extension_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VELARD_EXTENSION_INSTALL_DIR})
target_compile_definitions(velard-browser PRIVATE
  VELARD_INSTALLED_EXTENSION_DIR="${_velard_extension_from_bin}")

install(TARGETS velard-browser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT browser)
install(TARGETS render-host-webkit LIBRARY DESTINATION ${VELARD_EXTENSION_INSTALL_DIR}
        COMPONENT browser)
install(TARGETS render-host update RUNTIME DESTINATION ${VELARD_HELPER_INSTALL_DIR}
        COMPONENT browser)

install(TARGETS velard-decrypt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES docs/server.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velard-server
        COMPONENT server)

install(TARGETS velard_server_py LIBRARY DESTINATION ${VELARD_PYTHON_INSTALL_DIR}
        COMPONENT python)
install(FILES examples/server_login.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-velard-server/examples
        COMPONENT python)

# The programs that link the shared library find it from their own place
# when it is installed outside the system's library path.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} _velard_system_lib)
if(_velard_system_lib EQUAL -1)
  file(RELATIVE_PATH _velard_lib_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH _velard_lib_from_python ${CMAKE_INSTALL_PREFIX}/${VELARD_PYTHON_INSTALL_DIR}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(velard-decrypt PROPERTIES INSTALL_RPATH "$ORIGIN/${_velard_lib_from_bin}")
  set_target_properties(velard_server_py PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_velard_lib_from_python}")
endif()

# ---- Debian packages ---------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velard)
set(CPACK_PACKAGE_VENDOR "velard")
set(CPACK_PACKAGE_CONTACT "velard maintainers <velard@localhost>" CACHE STRING
    "The Maintainer field of the Debian packages")
# The packages carry the library's version.
get_target_property(VELARD_PACKAGE_VERSION velard-server VERSION)
set(CPACK_PACKAGE_VERSION ${VELARD_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL browser server server-dev python)
# One package per group: the library's header and pkg-config file go with it.
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_BROWSER_GROUP browser)
set(CPACK_COMPONENT_SERVER_GROUP server)
set(CPACK_COMPONENT_SERVER-DEV_GROUP server)
set(CPACK_COMPONENT_PYTHON_GROUP python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends on the libraries the binaries link, found by dpkg-shlibdeps; the
# library of the server package is found in that package's own tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (dpkg-shlibdeps runs in a package's staging folder, the packages' folders
# side by side).
string(REGEX REPLACE "^/" "" _velard_staged_lib ${CMAKE_INSTALL_FULL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_velard_staged_lib} ../server/${_velard_staged_lib})

set(CPACK_COMPONENT_GROUP_BROWSER_DESCRIPTION "Browser window with the secure password input for login pages
velard-browser shows HTML login pages in a WebKitGTK window whose web process
runs the secure password input (QnApp, QnVelard, QnMarqel): the password is
typed on a shuffled soft keyboard and handed to the page only encrypted.")
set(CPACK_DEBIAN_BROWSER_PACKAGE_NAME velard-browser)
set(CPACK_DEBIAN_BROWSER_PACKAGE_SECTION web)

set(CPACK_COMPONENT_GROUP_SERVER_DESCRIPTION "Server side of the secure password input: library, header, velard-decrypt
libvelard-server opens the cipher texts a login page sends, with the server's
private keys, and takes the plaintext apart (password or PIN, anti-replay
factor, strength letter). C header velard/server.h and pkg-config file
velard-server; the command-line program velard-decrypt; the operator's guide.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velard-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION libs)
# A shlibs file (what a package built against the library depends on);
# CPack then also runs ldconfig after installing and removing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_COMPONENT_GROUP_PYTHON_DESCRIPTION "Python module velard_server over libvelard-server
Keyring().add_pem(...), .open(cipher_text, options) for login servers written
in Python; an example login server is in the package's documentation.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velard-server)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for one Python minor version (its file name says
# which), as Debian's own extension packages are.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _velard_python ${VELARD_PYTHON_VERSION})
math(EXPR _velard_python_next "${CMAKE_MATCH_2} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "velard-server (= ${VELARD_PACKAGE_VERSION}), python3 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}~), python3 (<< ${CMAKE_MATCH_1}.${_velard_python_next})")
include(CPack)

# The installed tree, moved after installing, works: the module imports,
# the programs run, the browser finds its extension. (Not in the sanitizer
# build, whose programs need the sanitizer runtime loaded first.)
if(NOT VELARD_SANITIZE)
  add_test(NAME install.tree
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/install-tree-test.sh ${PROJECT_BINARY_DIR}
                   ${VELARD_PYTHON_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/webkit/with-xvfb.sh)
  set_tests_properties(install.tree PROPERTIES LABELS unit TIMEOUT 120 PROCESSORS 2
                       FAIL_REGULAR_EXPRESSION "FAIL")
endif()
