# The DragonBones integration: atlas records, factory, slot and armature
# display on a launched script engine and Mesa's GL, with the kit's hero
# fixture (its DBDT form and reference poses come from the kit's tests).
engine_test(dragonbones
  SOURCES
    tests/native/gl/GLTestSupport.cpp
    tests/native/middleware/MaterialListDrawing.cpp
    tests/native/dragonbones_integration/AtlasFactoryTest.cpp
    tests/native/dragonbones_integration/SlotDisplayTest.cpp
    tests/native/dragonbones_integration/DrawTest.cpp
  DEPS engine_dragonbones engine_middleware engine_gl engine_script engine_files)
target_include_directories(test_dragonbones PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/gl)
add_dependencies(test_dragonbones dragonbones_fixtures)
target_compile_definitions(test_dragonbones PRIVATE
  ENGINE_DRAGONBONES_DBDT="${ENGINE_DRAGONBONES_DBDT}"
  ENGINE_DRAGONBONES_POSES="${ENGINE_DRAGONBONES_POSES}")

# RapidJSON reads the reference poses (docs/platform-notes.md).
if(ENGINE_SANITIZE)
  target_compile_options(test_dragonbones PRIVATE -fno-sanitize=pointer-overflow)
endif()
