# The video player with its GStreamer back end, on an application whose run
# loop delivers the movie player's messages and notifications; the test
# movie is made by gst-launch-1.0, the HTTP peer is the network fixture.
engine_test(video
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/video/VideoPlayerTest.cpp
  DEPS engine_video engine_app)

# JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
if(ENGINE_SANITIZE)
  target_compile_options(test_video PRIVATE -fno-sanitize=vptr)
endif()

# A movie in the real host: its capture, its sound through OpenAL's wave
# writer, taps through the host's control input.
if(TARGET game-runtime)
  engine_test(video_host
    SOURCES
      tests/native/video/VideoHostTest.cpp
    DEPS PNG::PNG)
  add_dependencies(test_video_host game-runtime)
  target_compile_definitions(test_video_host PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()
