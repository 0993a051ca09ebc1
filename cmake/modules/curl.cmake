# The process's libcurl setup shared by every libcurl user (HTTP client,
# downloader, web view): global init, the share handle, secure defaults and
# extra trust anchors, with the one reader of files of extra certificate
# authorities (also used by the WebSocket client), the decoding of
# content-coded bodies that the HTTP client and the downloader share, and
# the stop of network threads before OpenSSL's clean-up at exit.
engine_module(curl
  SOURCES
    platform/linux/CurlSetup.cpp
    platform/linux/OpenSslExit.cpp
    platform/linux/CertificateAuthorities.cpp
    platform/linux/HttpContentDecoder.cpp
  DEPS engine_base CURL::libcurl OpenSSL::Crypto ZLIB::ZLIB PkgConfig::BROTLIDEC Threads::Threads)
