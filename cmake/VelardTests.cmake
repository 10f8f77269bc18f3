# velard_add_unit_tests(DIR LIBS...)
# Every DIR/*_test.cpp becomes one GoogleTest program linked with LIBS; its
# cases are registered with CTest one by one. Tests find their fixtures
# through the VELARD_FIXTURES macro (tests/fixtures).
function(velard_add_unit_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock
                          nlohmann_json::nlohmann_json)
    target_compile_definitions(${name} PRIVATE
      VELARD_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit)
  endforeach()
endfunction()
