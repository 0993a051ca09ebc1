# WebSocket and Socket.IO against real peers from npm (tests/peers/), which
# the tests start on 127.0.0.1 with ports the system picks.
engine_test(websocket
  SOURCES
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
