# Our own DragonBones runtime: data model, JSON and binary parsers, factory,
# armatures, animation and the world clock (namespace dragonBones).
set(ENGINE_DRAGONBONES_KIT_SOURCES)
foreach(f Animation AnimationConfig AnimationData AnimationState Armature ArmatureData
          BaseFactory BaseObject BinaryDataParser Bone Constraint DataParser DeformVertices
          DisplayData DragonBones DragonBonesData EventObject Geometry JSONDataParser
          JSONDataParserAnimations Slot TextureAtlasData TimelineState TransformObject UserData
          WorldClock)
  list(APPEND ENGINE_DRAGONBONES_KIT_SOURCES kits/dragonbones/${f}.cpp)
endforeach()
engine_module(dragonbones_kit
  SOURCES ${ENGINE_DRAGONBONES_KIT_SOURCES}
  DEPS)
