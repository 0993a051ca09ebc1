engine_test(script
  SOURCES
    tests/native/script/BindingTest.cpp
    tests/native/script/EngineTest.cpp
    tests/native/script/ObjectTest.cpp
    tests/native/script/JscContractTest.cpp
    tests/native/script/ValueTest.cpp
    tests/native/script/UtfTest.cpp
    tests/native/script/TextCrossingTest.cpp
  DEPS engine_script)

# JavaScriptCore is built without RTTI and binds to the instrumented copies
# of libstdc++ inline functions in this executable (shared_ptr release in its
# VM destructor): UBSan's vptr check then fires inside the library itself.
if(ENGINE_SANITIZE)
  target_compile_options(test_script PRIVATE -fno-sanitize=vptr)
endif()
