# The application object and its frame driver on the Linux run loop (GLib's
# default main context), the platform's notification centre, the event
# dispatcher into the scripts, and the device queries with their platform
# layer.
engine_module(app
  SOURCES
    platform/linux/RunLoop.cpp
    platform/linux/NSNotificationCenter.cpp
    platform/linux/MainLoop.cpp
    platform/linux/UIApplication.cpp
    platform/linux/UIDevice.cpp
    platform/linux/NSLocale.cpp
    platform/linux/EngineMotionDispatcher.cpp
    platform/Application.cpp
    platform/Device.cpp
    scripting/js-bindings/event/EventDispatcher.cpp
    base/AsyncTaskPoolShared.cpp
  DEPS engine_base engine_gl engine_scheduler engine_script PkgConfig::GLIB)
