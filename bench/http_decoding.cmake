# The decoding of content-coded HTTP bodies (HttpContentDecoder) beside zlib's
# inflate, or brotli's decoder, alone over the same bytes.
engine_bench(http_decoding SOURCES bench/http_decoding.cpp
  DEPS engine_curl ZLIB::ZLIB PkgConfig::BROTLIDEC PkgConfig::BROTLIENC)
