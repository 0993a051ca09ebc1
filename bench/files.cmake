# File service resolution and inflation throughput.
engine_bench(files SOURCES bench/files_bench.cpp DEPS engine_files ZLIB::ZLIB)
