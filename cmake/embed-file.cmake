# embed-file.cmake: writes a C++ source holding one file (key artwork, web
# page assets) as a byte array, so that programs carry them built in.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<identifier> -P embed-file.cmake
# The source defines `const unsigned char SYMBOL[]` and `const size_t SYMBOL_size`.
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed-file.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "embed-file.cmake: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line (CMake's regular expressions have no {n} counts).
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by embed-file.cmake; do not edit.
#include <cstddef>

extern const unsigned char ${SYMBOL}[];
extern const size_t ${SYMBOL}_size;

alignas(16) const unsigned char ${SYMBOL}[] = {
    ${bytes}
};
const size_t ${SYMBOL}_size = sizeof(${SYMBOL});
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
