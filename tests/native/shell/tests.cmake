engine_test(shell_bridge
  SOURCES
    tests/native/shell/ObjcBridgeTest.cpp
  DEPS engine_objc_bridge engine_app)
engine_test(shell_app
  SOURCES
    tests/native/shell/AppControllerTest.cpp
  DEPS engine_shell engine_appshell)
engine_test(shell_services
  SOURCES
    tests/native/shell/ShellServicesTest.cpp
  DEPS engine_shell engine_appshell)
