engine_bench(hotupdate_manifest
  SOURCES bench/hotupdate_manifest.cpp
  DEPS engine_hotupdate)
