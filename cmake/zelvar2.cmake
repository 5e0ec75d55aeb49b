# zv_add_objects(NAME src...): a pure C++ OBJECT library that becomes part of libostrel.so.
# Areas each own one (or more), so a unit in progress in one area never blocks another's build.
function(zv_add_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC zv_deps)
  set_property(GLOBAL APPEND PROPERTY ZV_CORE_OBJECT_LIBS ${name})
endfunction()

# zv_plain_link(TARGET): link-time optimisation is for what ships (the core library and the module);
# a test or benchmark program compiles its own code without it and links the plain code of the
# objects it takes (they are compiled with both); what it calls in libostrel.so runs as shipped.
function(zv_plain_link target)
  if(ZV_LTO)
    target_compile_options(${target} PRIVATE -fno-lto)
    target_link_options(${target} PRIVATE -fno-lto)
  endif()
endfunction()

# zv_test_code(TARGET): a test program's own code is built for a short build (-O1, line tables
# only) in the optimised builds; the code under test keeps the build's flags. The sanitizer and
# fuzz builds keep theirs.
set(ZV_TEST_CODE_OPTIONS "")
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND NOT (ZV_SANITIZE OR ZV_SANITIZE_THREAD OR ZV_FUZZ))
  set(ZV_TEST_CODE_OPTIONS -O1 -g1)
endif()
function(zv_test_code target)
  target_compile_options(${target} PRIVATE ${ZV_TEST_CODE_OPTIONS})
  zv_plain_link(${target})
endfunction()

# zv_add_unit_test(NAME [OBJECTS objlib...] [LINK_OSTREL] [PYTHON] SOURCES src...)
#   A GoogleTest binary. OBJECTS compiles in just those areas (fast, isolated); LINK_OSTREL
#   links the whole core library instead; PYTHON adds the module's objects and an embedded
#   interpreter, alive for the whole binary (for code that takes or releases the interpreter lock).
function(zv_add_unit_test name)
  cmake_parse_arguments(T "LINK_OSTREL;PYTHON" "" "OBJECTS;SOURCES" ${ARGN})
  set(objs "")
  foreach(lib ${T_OBJECTS})
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  if(T_PYTHON)
    list(APPEND objs $<TARGET_OBJECTS:zelvar2_py>)
    list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/tests/cpp/support/embedded_interpreter.cpp)
  endif()
  add_executable(${name} ${T_SOURCES} ${objs})
  target_link_libraries(${name} PRIVATE zv_deps GTest::gtest GTest::gtest_main)
  if(T_LINK_OSTREL OR T_PYTHON)
    target_link_libraries(${name} PRIVATE ostrel)
  endif()
  if(T_PYTHON)
    target_link_libraries(${name} PRIVATE pybind11::embed CURL::libcurl)
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${ZV_PYTHON_OUT})
  zv_test_code(${name})
  # Under the sanitizers the code runs 15 (TSan) to 50 (ASan, a Debug build) times slower on a
  # loaded machine, and a wait for another thread needs about four times its plain limit there:
  # the tests' waits scale by ZV_TEST_SLOWDOWN and the longest sweeps walk a shorter stretch
  # (tests/cpp/support/slowdown.h), so that each test ends well within its TIMEOUT.
  if(ZV_SANITIZE OR ZV_SANITIZE_THREAD)
    set(timeout 480)
    target_compile_definitions(${name} PRIVATE ZV_TEST_SLOWDOWN=20)
  else()
    set(timeout 120)
  endif()
  gtest_discover_tests(${name} PROPERTIES TIMEOUT ${timeout} DISCOVERY_TIMEOUT 60)
endfunction()

# zv_add_bench(NAME src...): a benchmark over libostrel (plain timed loop or Google Benchmark).
function(zv_add_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ostrel)
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${ZV_PYTHON_OUT} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  zv_plain_link(${name})
endfunction()
