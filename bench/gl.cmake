# GL state cache: redundant binds and the upload pixel rewrites.
engine_bench(gl_state_cache SOURCES bench/gl_state_cache.cpp DEPS engine_gl)
