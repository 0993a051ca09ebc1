# The DragonBones runtime kit: pools, parsers (JSON as the 4.5, 5.0 and 5.5
# editors write it, and the DBDT form: written by hand in
# tests/fixtures/dragonbones/tiny.dbbin.txt, and by make_dbdt.py), the update
# pipeline, animation, and who keeps which objects alive.
engine_test(dragonbones_kit
  SOURCES
    tests/native/dragonbones/PoolTest.cpp
    tests/native/dragonbones/ParseTest.cpp
    tests/native/dragonbones/RuntimeTest.cpp
    tests/native/dragonbones/MalformedTest.cpp
    tests/native/dragonbones/PoseTest.cpp
    tests/native/dragonbones/FactoryTest.cpp
    tests/native/dragonbones/EditorVersionsTest.cpp
    tests/native/dragonbones/LinkedMeshTest.cpp
    tests/native/dragonbones/InheritTest.cpp
    tests/native/dragonbones/OwnershipTest.cpp
    tests/native/dragonbones/ExportRulesTest.cpp
    tests/native/dragonbones/KeyActionTimingTest.cpp
  DEPS engine_dragonbones_kit)

# libFuzzer target over both skeleton parsers (JSON and DBDT), the atlas
# parser and the runtime that plays what they accept (clang only: configure
# a separate build directory with CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON
# -DENGINE_SANITIZE=ON). A hang is a finding: every input runs under
# libFuzzer's per-input timeout, and an input that takes longer is reported
# and saved like a crash. fuzz-seeds/ holds hand-written JSON seeds and the
# 5.0 binary fixture with its combined bone timelines damaged one way each
# (type10_*.dbbin, written by make_type10_seeds.py beside this file from the
# build's editor50_ske.dbbin and hero_ske.dbbin). test fuzz.dragonbones runs
# a bounded, seeded session over the fixtures; for a longer one:
#   fuzz_dragonbones -timeout=10 -max_len=65536 -dict=tests/native/dragonbones/dragonbones.dict \
#     NEW_CORPUS_DIR tests/fixtures/dragonbones tests/native/dragonbones/fuzz-seeds \
#     build/dragonbones-fixtures
# Undefined behaviour stops the run; pointer-overflow is left out, as
# RapidJSON's parse stack adds to its null start pointer on every parse.
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_dragonbones_kit PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=pointer-overflow)
  add_executable(fuzz_dragonbones ${PROJECT_SOURCE_DIR}/tests/native/dragonbones/fuzz_dragonbones.cpp)
  target_link_libraries(fuzz_dragonbones PRIVATE engine_dragonbones_kit)
  target_compile_definitions(fuzz_dragonbones PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  target_compile_options(fuzz_dragonbones PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=pointer-overflow)
  target_link_options(fuzz_dragonbones PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=pointer-overflow)
  add_dependencies(fuzz_dragonbones dragonbones_fixtures)
  set(ENGINE_DRAGONBONES_CORPUS ${CMAKE_BINARY_DIR}/dragonbones-fuzz-corpus)
  add_test(NAME fuzz.dragonbones
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1
            $<TARGET_FILE:fuzz_dragonbones> -seed=1 -runs=30000 -timeout=10 -max_len=65536
            -dict=${PROJECT_SOURCE_DIR}/tests/native/dragonbones/dragonbones.dict
            ${ENGINE_DRAGONBONES_CORPUS} ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones
            ${PROJECT_SOURCE_DIR}/tests/native/dragonbones/fuzz-seeds ${CMAKE_BINARY_DIR}/dragonbones-fixtures)
  set_tests_properties(fuzz.dragonbones PROPERTIES TIMEOUT 1200
    FIXTURES_REQUIRED dragonbones_fuzz_corpus)
  add_test(NAME fuzz.dragonbones.corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${ENGINE_DRAGONBONES_CORPUS})
  set_tests_properties(fuzz.dragonbones.corpus PROPERTIES FIXTURES_SETUP dragonbones_fuzz_corpus)
endif()

# The hero fixture (5.5) and the 5.0 fixture (a combined timeline per bone)
# in DBDT form, written by the independent Python writer.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ENGINE_DRAGONBONES_DBDT ${CMAKE_BINARY_DIR}/dragonbones-fixtures/hero_ske.dbbin)
set(ENGINE_DRAGONBONES_DBDT50 ${CMAKE_BINARY_DIR}/dragonbones-fixtures/editor50_ske.dbbin)
foreach(name hero_ske editor50_ske)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/dragonbones-fixtures/${name}.dbbin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dragonbones-fixtures
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/make_dbdt.py
            ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/${name}.json
            ${CMAKE_BINARY_DIR}/dragonbones-fixtures/${name}.dbbin
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/make_dbdt.py
            ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/${name}.json
    COMMENT "Writing the DBDT form of the DragonBones fixture ${name}")
endforeach()
# Expected poses, computed from the JSON alone by the Python reference.
set(ENGINE_DRAGONBONES_POSES ${CMAKE_BINARY_DIR}/dragonbones-fixtures/hero_poses.json)
add_custom_command(
  OUTPUT ${ENGINE_DRAGONBONES_POSES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dragonbones-fixtures
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/reference.py
          ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/hero_ske.json ${ENGINE_DRAGONBONES_POSES}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/reference.py
          ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/hero_ske.json
  COMMENT "Computing the reference poses of the DragonBones fixture")
add_custom_target(dragonbones_fixtures
  DEPENDS ${ENGINE_DRAGONBONES_DBDT} ${ENGINE_DRAGONBONES_DBDT50} ${ENGINE_DRAGONBONES_POSES})
add_dependencies(test_dragonbones_kit dragonbones_fixtures)
target_compile_definitions(test_dragonbones_kit PRIVATE
  ENGINE_DRAGONBONES_DBDT="${ENGINE_DRAGONBONES_DBDT}"
  ENGINE_DRAGONBONES_DBDT50="${ENGINE_DRAGONBONES_DBDT50}"
  ENGINE_DRAGONBONES_POSES="${ENGINE_DRAGONBONES_POSES}")
