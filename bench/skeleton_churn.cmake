# The host's memory over minutes of skeletons made, drawn and dropped, beside
# the same game without the churn; the C heap in use is reported from inside
# each host by a watch it loads (bench/malloc_in_use_watch.c, LD_PRELOAD).
add_executable(bench_skeleton_churn ${PROJECT_SOURCE_DIR}/bench/skeleton_churn.cpp)
add_library(malloc_in_use_watch MODULE ${PROJECT_SOURCE_DIR}/bench/malloc_in_use_watch.c)
target_link_libraries(malloc_in_use_watch PRIVATE Threads::Threads)
add_dependencies(bench_skeleton_churn game-runtime malloc_in_use_watch)
target_compile_definitions(bench_skeleton_churn PRIVATE
  CHURN_HOST="$<TARGET_FILE:game-runtime>"
  CHURN_WATCH="$<TARGET_FILE:malloc_in_use_watch>"
  CHURN_EXAMPLE="${PROJECT_SOURCE_DIR}/example")
