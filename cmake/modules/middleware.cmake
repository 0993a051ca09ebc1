# The middleware layer of the skeletal renderers: the shared buffers and the
# typed-array pool, the per-frame manager with its GL uploads, the writing
# protocol of the render data, and the middleware texture and sprite frame.
engine_module(middleware
  SOURCES
    editor-support/IOBuffer.cpp
    editor-support/IOTypedArray.cpp
    editor-support/TypedArrayPool.cpp
    editor-support/MiddlewareManager.cpp
    editor-support/RenderDataWriter.cpp
    editor-support/Texture2D.cpp
    editor-support/SpriteFrame.cpp
  DEPS engine_gl engine_script engine_base)
