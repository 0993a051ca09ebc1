# The web view against the loopback fixture server
# (tests/fixtures/network/http_server.py) and files on the disk.
engine_test(webview
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/webview/WebViewTest.cpp
  DEPS engine_jsb_webview engine_webview engine_app)
