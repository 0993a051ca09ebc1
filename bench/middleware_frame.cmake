# The middleware manager's per-frame pass: 100 renderers of 600 vertices each
# through the writing protocol, with the uploads on Mesa and a count of heap
# allocations per steady frame.
engine_bench(middleware_frame
  SOURCES bench/middleware_frame.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_middleware engine_gl)
