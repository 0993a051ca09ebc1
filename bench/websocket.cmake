# WebSocket: round trips and pipelined messages against the ws echo peer on
# loopback, beside a ws client in Node doing the same (tests/peers/ws).
engine_bench(websocket
  SOURCES
    bench/websocket_bench.cpp
  DEPS engine_websocket)
target_compile_definitions(bench_websocket PRIVATE ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
