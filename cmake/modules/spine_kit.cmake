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
# RapidJSON 1.1.0's internal stack adds to its null pointer before its first
# allocation, which UBSan's pointer-overflow check reports; the check is off
# for the one source that parses JSON.
set_source_files_properties(${PROJECT_SOURCE_DIR}/kits/spine/SkeletonJson.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow")
