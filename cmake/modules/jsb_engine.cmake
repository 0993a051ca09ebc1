# The module registration list and the generated "engine" bindings (the
# file service class in "jsb"). Modules added to the list link here.
engine_module(jsb_engine
  SOURCES
    scripting/js-bindings/manual/jsb_module_register.cpp
    scripting/js-bindings/auto/jsb_engine_auto.cpp
  DEPS engine_jsb_webgl engine_jsb_spine engine_jsb_webview engine_jsb_audio engine_jsb_downloader engine_jsb_socketio engine_jsb_websocket engine_jsb_network engine_objc_bridge engine_jsb_middleware engine_jsb_engine_extra engine_jsb_core engine_files engine_script engine_base)
