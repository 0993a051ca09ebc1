# The host's resident memory over restarts of the example's scripts.
add_executable(bench_restart_rss ${PROJECT_SOURCE_DIR}/bench/restart_rss.cpp)
add_dependencies(bench_restart_rss game-runtime)
target_compile_definitions(bench_restart_rss PRIVATE
  RESTART_HOST="$<TARGET_FILE:game-runtime>"
  RESTART_EXAMPLE="${PROJECT_SOURCE_DIR}/example")
