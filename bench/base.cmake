engine_bench(base
  SOURCES bench/base_value.cpp
  DEPS engine_base)
