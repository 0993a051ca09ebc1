# Audio: the decoder, the decoded-audio cache and the players. OpenAL runs on
# its null back end in test_audio and on its loopback device in
# test_audio_capture (the test mixes), never on a sound card.
engine_test(audio
  SOURCES
    tests/native/audio/AudioTestSupport.cpp
    tests/native/audio/AudioDecoderTest.cpp
    tests/native/audio/AudioCacheTest.cpp
    tests/native/audio/AudioPlayerTest.cpp
    tests/native/audio/AudioEngineTest.cpp
    tests/native/audio/AudioSessionTest.cpp
  DEPS engine_audio PkgConfig::SNDFILE)

engine_test(audio_capture
  SOURCES
    tests/native/audio/AudioTestSupport.cpp
    tests/native/audio/AudioCaptureTest.cpp
  DEPS engine_audio PkgConfig::SNDFILE)

# libFuzzer target for the decoder's memory path (clang only: configure with
# CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON -DENGINE_SANITIZE=ON).
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_audio PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_audio_decoder ${PROJECT_SOURCE_DIR}/tests/native/audio/fuzz_audio_decoder.cpp)
  target_link_libraries(fuzz_audio_decoder PRIVATE engine_audio)
  target_compile_options(fuzz_audio_decoder PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_audio_decoder PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
