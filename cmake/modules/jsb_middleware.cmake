# The "middleware" script namespace (module 6): MiddlewareManager and Texture2D.
engine_module(jsb_middleware
  SOURCES
    scripting/js-bindings/auto/jsb_engine_editor_support_auto.cpp
  DEPS engine_middleware engine_jsb_core engine_script engine_base)
