# A 200 MiB file task on loopback beside `curl -o`, with the main thread's
# time per frame while it runs.
engine_bench(downloader
  SOURCES bench/downloader_bench.cpp tests/native/downloader/LoopbackServer.cpp
  DEPS engine_downloader CURL::libcurl)
target_include_directories(bench_downloader PRIVATE ${PROJECT_SOURCE_DIR}/tests/native/downloader)
target_compile_definitions(bench_downloader PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")

# The first download task and the first hot update of a run in the real host
# (libraries loaded on first use), cold against warm.
engine_bench(network_first_use SOURCES bench/network_first_use.cpp)
add_dependencies(bench_network_first_use game-runtime)
target_compile_definitions(bench_network_first_use PRIVATE NETWORK_FIRST_USE_HOST="$<TARGET_FILE:game-runtime>")
