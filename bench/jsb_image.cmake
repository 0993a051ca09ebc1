# jsb.loadImage end to end (worker decode, RGBA expansion, completion with
# the Uint8Array copy) beside engine::Image decoding the same file.
engine_bench(jsb_image SOURCES bench/jsb_image_load.cpp DEPS engine_jsb_core)
