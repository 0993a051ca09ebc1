# File service resolution and inflation throughput.
engine_bench(files SOURCES bench/files_bench.cpp DEPS engine_files ZLIB::ZLIB)

# Property-list reading: time per key from 10 thousand to 1 million keys.
engine_bench(plist_read SOURCES bench/plist_read.cpp DEPS engine_files)
