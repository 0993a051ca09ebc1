# The WebGL binding: the "__gl" context object, the GL object wrappers and
# the native functions of WebGL 1 over OpenGL ES 2.
engine_module(jsb_webgl
  SOURCES
    scripting/js-bindings/manual/jsb_opengl_manual.cpp
    scripting/js-bindings/manual/jsb_opengl_flush.cpp
    scripting/js-bindings/manual/jsb_opengl_queries.cpp
    scripting/js-bindings/manual/jsb_opengl_shader_limits.cpp
    scripting/js-bindings/manual/jsb_opengl_utils.cpp
  DEPS engine_jsb_core engine_script engine_gl engine_base PkgConfig::GLESV2)
