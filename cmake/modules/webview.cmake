# The web helper: the executable in which WPE WebKit runs the pages, spoken
# to over a socket pair. It links WPE and no engine library (WPE's jsc_*
# symbols clash with the runtime's JavaScriptCore), only the self-contained
# text helpers of base/Utils. Built beside the host.
add_executable(game-runtime-webview
  ${PROJECT_SOURCE_DIR}/platform/linux/WebHelperMain.cpp
  ${PROJECT_SOURCE_DIR}/base/Utils.cpp
  ${PROJECT_SOURCE_DIR}/platform/linux/WebHelperProtocol.cpp)
target_include_directories(game-runtime-webview PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(game-runtime-webview PRIVATE PkgConfig::WPEWEBKIT)
set_target_properties(game-runtime-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/shell)
# The helper sets its own AddressSanitizer options (WebHelperMain.cpp); in
# the ThreadSanitizer build it takes every executable's.
if(NOT ENGINE_TSAN)
  set_target_properties(game-runtime-webview PROPERTIES ENGINE_OWN_SANITIZER_OPTIONS ON)
endif()

# The web view over the GL view: the engine object, its platform layer and
# the platform view over the web helper.
engine_module(webview
  SOURCES
    platform/linux/UIWebView.cpp
    platform/linux/WebHelper.cpp
    platform/linux/WebHelperProtocol.cpp
    ui/WebView.cpp
    ui/WebViewImpl.cpp
  DEPS engine_app engine_gl engine_files engine_base PkgConfig::GLIB Threads::Threads)
# Where the build put the helper: found there when it is not beside the
# running executable (the tests).
target_compile_definitions(engine_webview PRIVATE ENGINE_WEB_HELPER_PATH="$<TARGET_FILE:game-runtime-webview>")
add_dependencies(engine_webview game-runtime-webview)

# Its script bindings: the class "WebView" in "jsb" (module 20).
engine_module(jsb_webview
  SOURCES
    scripting/js-bindings/auto/jsb_webview_auto.cpp
  DEPS engine_webview engine_jsb_core engine_script engine_base)
