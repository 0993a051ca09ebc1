# The WebGL command-buffer replay: decode cost per command with a counting GL
# table, and the same 10,000-command batch on the headless Mesa driver.
engine_bench(webgl_flush
  SOURCES bench/webgl_flush.cpp tests/native/gl/GLTestSupport.cpp
  DEPS engine_jsb_webgl engine_jsb_core engine_gl)
