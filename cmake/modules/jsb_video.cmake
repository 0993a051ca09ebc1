# Script bindings of the video module: jsb.VideoPlayer (module 19).
engine_module(jsb_video
  SOURCES
    scripting/js-bindings/auto/jsb_video_auto.cpp
  DEPS engine_video engine_jsb_core engine_script engine_base)
