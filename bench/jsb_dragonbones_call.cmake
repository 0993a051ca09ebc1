# Script call cost of the "dragonBones" bindings through the binding family
# beside bare JavaScriptCore callbacks doing the same native work.
engine_bench(jsb_dragonbones_call
  SOURCES bench/jsb_dragonbones_call.cpp
  DEPS engine_jsb_engine engine_jsb_dragonbones)
