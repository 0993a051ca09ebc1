# Engine bindings of "jsb" and sys.localStorage, through a launched script
# engine with the whole module list. Fonts come from the canvas tests'
# fontconfig file.
engine_test(jsb_engine
  SOURCES
    tests/native/canvas/CanvasTestSupport.cpp
    tests/native/jsb_engine/LocalStorageBindingTest.cpp
    tests/native/jsb_engine/PlistBindingTest.cpp
    tests/native/jsb_engine/DeviceBindingTest.cpp
    tests/native/jsb_engine/CanvasBindingTest.cpp
  DEPS engine_jsb_engine)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_engine PRIVATE -fno-sanitize=vptr)
endif()
