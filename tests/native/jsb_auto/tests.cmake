# The generated-binding family (scripting/js-bindings/auto/jsb_auto_binding.h)
# through a sample module declared with its lines.
engine_test(jsb_auto
  SOURCES
    tests/native/jsb_auto/FamilyTest.cpp
  DEPS engine_jsb_core engine_jsb_webgl)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_auto PRIVATE -fno-sanitize=vptr)
endif()
