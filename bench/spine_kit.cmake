engine_bench(spine_kit
  SOURCES bench/spine_kit_bench.cpp
  DEPS engine_spine_kit)
