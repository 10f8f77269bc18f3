# cmake -DBUILD_DIR=... -DCONFIG=... -DOK_TARGET=... -DUPWARD_TARGET=... -DHEADER=...
#       -P check_upward_include.cmake
# Passes when OK_TARGET builds and UPWARD_TARGET fails to build because the
# compiler finds no file HEADER.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --config ${CONFIG} --target ${OK_TARGET}
                RESULT_VARIABLE ok_status OUTPUT_VARIABLE ok_output ERROR_VARIABLE ok_output)
if(NOT ok_status EQUAL 0)
  message(FATAL_ERROR "FAIL: the probe ${OK_TARGET} does not build, so the check proves "
                      "nothing:\n${ok_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --config ${CONFIG} --target ${UPWARD_TARGET}
                RESULT_VARIABLE upward_status OUTPUT_VARIABLE upward_output
                ERROR_VARIABLE upward_output)
if(upward_status EQUAL 0)
  message(FATAL_ERROR "FAIL: ${UPWARD_TARGET} includes ${HEADER} and still builds")
endif()
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(NOT upward_output MATCHES "${header_pattern}'? file not found|${header_pattern}: No such file")
  message(FATAL_ERROR "FAIL: ${UPWARD_TARGET} fails for another reason than the missing "
                      "${HEADER}:\n${upward_output}")
endif()
message(STATUS "PASS: ${HEADER} is out of reach")
