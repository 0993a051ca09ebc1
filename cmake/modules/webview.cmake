# The web view over the GL view: the engine object, its platform layer and
# the headless platform view (pages fetched through libcurl, no rendering).
engine_module(webview
  SOURCES
    platform/linux/UIWebView.cpp
    ui/WebView.cpp
    ui/WebViewImpl.cpp
  DEPS engine_curl engine_app engine_gl engine_files engine_base Threads::Threads)

# Its script bindings: the class "WebView" in "jsb" (module 20).
engine_module(jsb_webview
  SOURCES
    scripting/js-bindings/auto/jsb_webview_auto.cpp
  DEPS engine_webview engine_jsb_core engine_script engine_base)
