# The example game booted by the real host, its captured frame and its sound
# (OpenAL's wave writer) checked.
if(TARGET game-runtime)
  engine_test(example_frame
    SOURCES
      tests/native/example/ExampleFrameTest.cpp
    DEPS PNG::PNG PkgConfig::SNDFILE)
  add_dependencies(test_example_frame game-runtime)
  target_compile_definitions(test_example_frame PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()
