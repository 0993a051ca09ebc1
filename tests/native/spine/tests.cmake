# The Spine integration on the hero fixture, with a launched script engine and
# Mesa's GL: hooks and attachment records, the renderer's output against the
# reference poses of tests/fixtures/spine/reference.py (made into the build
# tree by the kit's tests), the animation and its listeners, and the material
# list drawn by a small GLES2 renderer against a rasterised reference.
engine_test(spine
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/middleware/MaterialListDrawing.cpp
    tests/native/spine/HooksTest.cpp
    tests/native/spine/RendererTest.cpp
    tests/native/spine/DrawTest.cpp
    tests/native/spine/BindingTest.cpp
    tests/native/spine/SharedDataTest.cpp
  DEPS engine_jsb_engine engine_spine)
add_dependencies(test_spine spine_fixtures)
target_include_directories(test_spine PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)
target_compile_definitions(test_spine PRIVATE SPINE_GENERATED_DIR="${CMAKE_BINARY_DIR}/spine-fixtures")

if(ENGINE_SANITIZE)
  # JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake);
  # RapidJSON reads the reference poses (docs/platform-notes.md).
  target_compile_options(test_spine PRIVATE -fno-sanitize=vptr -fno-sanitize=pointer-overflow)
endif()
