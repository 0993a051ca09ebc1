# The host's exit and a restart of its scripts with 400 and 4,000 live
# DragonBones armature displays: the clean-up's cost per object.
add_executable(bench_dragonbones_cleanup ${PROJECT_SOURCE_DIR}/bench/dragonbones_cleanup.cpp)
add_dependencies(bench_dragonbones_cleanup game-runtime)
target_compile_definitions(bench_dragonbones_cleanup PRIVATE CLEANUP_HOST="$<TARGET_FILE:game-runtime>")
