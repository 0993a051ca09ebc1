# An animated page in a full-screen web view composited at 60 frames per
# second: the page's frame rate and the runtime's main-thread time per frame.
engine_bench(webview_frame SOURCES bench/webview_frame.cpp DEPS engine_webview engine_app)
