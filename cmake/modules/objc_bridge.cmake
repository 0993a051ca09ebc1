# The script bridge into the application shell ("JavaScriptObjCBridge") with
# the registry of class methods it may reach, and the shell's system log.
engine_module(objc_bridge
  SOURCES
    platform/linux/ObjcRuntime.cpp
    platform/linux/NSLog.cpp
    scripting/js-bindings/manual/jsb_objc_bridge.cpp
  DEPS engine_jsb_core engine_script engine_base)
