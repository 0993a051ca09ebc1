# Hot update: the manifest model and file format, the events, the script
# form of the asset record, and whole updates against a loopback server
# (tests/fixtures/network/download_server.py), killed ones included; games
# run by the real host through updates (reads, saves, a web page, and sounds
# recorded by OpenAL's wave writer, their fixtures written with libsndfile).
engine_test(hotupdate_manifest
  SOURCES
    tests/native/hotupdate/ManifestTest.cpp
    tests/native/hotupdate/EventTest.cpp
  DEPS engine_hotupdate)
engine_test(hotupdate_manifest_pack
  SOURCES tests/native/hotupdate/ManifestAssetPackTest.cpp
  DEPS engine_jsb_hotupdate)

add_executable(hotupdate_update_child ${PROJECT_SOURCE_DIR}/tests/native/hotupdate/UpdateChild.cpp)
target_link_libraries(hotupdate_update_child PRIVATE engine_hotupdate)
engine_test(hotupdate_manager
  SOURCES
    tests/native/hotupdate/AssetsManagerTest.cpp
    tests/native/hotupdate/ResumeTest.cpp
    tests/native/hotupdate/ExtractionTest.cpp
    tests/native/hotupdate/ReentryTest.cpp
    tests/native/hotupdate/ReadsDuringUpdateTest.cpp
    tests/native/hotupdate/SoundsAcrossUpdatesTest.cpp
    tests/native/hotupdate/PageAcrossUpdateTest.cpp
    tests/native/hotupdate/DiskTest.cpp
    tests/native/hotupdate/SavesAcrossUpdateTest.cpp
    tests/native/hotupdate/SharedStorageTest.cpp
    tests/native/downloader/LoopbackServer.cpp
  DEPS engine_hotupdate CURL::libcurl OpenSSL::Crypto PkgConfig::SNDFILE SQLite::SQLite3)
add_dependencies(test_hotupdate_manager hotupdate_update_child)
target_compile_definitions(test_hotupdate_manager PRIVATE HOTUPDATE_CHILD="$<TARGET_FILE:hotupdate_update_child>")
# A killed commit read by the real host as it boots.
if(TARGET game-runtime)
  add_dependencies(test_hotupdate_manager game-runtime)
  target_compile_definitions(test_hotupdate_manager PRIVATE GAME_RUNTIME_PATH="$<TARGET_FILE:game-runtime>")
endif()

# libFuzzer target for manifest parsing (clang only: configure with
# CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON -DENGINE_SANITIZE=ON).
# RapidJSON 1.1's internal stack adds to its null start pointer before its
# first allocation, which clang's pointer-overflow check reports on every
# parse; that check is left out here.
if(ENGINE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(engine_hotupdate PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=pointer-overflow)
  add_executable(fuzz_manifest ${PROJECT_SOURCE_DIR}/tests/native/hotupdate/fuzz_manifest.cpp)
  target_link_libraries(fuzz_manifest PRIVATE engine_hotupdate)
  target_compile_options(fuzz_manifest PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=pointer-overflow)
  target_link_options(fuzz_manifest PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=pointer-overflow)
endif()
