engine_bench(hotupdate_manifest
  SOURCES bench/hotupdate_manifest.cpp
  DEPS engine_hotupdate)
engine_bench(hotupdate_update
  SOURCES bench/hotupdate_update.cpp
  DEPS engine_hotupdate OpenSSL::Crypto)
# The construction also in the host beside a real game's first frames.
# A watch of its thread starts and library loads (bench/thread_start_watch.c)
# is preloaded into both sides.
add_library(thread_start_watch MODULE ${PROJECT_SOURCE_DIR}/bench/thread_start_watch.c)
target_link_libraries(thread_start_watch PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(bench_hotupdate_update game-runtime thread_start_watch)
target_compile_definitions(bench_hotupdate_update PRIVATE HOTUPDATE_HOST="$<TARGET_FILE:game-runtime>"
  HOTUPDATE_THREAD_WATCH="$<TARGET_FILE:thread_start_watch>")
