# The WebGL command buffer and state queries on the headless Mesa driver (the
# GL test support sets EGL_PLATFORM and LP_NUM_THREADS).
engine_test(webgl_flush
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/webgl_flush/ReplayTest.cpp
    tests/native/webgl_flush/ReplayConversionTest.cpp
  DEPS engine_jsb_webgl engine_jsb_core engine_gl)
target_include_directories(test_webgl_flush PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)
engine_test(webgl_flush_script
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/webgl/WebGLTestSupport.cpp
    tests/native/webgl_flush/FlushScriptTest.cpp
    tests/native/webgl_flush/QueriesTest.cpp
  DEPS engine_jsb_webgl engine_jsb_core engine_gl engine_script)

# libFuzzer target for the replay (clang only: configure with
# CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON -DENGINE_SANITIZE=ON).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_jsb_webgl PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_webgl_flush ${PROJECT_SOURCE_DIR}/tests/native/webgl_flush/fuzz_flush.cpp)
  target_link_libraries(fuzz_webgl_flush PRIVATE engine_jsb_webgl engine_jsb_core engine_gl)
  target_compile_options(fuzz_webgl_flush PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_webgl_flush PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
