# WebSocket: a script's WebSocket in the engine beside a ws client in Node
# doing the same against the ws echo peer on loopback (tests/peers/ws), and
# the native class alone.
engine_bench(websocket
  SOURCES
    bench/websocket_bench.cpp
  DEPS engine_jsb_engine engine_websocket engine_app)
target_compile_definitions(bench_websocket PRIVATE ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
