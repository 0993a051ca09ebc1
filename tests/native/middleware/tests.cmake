# The middleware layer: buffers and the typed-array pool (with a script
# engine), the manager's pass on Mesa's GL, the texture and sprite frame.
engine_test(middleware
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/middleware/BuffersTest.cpp
    tests/native/middleware/ManagerTest.cpp
    tests/native/middleware/TextureTest.cpp
  DEPS engine_middleware engine_gl engine_script)
target_include_directories(test_middleware PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_middleware PRIVATE -fno-sanitize=vptr)
endif()
