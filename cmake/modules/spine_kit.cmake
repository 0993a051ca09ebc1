# Our Spine runtime (C interface, kits/spine/): atlases, skeleton data from
# JSON and binary, skeleton poses, animations and animation states.
engine_module(spine_kit
  SOURCES
    kits/spine/SpineCommon.cpp
    kits/spine/Atlas.cpp
    kits/spine/Attachment.cpp
    kits/spine/SkeletonData.cpp
    kits/spine/Skeleton.cpp
    kits/spine/Constraints.cpp
    kits/spine/PathConstraint.cpp
    kits/spine/Animation.cpp
    kits/spine/AnimationState.cpp
    kits/spine/ReaderSupport.cpp
    kits/spine/SkeletonJson.cpp
    kits/spine/SkeletonBinary.cpp
  DEPS)
