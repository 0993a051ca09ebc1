# The DragonBones runtime kit: pools, parsers (JSON and the DBDT form written
# by tests/fixtures/dragonbones/make_dbdt.py), the update pipeline, animation.
engine_test(dragonbones_kit
  SOURCES
    tests/native/dragonbones/PoolTest.cpp
    tests/native/dragonbones/ParseTest.cpp
    tests/native/dragonbones/RuntimeTest.cpp
  DEPS engine_dragonbones_kit)

# libFuzzer target over both parsers and the runtime (clang and -DENGINE_FUZZ=ON;
# seed it with tests/fixtures/dragonbones and the DBDT files the build writes).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_dragonbones_kit PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_dragonbones ${PROJECT_SOURCE_DIR}/tests/native/dragonbones/fuzz_dragonbones.cpp)
  target_link_libraries(fuzz_dragonbones PRIVATE engine_dragonbones_kit)
  target_compile_definitions(fuzz_dragonbones PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  target_compile_options(fuzz_dragonbones PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_dragonbones PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
