# WebGL binding call cost from script (uniform4f, bindTexture) beside bare
# JavaScriptCore callbacks making the same GL calls.
engine_bench(webgl_calls
  SOURCES bench/webgl_calls.cpp
  DEPS engine_jsb_webgl engine_gl engine_script)
