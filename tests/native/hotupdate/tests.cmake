# Hot update: the manifest model and file format, the events, and the script
# form of the asset record.
engine_test(hotupdate_manifest
  SOURCES
    tests/native/hotupdate/ManifestTest.cpp
    tests/native/hotupdate/EventTest.cpp
  DEPS engine_hotupdate)
engine_test(hotupdate_manifest_pack
  SOURCES tests/native/hotupdate/ManifestAssetPackTest.cpp
  DEPS engine_jsb_hotupdate)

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
  target_link_options(fuzz_manifest PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
