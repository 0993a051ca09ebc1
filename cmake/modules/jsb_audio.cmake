# The audio engine's script classes ("jsb.AudioProfile", "jsb.AudioEngine").
engine_module(jsb_audio
  SOURCES
    scripting/js-bindings/auto/jsb_engine_audioengine_auto.cpp
  DEPS engine_audio engine_jsb_core engine_script engine_base)
