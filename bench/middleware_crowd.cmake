# The first frame of a crowd beside the second: 2,000 DragonBones armatures
# (144,000 vertices) and 1,000 Spine walkers of the example, each crowd's
# room made while it is built.
engine_bench(middleware_crowd
  SOURCES bench/middleware_crowd.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_dragonbones engine_spine engine_middleware engine_gl engine_script)
target_compile_definitions(bench_middleware_crowd PRIVATE EXAMPLE_DIR="${PROJECT_SOURCE_DIR}/example")
