# Per-frame native overhead of the main loop (scheduler, tick, drain).
engine_bench(app_frame SOURCES bench/app_frame.cpp DEPS engine_app)
