# Text crossing between native code and the scripts beside JavaScriptCore's
# own conversions, each side in a fresh process; a text body's memory; file
# calls with a long text.
engine_bench(script_text SOURCES bench/script_text.cpp DEPS engine_jsb_engine engine_network engine_app)
add_dependencies(bench_script_text loopback_http_server)
target_compile_definitions(bench_script_text PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
