# The GL view over headless EGL, its view model with the native views drawn
# over it, the GL state cache, the off-screen render target and the
# configuration read from GL.
engine_module(gl
  SOURCES
    platform/GLFunctions.cpp
    platform/GLStateCache.cpp
    platform/RenderTexture.cpp
    platform/linux/UIView.cpp
    platform/linux/EngineGLView.cpp
    platform/linux/NativeViewLayer.cpp
    platform/linux/NativeViewStorage.cpp
    platform/linux/GLLargeStack.cpp
    base/Configuration.cpp
  DEPS engine_base PkgConfig::EGL PkgConfig::GLESV2 PNG::PNG)
