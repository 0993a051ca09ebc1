# 1,000 queued small requests on loopback through the HTTP client, beside the
# curl tool fetching the same 1,000 URLs in one process.
engine_bench(network_http SOURCES bench/network_http.cpp DEPS engine_network engine_app)
target_compile_definitions(bench_network_http PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
target_link_libraries(bench_network_http PRIVATE GTest::gtest)

# 200 concurrent XMLHttpRequests from script on loopback: send-to-onload
# latency, median and 99th percentile.
engine_bench(network_xhr SOURCES bench/network_xhr.cpp DEPS engine_jsb_engine engine_network engine_app)
target_compile_definitions(bench_network_xhr PRIVATE ENGINE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
target_link_libraries(bench_network_xhr PRIVATE GTest::gtest)
