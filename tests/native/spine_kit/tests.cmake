# Our Spine runtime kit: atlases, readers, poses and animation states, with
# the binary fixture and the reference poses generated into the build tree
# by the scripts in tests/fixtures/spine/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SPINE_GENERATED_DIR ${CMAKE_BINARY_DIR}/spine-fixtures)
set(SPINE_FIXTURES ${PROJECT_SOURCE_DIR}/tests/fixtures/spine)
add_custom_command(
  OUTPUT ${SPINE_GENERATED_DIR}/hero.skel ${SPINE_GENERATED_DIR}/hero-reference.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SPINE_GENERATED_DIR}
  COMMAND ${Python3_EXECUTABLE} ${SPINE_FIXTURES}/write_skel.py ${SPINE_FIXTURES}/hero.json ${SPINE_GENERATED_DIR}/hero.skel
  COMMAND ${Python3_EXECUTABLE} ${SPINE_FIXTURES}/reference.py ${SPINE_FIXTURES}/hero.json ${SPINE_FIXTURES}/hero.atlas
          ${SPINE_GENERATED_DIR}/hero-reference.json
  DEPENDS ${SPINE_FIXTURES}/write_skel.py ${SPINE_FIXTURES}/reference.py ${SPINE_FIXTURES}/hero.json
          ${SPINE_FIXTURES}/hero.atlas
  COMMENT "Writing the Spine binary fixture and reference poses")
add_custom_target(spine_fixtures DEPENDS ${SPINE_GENERATED_DIR}/hero.skel ${SPINE_GENERATED_DIR}/hero-reference.json)

engine_test(spine_kit
  SOURCES
    tests/native/spine_kit/SpineTestSupport.cpp
    tests/native/spine_kit/AtlasTest.cpp
    tests/native/spine_kit/ReaderTest.cpp
    tests/native/spine_kit/PoseTest.cpp
    tests/native/spine_kit/AnimationStateTest.cpp
    tests/native/spine_kit/MalformedTest.cpp
    tests/native/spine_kit/PackingTest.cpp
  DEPS engine_spine_kit)
add_dependencies(test_spine_kit spine_fixtures)
target_compile_definitions(test_spine_kit PRIVATE
  SPINE_GENERATED_DIR="${SPINE_GENERATED_DIR}" SPINE_PYTHON="${Python3_EXECUTABLE}")

# libFuzzer target for the two readers and the atlas parser (clang only:
# configure with CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON -DENGINE_SANITIZE=ON;
# seed it with tests/fixtures/spine/ and the generated hero.skel).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_spine_kit PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_spine_kit ${PROJECT_SOURCE_DIR}/tests/native/spine_kit/fuzz_spine_kit.cpp)
  target_link_libraries(fuzz_spine_kit PRIVATE engine_spine_kit)
  target_compile_options(fuzz_spine_kit PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_spine_kit PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
