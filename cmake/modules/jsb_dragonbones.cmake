# The "dragonBones" script namespace: the generated classes of the runtime
# and of its integration (module 11) and the hand-written bindings with the
# runtime's recycle callback and the after-cleanup hook (module 12).
engine_module(jsb_dragonbones
  SOURCES
    scripting/js-bindings/auto/jsb_engine_dragonbones_auto.cpp
    scripting/js-bindings/manual/jsb_dragonbones_manual.cpp
  DEPS engine_dragonbones engine_dragonbones_kit engine_middleware engine_jsb_core engine_script engine_base)
