# The web view over WPE WebKit in the web helper, against the loopback
# fixture server (tests/fixtures/network/http_server.py) and files on the
# disk; the helper's protocol and stand-in helpers that misbehave.
engine_test(webview
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/webview/WebViewTest.cpp
    tests/native/webview/WebHelperProtocolTest.cpp
  DEPS engine_jsb_webview engine_webview engine_app)
