# Core script bindings: value conversions, script-file hooks with compiled
# (".jsc") scripts, require/requireModule, and the global script functions
# with the "jsb" object; the shared parts of the generated-binding family.
engine_module(jsb_core
  SOURCES
    scripting/js-bindings/manual/jsb_conversions.cpp
    scripting/js-bindings/auto/jsb_auto_binding.cpp
    scripting/js-bindings/manual/jsb_global.cpp
    scripting/js-bindings/manual/jsb_image.cpp
    scripting/js-bindings/manual/jsb_module_require.cpp
    scripting/js-bindings/manual/xxtea.cpp
  DEPS engine_script engine_files engine_scheduler engine_image engine_app engine_downloader engine_base)
