# The downloader against a loopback server (download_server.py), with an
# application for the scheduler that carries its events, and a child process
# that ends half-way through a download, and one that watches libcurl's
# set-up while it makes its first task.
add_executable(downloader_child ${PROJECT_SOURCE_DIR}/tests/native/downloader/DownloaderChild.cpp)
target_link_libraries(downloader_child PRIVATE engine_downloader)
add_executable(downloader_cold_child ${PROJECT_SOURCE_DIR}/tests/native/downloader/ColdStartChild.cpp)
target_link_libraries(downloader_cold_child PRIVATE engine_downloader CURL::libcurl ${CMAKE_DL_LIBS})
engine_test(downloader
  SOURCES
    tests/native/downloader/DownloaderTest.cpp
    tests/native/downloader/LoopbackServer.cpp
  DEPS engine_downloader CURL::libcurl ZLIB::ZLIB PkgConfig::BROTLIENC)
add_dependencies(test_downloader downloader_child downloader_cold_child)
target_compile_definitions(test_downloader PRIVATE DOWNLOADER_CHILD="$<TARGET_FILE:downloader_child>"
  DOWNLOADER_COLD_CHILD="$<TARGET_FILE:downloader_cold_child>")
