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
    tests/native/jsb_engine/FileBindingTest.cpp
  DEPS engine_jsb_engine)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_engine PRIVATE -fno-sanitize=vptr)
endif()

# Every class of the module list called with a `this` of another class.
engine_test(binding_walk
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/canvas/CanvasTestSupport.cpp
    tests/native/jsb_engine/WrongThisWalkTest.cpp
  DEPS engine_jsb_engine)
target_include_directories(test_binding_walk PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)
if(ENGINE_SANITIZE)
  target_compile_options(test_binding_walk PRIVATE -fno-sanitize=vptr)
endif()

# The argument counts of the generated bindings, printed for the scripting
# reference's drift check (tests/scripts/reference_names/check_reference.py).
add_executable(binding_counts_dump ${PROJECT_SOURCE_DIR}/tests/native/jsb_engine/BindingCountsDump.cpp)
target_link_libraries(binding_counts_dump PRIVATE engine_jsb_engine)
engine_prefix_maps(maps "" "")
target_compile_options(binding_counts_dump PRIVATE ${maps})
