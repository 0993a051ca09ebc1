# The WebGL binding driven from scripts on the headless Mesa driver.
engine_test(webgl
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/webgl/WebGLTestSupport.cpp
    tests/native/webgl/WebGLDrawTest.cpp
    tests/native/webgl/WebGLRefusalTest.cpp
    tests/native/webgl/WebGLObjectLifeTest.cpp
    tests/native/webgl/WebGLUploadTest.cpp
    tests/native/webgl/ShaderLimitsTest.cpp
  DEPS engine_jsb_webgl engine_gl engine_script PNG::PNG)

# The host's own framebuffer against scripts, checked on the real host's
# captured frame.
if(TARGET game-runtime)
  engine_test(webgl_host
    SOURCES
      tests/native/webgl/HostFramebufferTest.cpp
    DEPS PNG::PNG)
  add_dependencies(test_webgl_host game-runtime)
  target_compile_definitions(test_webgl_host PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()
