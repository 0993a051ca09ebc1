# The "dragonBones" bindings (modules 11 and 12) through a launched engine
# with the whole module list, over the runtime kit's test host.
engine_test(jsb_dragonbones
  SOURCES
    tests/native/jsb_dragonbones/DragonBonesBindingTest.cpp
    tests/native/jsb_dragonbones/FactoryOwnershipTest.cpp
  DEPS engine_jsb_engine engine_jsb_dragonbones)

# The long run of the random factory calls (a million by default; see
# factory_calls_soak.cpp). Built with the tests, not run by them.
add_executable(dragonbones_factory_soak ${PROJECT_SOURCE_DIR}/tests/native/jsb_dragonbones/factory_calls_soak.cpp)
target_link_libraries(dragonbones_factory_soak PRIVATE engine_jsb_engine engine_jsb_dragonbones)
target_compile_definitions(dragonbones_factory_soak PRIVATE ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(dragonbones_factory_soak PRIVATE ${PROJECT_SOURCE_DIR})

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_dragonbones PRIVATE -fno-sanitize=vptr)
  target_compile_options(dragonbones_factory_soak PRIVATE -fno-sanitize=vptr)
endif()
