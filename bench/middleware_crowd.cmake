# The first frame of 2,000 DragonBones armatures (144,000 vertices) beside
# the second: the shared buffers' growth on a fresh middleware manager.
engine_bench(middleware_crowd
  SOURCES bench/middleware_crowd.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_dragonbones engine_middleware engine_gl engine_script)
