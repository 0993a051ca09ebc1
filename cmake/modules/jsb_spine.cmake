# The "spine" script namespace: the generated classes Skeleton and
# SpineAnimation (module 9), the hand-written _initSkeletonRenderer and
# TrackEntry (module 10), and the conversions of the runtime's records.
engine_module(jsb_spine
  SOURCES
    scripting/js-bindings/manual/jsb_spine_conversions.cpp
    scripting/js-bindings/auto/jsb_engine_spine_auto.cpp
    scripting/js-bindings/manual/jsb_spine_manual.cpp
  DEPS engine_spine engine_jsb_middleware engine_jsb_core engine_script engine_base)
