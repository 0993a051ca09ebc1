# GL view, GL state cache, render target and configuration on the headless
# Mesa driver (the test support sets EGL_PLATFORM and LP_NUM_THREADS).
engine_test(gl
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/gl/GLStateCacheTest.cpp
    tests/native/gl/RenderTextureTest.cpp
    tests/native/gl/EngineGLViewTest.cpp
    tests/native/gl/NativeViewLayerTest.cpp
  DEPS engine_gl PNG::PNG)
engine_test(gl_configuration
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/gl/ConfigurationTest.cpp
  DEPS engine_gl)
