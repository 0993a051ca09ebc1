# The HTTP client, its exchange, the cookie file, reachability and the native
# side of XMLHttpRequest, against the loopback fixture server
# (tests/fixtures/network/http_server.py) and an application whose run loop
# delivers the responses.
engine_test(network
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/network/HttpClientTest.cpp
    tests/native/network/CookieFileStoreTest.cpp
    tests/native/network/ReachabilityTest.cpp
    tests/native/network/XMLHttpRequestTest.cpp
  DEPS engine_network engine_jsb_engine engine_app)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_network PRIVATE -fno-sanitize=vptr)
endif()
