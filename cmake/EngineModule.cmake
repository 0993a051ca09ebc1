# Source paths in log lines are relative to the tree (e.g.
# "scripting/js-bindings/auto/jsb_engine_auto.cpp"). The compiler sees them
# absolute, or relative to the build folder ("../scripting/...") where a
# compiler cache rewrites them so (ccache with a base_dir): both forms are
# mapped. engine_prefix_maps(VAR OLD NEW) sets VAR to the options that print
# the tree's path OLD (empty: the tree itself) as NEW.
file(RELATIVE_PATH ENGINE_TREE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" ENGINE_TREE_FROM_BUILD "${ENGINE_TREE_FROM_BUILD}")
function(engine_prefix_maps var old new)
  set(maps "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/${old}=${new}")
  if(ENGINE_TREE_FROM_BUILD)
    list(APPEND maps "-fmacro-prefix-map=${ENGINE_TREE_FROM_BUILD}/${old}=${new}")
  endif()
  set(${var} ${maps} PARENT_SCOPE)
endfunction()

# engine_module(NAME SOURCES ... [DEPS ...])
# Adds the static library engine_NAME, compiled from the given sources (paths
# relative to the top of the tree), links DEPS publicly and adds it to the
# `engine` interface library. Outside libraries the host loads on first use
# are linked through their wrappers (cmake/LoadOnFirstUse.cmake).
function(engine_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM M_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
  add_library(engine_${name} STATIC ${M_SOURCES})
  target_include_directories(engine_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set(deps)
  foreach(dep ${M_DEPS})
    engine_outside_library(linked ${dep})
    list(APPEND deps ${linked})
  endforeach()
  target_link_libraries(engine_${name} PUBLIC ${deps})
  engine_prefix_maps(maps "" "")
  target_compile_options(engine_${name} PRIVATE ${maps})
  target_link_libraries(engine INTERFACE engine_${name})
endfunction()

# How long CTest lets one test run: only the backstop of a hang. Each test
# waits for the events it needs with its own deadline (240 s); a test that
# takes half a minute on a quiet machine (a hot-update commit killed at each
# of its steps, the host booted after each) has taken ten times that beside
# busy loops on every CPU at twice the core count of jobs.
set(ENGINE_TEST_TIMEOUT 900)

# The tests' own code is compiled at -O1 (the product's modules keep the
# build's level): at -O2 the large test functions cost a third more compile
# time, for nothing a test checks; the sanitizer build compiles everything at
# -O1 already. Tests link with lld where it is installed, about three times
# faster than the default linker on these executables; the host and the
# benchmarks keep the default linker.
set(ENGINE_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
set(ENGINE_TEST_LINK_OPTIONS)
find_program(ENGINE_LLD ld.lld)
if(ENGINE_LLD)
  set(ENGINE_TEST_LINK_OPTIONS -fuse-ld=lld)
endif()

# engine_test(NAME SOURCES ... DEPS ...): a GoogleTest executable under CTest.
function(engine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  engine_prefix_maps(maps "" "")
  target_compile_options(test_${name} PRIVATE ${maps} ${ENGINE_TEST_COMPILE_OPTIONS})
  target_link_options(test_${name} PRIVATE ${ENGINE_TEST_LINK_OPTIONS})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})
endfunction()

# engine_bench(NAME SOURCES ... DEPS ...): a Google Benchmark executable,
# built with the tree but never run by the tests.
function(engine_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM B_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()
