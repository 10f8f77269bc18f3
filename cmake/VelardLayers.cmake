# The layering the build enforces.
#
# Project headers are included by their path from the repository root
# ("security/src/base64.h"), but the root itself is on no include path. Each
# library gets an include root of its own in the build tree that holds links
# to its own folder's headers only, under their root-relative paths:
#
#   <build>/include-roots/velard_security/security/src/base64.h -> <source>/security/src/base64.h
#
# A library's usage requirement is its include root, so a unit sees exactly
# the headers of its own library and of the libraries it links; an include of
# a folder it does not link finds no file and fails to compile. The check
# that this holds is tests/layering.

# velard_expose_headers(TARGET SCOPE ITEM...)
# Makes the headers of each ITEM reachable from an include root of TARGET and
# puts that root on TARGET's include path with SCOPE (PUBLIC, PRIVATE or
# INTERFACE); a target has at most one root of each kind, public (PUBLIC or
# INTERFACE) and private. An ITEM is a folder (every *.h directly in it) or one header,
# each relative to the repository root. A header added to a listed folder
# re-runs the configure step, which links it in.
function(velard_expose_headers target scope)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  if(scope STREQUAL "PRIVATE")
    set(root ${root}.private)
  endif()
  set(headers "")
  foreach(item IN LISTS ARGN)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${item})
      file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${item}/*.h)
      if(NOT found)
        message(FATAL_ERROR "velard_expose_headers(${target}): ${item} holds no header")
      endif()
      list(APPEND headers ${found})
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/${item})
      list(APPEND headers ${item})
    else()
      message(FATAL_ERROR "velard_expose_headers(${target}): no file or folder ${item}")
    endif()
  endforeach()
  # Rebuilt on every configure, so a header removed or moved is gone from it.
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS headers)
    get_filename_component(dir ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# velard_add_library(NAME FOLDER [LINK item...] [PRIVATE item...])
# The static library NAME of every non-test *.cpp directly in FOLDER, whose
# headers it exposes publicly. LINK: what it links publicly (the libraries
# whose headers its own headers include); PRIVATE: what only its sources use.
function(velard_add_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINK;PRIVATE")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} STATIC ${sources})
  velard_expose_headers(${name} PUBLIC ${folder})
  target_link_libraries(${name} PUBLIC ${arg_LINK} PRIVATE ${arg_PRIVATE})
endfunction()
