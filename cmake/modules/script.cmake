# Script-engine layer over JavaScriptCore: values, objects, classes, the
# engine, the binding call frame and entries, native-object maps.
engine_module(script
  SOURCES
    scripting/script-engine/Binding.cpp
    scripting/script-engine/Class.cpp
    scripting/script-engine/CleanupTask.cpp
    scripting/script-engine/JsGlue.cpp
    scripting/script-engine/KeepAlive.cpp
    scripting/script-engine/MappingUtils.cpp
    scripting/script-engine/Object.cpp
    scripting/script-engine/ScriptEngine.cpp
    scripting/script-engine/State.cpp
    scripting/script-engine/Utf.cpp
    scripting/script-engine/Value.cpp
  DEPS engine_base PkgConfig::JSC)

# See tests/native/script/tests.cmake: JavaScriptCore (no RTTI) may bind to
# instrumented inline library functions, which UBSan's vptr check misreads.
if(ENGINE_SANITIZE)
  target_compile_options(engine_script PRIVATE -fno-sanitize=vptr)
endif()
