# Cost of one script call into the shell through JavaScriptObjCBridge.
engine_bench(shell_bridge SOURCES bench/shell_bridge.cpp DEPS engine_objc_bridge)
