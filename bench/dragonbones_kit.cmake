engine_bench(dragonbones_kit
  SOURCES bench/dragonbones_kit_bench.cpp
  DEPS engine_dragonbones_kit)
target_compile_definitions(bench_dragonbones_kit PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
