# The downloader against a loopback server (download_server.py), with an
# application for the scheduler that carries its events.
engine_test(downloader
  SOURCES
    tests/native/downloader/DownloaderTest.cpp
    tests/native/downloader/LoopbackServer.cpp
  DEPS engine_downloader CURL::libcurl)
