engine_bench(hotupdate_manifest
  SOURCES bench/hotupdate_manifest.cpp
  DEPS engine_hotupdate)
engine_bench(hotupdate_update
  SOURCES bench/hotupdate_update.cpp
  DEPS engine_hotupdate OpenSSL::Crypto)
# The construction also in the host beside a real game's first frames.
add_dependencies(bench_hotupdate_update game-runtime)
target_compile_definitions(bench_hotupdate_update PRIVATE HOTUPDATE_HOST="$<TARGET_FILE:game-runtime>")
