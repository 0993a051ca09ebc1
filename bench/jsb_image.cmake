# jsb.loadImage end to end (worker decode to RGBA, completion with the
# Uint8Array over the pixels) beside engine::Image decoding the same file.
engine_bench(jsb_image SOURCES bench/jsb_image_load.cpp DEPS engine_jsb_core)
# Large and hostile images through jsb.loadImage, each in a fresh process:
# peak resident memory beside the declared pixels, and time, beside a plain
# libjpeg/libpng decode of the same file.
engine_bench(jsb_image_large SOURCES bench/jsb_image_large.cpp DEPS engine_jsb_core PNG::PNG JPEG::JPEG ZLIB::ZLIB)
