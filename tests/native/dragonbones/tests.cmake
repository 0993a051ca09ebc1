# The DragonBones runtime kit: pools, parsers (JSON and the DBDT form written
# by tests/fixtures/dragonbones/make_dbdt.py), the update pipeline, animation.
engine_test(dragonbones_kit
  SOURCES
    tests/native/dragonbones/PoolTest.cpp
    tests/native/dragonbones/ParseTest.cpp
    tests/native/dragonbones/RuntimeTest.cpp
  DEPS engine_dragonbones_kit)
