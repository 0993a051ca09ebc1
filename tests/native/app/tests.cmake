# Application object, main loop and run loop, event dispatcher and device
# queries, on the headless Mesa driver and JavaScriptCore.
engine_test(app
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/app/ApplicationTest.cpp
    tests/native/app/EventDispatcherTest.cpp
    tests/native/app/DeviceTest.cpp
    tests/native/app/RunLoopTest.cpp
  DEPS engine_app)
