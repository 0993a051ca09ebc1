# Boot time: from process start to the first "gameTick" of the example
# bundle, for the host and for a bare JavaScriptCore program that evaluates
# the same two boot scripts and calls "gameTick" once.
add_executable(boot_bare_jsc ${PROJECT_SOURCE_DIR}/bench/boot_bare_jsc.cpp)
target_link_libraries(boot_bare_jsc PRIVATE PkgConfig::JSC PkgConfig::EGL PkgConfig::GLESV2)

engine_bench(boot
  SOURCES bench/boot_bench.cpp
  DEPS Threads::Threads)
add_dependencies(bench_boot game-runtime boot_bare_jsc)
target_compile_definitions(bench_boot PRIVATE
  BOOT_HOST="$<TARGET_FILE:game-runtime>"
  BOOT_BARE="$<TARGET_FILE:boot_bare_jsc>"
  BOOT_BUNDLE="${PROJECT_SOURCE_DIR}/example"
  BOOT_EMPTY_BUNDLE="${PROJECT_SOURCE_DIR}/bench/boot_empty_bundle")
