# Decoding 2048x2048 PNG, JPEG and WebP through engine::Image against the
# libraries called directly.
engine_bench(image SOURCES bench/image_decode.cpp DEPS engine_image PNG::PNG JPEG::JPEG PkgConfig::WEBP)
