# The process's libcurl setup shared by every libcurl user (HTTP client,
# downloader, web view): global init, the share handle, secure defaults and
# extra trust anchors.
engine_module(curl
  SOURCES
    platform/linux/CurlSetup.cpp
  DEPS CURL::libcurl OpenSSL::Crypto Threads::Threads)
