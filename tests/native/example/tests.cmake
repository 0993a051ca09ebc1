# The example game booted by the real host, its captured frame checked.
if(TARGET game-runtime)
  engine_test(example_frame
    SOURCES
      tests/native/example/ExampleFrameTest.cpp
    DEPS PNG::PNG)
  add_dependencies(test_example_frame game-runtime)
  target_compile_definitions(test_example_frame PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()
