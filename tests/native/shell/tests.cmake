engine_test(shell_bridge
  SOURCES
    tests/native/shell/ObjcBridgeTest.cpp
  DEPS engine_objc_bridge engine_app)
engine_test(shell_app
  SOURCES
    tests/native/shell/AppControllerTest.cpp
    tests/native/shell/BridgeReferenceTest.cpp
    tests/native/shell/WindowAlertTest.cpp
  DEPS engine_shell engine_appshell)
engine_test(shell_services
  SOURCES
    tests/native/shell/ShellServicesTest.cpp
  DEPS engine_shell engine_appshell)

# The real host's captures with the window's overlays drawn over the game.
if(TARGET game-runtime)
  engine_test(shell_capture
    SOURCES
      tests/native/shell/OverlayCaptureTest.cpp
      tests/native/shell/HostStartTest.cpp
      tests/native/shell/HostEndTest.cpp
      tests/native/shell/FirstUseHostTest.cpp
    DEPS PNG::PNG)
  add_dependencies(test_shell_capture game-runtime)
  target_compile_definitions(test_shell_capture PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()
