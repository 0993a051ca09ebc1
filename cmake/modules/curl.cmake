# The process's libcurl setup shared by every libcurl user (HTTP client,
# downloader, web view): global init, the share handle, secure defaults and
# extra trust anchors, with the one reader of files of extra certificate
# authorities (also used by the WebSocket client).
engine_module(curl
  SOURCES
    platform/linux/CurlSetup.cpp
    platform/linux/CertificateAuthorities.cpp
  DEPS engine_base CURL::libcurl OpenSSL::Crypto Threads::Threads)
