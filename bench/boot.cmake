# Boot time: from process start to the first "gameTick", the host beside a
# floor program doing the same work (bench/boot_floor.cpp): for a game that
# draws nothing the bare floor, for the example the floor that also draws.
add_executable(boot_floor ${PROJECT_SOURCE_DIR}/bench/boot_floor.cpp)
target_link_libraries(boot_floor PRIVATE PkgConfig::JSC PkgConfig::EGL PkgConfig::GLESV2)

add_executable(boot_floor_drawing ${PROJECT_SOURCE_DIR}/bench/boot_floor.cpp ${PROJECT_SOURCE_DIR}/bench/boot_floor_drawing.cpp)
target_compile_definitions(boot_floor_drawing PRIVATE BOOT_FLOOR_DRAWS)
target_link_libraries(boot_floor_drawing PRIVATE PkgConfig::JSC PkgConfig::EGL PkgConfig::GLESV2 PkgConfig::PANGOCAIRO
                      PkgConfig::CAIRO)

add_executable(bench_boot ${PROJECT_SOURCE_DIR}/bench/boot_bench.cpp)
add_dependencies(bench_boot game-runtime boot_floor boot_floor_drawing)
target_link_libraries(bench_boot PRIVATE Threads::Threads)
target_compile_definitions(bench_boot PRIVATE
  BOOT_HOST="$<TARGET_FILE:game-runtime>"
  BOOT_FLOOR="$<TARGET_FILE:boot_floor>"
  BOOT_FLOOR_DRAWING="$<TARGET_FILE:boot_floor_drawing>"
  BOOT_BUNDLE="${PROJECT_SOURCE_DIR}/example"
  BOOT_EMPTY_BUNDLE="${PROJECT_SOURCE_DIR}/bench/boot_empty_bundle")
