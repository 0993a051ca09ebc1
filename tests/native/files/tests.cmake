# File service, property lists and compression helpers.
engine_test(files
  SOURCES
    tests/native/files/FileUtilsTest.cpp
    tests/native/files/FolderHoldsTest.cpp
    tests/native/files/PlistTest.cpp
    tests/native/files/ZipUtilsTest.cpp
  DEPS engine_files ZLIB::ZLIB)

# Thread-safety of the service's lists and cache; meant for -DENGINE_TSAN=ON.
engine_test(files_stress
  SOURCES tests/native/files/FileUtilsStressTest.cpp
  DEPS engine_files)
