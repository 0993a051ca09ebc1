# The DragonBones integration: texture atlas and region records holding
# middleware textures and sprite frames, the factory with the shared runtime
# instance, the slot and the armature display that writes the render data.
engine_module(dragonbones
  SOURCES
    editor-support/dragonbones/EngineTextureAtlasData.cpp
    editor-support/dragonbones/EngineSlot.cpp
    editor-support/dragonbones/EngineArmatureDisplay.cpp
    editor-support/dragonbones/EngineFactory.cpp
  DEPS engine_dragonbones_kit engine_middleware engine_files engine_base)
