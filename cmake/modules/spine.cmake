# The Spine integration (editor-support/spine-support/): the runtime's host
# hooks over the file service and middleware textures, the attachment loader,
# the renderer writing into the middleware buffers, and the animation.
engine_module(spine
  SOURCES
    editor-support/spine-support/AttachmentVertices.cpp
    editor-support/spine-support/EngineAttachmentLoader.cpp
    editor-support/spine-support/SpineRuntimeHooks.cpp
    editor-support/spine-support/SharedSkeletonData.cpp
    editor-support/spine-support/SpineRenderer.cpp
    editor-support/spine-support/SpineAnimation.cpp
  DEPS engine_middleware engine_spine_kit engine_files engine_base)
