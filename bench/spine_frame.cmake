# One frame of 100 animated Spine skeletons through the middleware manager
# (animation, pose, writing into the shared buffers, uploads) beside the
# Spine kit's own animation work alone, with heap allocations counted.
engine_bench(spine_frame
  SOURCES bench/spine_frame.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_spine engine_script engine_gl)
