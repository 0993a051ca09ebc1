engine_bench(hotupdate_manifest
  SOURCES bench/hotupdate_manifest.cpp
  DEPS engine_hotupdate)
engine_bench(hotupdate_update
  SOURCES bench/hotupdate_update.cpp
  DEPS engine_hotupdate OpenSSL::Crypto)
