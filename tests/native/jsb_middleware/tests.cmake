# The "middleware" bindings through a launched engine with the whole module
# list and a GL context for the manager's buffers.
engine_test(jsb_middleware
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/jsb_middleware/MiddlewareBindingTest.cpp
    tests/native/jsb_middleware/SkeletonMemoryTest.cpp
  DEPS engine_jsb_engine engine_jsb_middleware)
target_include_directories(test_jsb_middleware PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_middleware PRIVATE -fno-sanitize=vptr)
endif()
