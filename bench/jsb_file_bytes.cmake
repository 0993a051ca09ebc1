# Whole files through jsb.FileUtils (bytes and text, in and out) beside
# node -e doing the same reads and writes, each side in a fresh process.
engine_bench(jsb_file_bytes SOURCES bench/jsb_file_bytes.cpp DEPS engine_jsb_engine engine_network engine_app)
target_compile_definitions(bench_jsb_file_bytes PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
