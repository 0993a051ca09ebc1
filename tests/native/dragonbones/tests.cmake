# The DragonBones runtime kit: pools, parsers (JSON and the DBDT form written
# by tests/fixtures/dragonbones/make_dbdt.py), the update pipeline, animation.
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

# The hero fixture in DBDT form, written by the independent Python writer.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ENGINE_DRAGONBONES_DBDT ${CMAKE_BINARY_DIR}/dragonbones-fixtures/hero_ske.dbbin)
add_custom_command(
  OUTPUT ${ENGINE_DRAGONBONES_DBDT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dragonbones-fixtures
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/make_dbdt.py
          ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/hero_ske.json ${ENGINE_DRAGONBONES_DBDT}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/make_dbdt.py
          ${PROJECT_SOURCE_DIR}/tests/fixtures/dragonbones/hero_ske.json
  COMMENT "Writing the DBDT form of the DragonBones fixture")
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
add_custom_target(dragonbones_fixtures DEPENDS ${ENGINE_DRAGONBONES_DBDT} ${ENGINE_DRAGONBONES_POSES})
add_dependencies(test_dragonbones_kit dragonbones_fixtures)
target_compile_definitions(test_dragonbones_kit PRIVATE
  ENGINE_DRAGONBONES_DBDT="${ENGINE_DRAGONBONES_DBDT}"
  ENGINE_DRAGONBONES_POSES="${ENGINE_DRAGONBONES_POSES}")
