# The downloader: its front end and the platform downloader over a URL
# session of our own on libcurl multi (one worker thread per session), with
# the process's shared libcurl setup.
engine_module(downloader
  SOURCES
    network/Downloader.cpp
    platform/linux/DownloaderApple.cpp
    platform/linux/DownloaderAppleImpl.cpp
    platform/linux/NSURLSession.cpp
    platform/linux/NSURLSessionResume.cpp
    platform/linux/NSURLSessionTransfer.cpp
  DEPS engine_curl engine_app engine_files engine_scheduler engine_base CURL::libcurl Threads::Threads)
