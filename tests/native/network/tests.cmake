# The HTTP client, its exchange and the decoding of its bodies, the cookie
# file, reachability and the native side of XMLHttpRequest, against the loopback fixture server
# (tests/fixtures/network/http_server.py) and an application whose run loop
# delivers the responses.
engine_test(network
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/network/HttpClientTest.cpp
    tests/native/network/CookieFileStoreTest.cpp
    tests/native/network/ReachabilityTest.cpp
    tests/native/network/XMLHttpRequestTest.cpp
    tests/native/network/HttpContentDecoderTest.cpp
  DEPS engine_network engine_jsb_engine engine_app ZLIB::ZLIB PkgConfig::BROTLIENC)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_network PRIVATE -fno-sanitize=vptr)
endif()

# Uploads of a game in the real host, its resident memory read from outside.
if(TARGET game-runtime)
  engine_test(xhr_host
    SOURCES
      tests/native/network/XhrUploadMemoryTest.cpp
    DEPS)
  add_dependencies(test_xhr_host game-runtime)
  target_compile_definitions(test_xhr_host PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()

# WebSocket and Socket.IO against real peers from npm (tests/peers/), which
# the tests start on 127.0.0.1 with ports the system picks.
engine_test(websocket
  SOURCES
    tests/native/network/WebSocketFramesTest.cpp
    tests/native/network/WebSocketTest.cpp
  DEPS engine_websocket)

engine_test(websocket_binding
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/network/WebSocketBindingTest.cpp
  DEPS engine_jsb_engine engine_app)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_websocket_binding PRIVATE -fno-sanitize=vptr)
endif()

engine_test(socketio_parsing
  SOURCES
    tests/native/network/SocketIOParsingTest.cpp
  DEPS engine_socketio)

engine_test(socketio
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/network/SocketIOTest.cpp
  DEPS engine_jsb_engine engine_app)

if(ENGINE_SANITIZE)
  target_compile_options(test_socketio PRIVATE -fno-sanitize=vptr)
endif()
