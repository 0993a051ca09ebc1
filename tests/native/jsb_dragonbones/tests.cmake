# The "dragonBones" bindings (modules 11 and 12) through a launched engine
# with the whole module list, over the runtime kit's test host.
engine_test(jsb_dragonbones
  SOURCES
    tests/native/jsb_dragonbones/DragonBonesBindingTest.cpp
  DEPS engine_jsb_engine engine_jsb_dragonbones)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_dragonbones PRIVATE -fno-sanitize=vptr)
endif()
