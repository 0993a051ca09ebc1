# 100 DragonBones armatures animated and written into the middleware
# manager's shared buffers by their displays, per frame.
engine_bench(dragonbones
  SOURCES bench/dragonbones_frame.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_dragonbones engine_middleware engine_gl engine_script)
target_compile_definitions(bench_dragonbones PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
