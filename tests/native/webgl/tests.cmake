# The WebGL binding driven from scripts on the headless Mesa driver.
engine_test(webgl
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/webgl/WebGLTestSupport.cpp
    tests/native/webgl/WebGLDrawTest.cpp
    tests/native/webgl/WebGLRefusalTest.cpp
    tests/native/webgl/WebGLObjectLifeTest.cpp
  DEPS engine_jsb_webgl engine_gl engine_script PNG::PNG)
