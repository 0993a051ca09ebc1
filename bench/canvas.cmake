# Canvas text drawing end to end, beside the same drawing done with Cairo and
# Pango directly.
engine_bench(canvas SOURCES bench/canvas_bench.cpp DEPS engine_canvas PkgConfig::PANGOCAIRO)
