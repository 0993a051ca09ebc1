# Socket.IO: the frames the client writes (0.9 and 1.x framings), the
# parsers of what servers send, and the client itself (registry,
# connections over a handshake on the HTTP client and a WebSocket
# transport, endpoint clients).
engine_module(socketio
  SOURCES
    network/SocketIOPacket.cpp
    network/SocketIOFrames.cpp
    network/SocketIO.cpp
  DEPS engine_websocket engine_network engine_app engine_files engine_scheduler engine_base)

# The global script class "SocketIO" (module 17 of the module list).
engine_module(jsb_socketio
  SOURCES
    scripting/js-bindings/manual/jsb_socketio.cpp
  DEPS engine_socketio engine_jsb_core engine_script engine_app engine_base)

# libFuzzer target over the URL splitter, the handshake reply and both frame
# parsers; needs clang (see cmake/modules/image.cmake for the switch).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_socketio PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_compile_options(engine_websocket PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_socketio ${PROJECT_SOURCE_DIR}/tests/native/network/fuzz_socketio.cpp)
  target_link_libraries(fuzz_socketio PRIVATE engine_socketio)
  target_compile_options(fuzz_socketio PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_socketio PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
