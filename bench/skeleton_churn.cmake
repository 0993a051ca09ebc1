# The host's memory over minutes of skeletons made, drawn and dropped, beside
# the same game without the churn.
add_executable(bench_skeleton_churn ${PROJECT_SOURCE_DIR}/bench/skeleton_churn.cpp)
add_dependencies(bench_skeleton_churn game-runtime)
target_compile_definitions(bench_skeleton_churn PRIVATE
  CHURN_HOST="$<TARGET_FILE:game-runtime>"
  CHURN_EXAMPLE="${PROJECT_SOURCE_DIR}/example")
