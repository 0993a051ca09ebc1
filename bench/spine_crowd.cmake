# The middleware manager's pass per Spine skeleton at 100 and at 1,000
# skeletons, each size in a fresh process: the cost per skeleton stays flat.
engine_bench(spine_crowd
  SOURCES bench/spine_crowd.cpp
  DEPS engine_spine engine_script engine_gl)
