# WebSocket: the engine's connection class, its platform side and the
# client on Asio with its OpenSSL streams (one network thread; our own
# framing, Boost.Beast for the HTTP upgrade); the URL splitter shared with
# Socket.IO. Reports reach the main thread through the run loop's main
# queue.
engine_module(websocket
  SOURCES
    network/ParsedUrl.cpp
    network/WebSocket.cpp
    platform/linux/WebSocketImpl.cpp
    platform/linux/WebSocketFrames.cpp
    platform/linux/WebSocketClient.cpp
    platform/linux/WebSocketHandshake.cpp
    platform/linux/WebSocketMainLoop.cpp
    platform/linux/WebSocketSession.cpp
  DEPS engine_curl engine_app engine_base Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# The global script class "WebSocket" (module 16 of the module list).
engine_module(jsb_websocket
  SOURCES
    scripting/js-bindings/manual/jsb_websocket.cpp
  DEPS engine_websocket engine_jsb_core engine_script engine_files engine_app engine_base)

# The URL splitter is fuzzed through fuzz_socketio (socketio.cmake).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_websocket PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
