# Module loading: requireModule of a module already in the cache (the file is
# still read, as every call reads it) and the scan that rewrites nested
# requireModule calls, in MB/s over a 1 MB one-line module.
engine_bench(jsb_core_require
  SOURCES bench/jsb_core_require.cpp
  DEPS engine_jsb_core)
