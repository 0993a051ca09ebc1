# jsb.Downloader (modules 13 and 14 of the module list) and the conversions
# of the downloader's records.
engine_module(jsb_downloader
  SOURCES
    scripting/js-bindings/auto/jsb_engine_network_auto.cpp
    scripting/js-bindings/manual/jsb_engine_network_manual.cpp
    scripting/js-bindings/manual/jsb_conversions_downloader.cpp
  DEPS engine_downloader engine_jsb_core engine_script engine_base)
