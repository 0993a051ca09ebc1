engine_bench(storage
  SOURCES bench/storage_bench.cpp
  DEPS engine_storage)
