# Script bindings of the networking module: the global "XMLHttpRequest".
engine_module(jsb_network
  SOURCES
    scripting/js-bindings/manual/jsb_xmlhttprequest.cpp
  DEPS engine_network engine_jsb_core engine_script engine_base)
