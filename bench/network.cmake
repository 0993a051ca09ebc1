# The HTTP benchmarks' loopback peer: one epoll thread, keep-alive.
add_executable(loopback_http_server ${PROJECT_SOURCE_DIR}/bench/loopback_http_server.cpp)
target_link_libraries(loopback_http_server PRIVATE ZLIB::ZLIB)

# 1,000 small requests on loopback: the HTTP client's queue, 1,000
# XMLHttpRequests at once, and the curl tool one after another.
engine_bench(network_http SOURCES bench/network_http.cpp DEPS engine_jsb_engine engine_network engine_app)
add_dependencies(bench_network_http loopback_http_server)
target_compile_definitions(bench_network_http PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")

# 200 concurrent XMLHttpRequests from script beside curl's parallel run; a
# large response text; the UTF-8 to UTF-16 conversion.
engine_bench(network_xhr SOURCES bench/network_xhr.cpp DEPS engine_jsb_engine engine_network engine_app)
add_dependencies(bench_network_xhr loopback_http_server)
target_compile_definitions(bench_network_xhr PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")

# Large XMLHttpRequest bodies beside the curl tool writing into tmpfs, each
# side in a fresh process; a script adding up the body's bytes beside a small
# C program mapping and adding up curl's file (which also times first touches
# of fresh pages).
add_executable(xhr_body_floor ${PROJECT_SOURCE_DIR}/bench/xhr_body_floor.c)
engine_bench(xhr_body SOURCES bench/xhr_body.cpp DEPS engine_jsb_engine engine_network engine_app)
add_dependencies(bench_xhr_body loopback_http_server xhr_body_floor)
target_compile_definitions(bench_xhr_body PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures" XHR_BODY_FLOOR="$<TARGET_FILE:xhr_body_floor>")

# XMLHttpRequest.send() of an 8 MiB and a 1 MiB typed array beside slice()
# of the same array (one copy), timed in the script of a game in the host,
# each host process giving its own ratio.
engine_bench(xhr_send SOURCES bench/xhr_send.cpp DEPS engine_jsb_engine engine_network engine_app)
add_dependencies(bench_xhr_send loopback_http_server game-runtime)
target_compile_definitions(bench_xhr_send PRIVATE LOOPBACK_HTTP_SERVER="$<TARGET_FILE:loopback_http_server>"
  ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures" XHR_SEND_HOST="$<TARGET_FILE:game-runtime>")
