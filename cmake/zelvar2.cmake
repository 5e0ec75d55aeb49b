# zv_add_core_test(NAME src...): a GoogleTest binary over libostrel only (no Python).
function(zv_add_core_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ostrel GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${ZV_PYTHON_OUT})
  gtest_discover_tests(${name} PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()

# zv_add_py_test(NAME src...): a GoogleTest binary over the module's objects with an
# embedded interpreter (for code that takes or releases the interpreter lock).
function(zv_add_py_test name)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:zelvar2_py>)
  target_link_libraries(${name} PRIVATE ostrel pybind11::embed CURL::libcurl GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${ZV_PYTHON_OUT})
  gtest_discover_tests(${name} PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()

# zv_add_bench(NAME src...): a benchmark over libostrel (plain timed loop or Google Benchmark).
function(zv_add_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ostrel)
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${ZV_PYTHON_OUT} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
