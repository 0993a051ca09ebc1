engine_test(jsb_core
  SOURCES
    tests/native/jsb_core/ConversionsTest.cpp
    tests/native/jsb_core/GlobalTest.cpp
    tests/native/jsb_core/ModuleRequireTest.cpp
    tests/native/jsb_core/ScriptFileTest.cpp
  DEPS engine_jsb_core engine_jsb_webgl)
