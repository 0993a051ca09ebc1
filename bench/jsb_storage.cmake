# sys.localStorage throughput through the script binding (script loop of
# setItem / getItem calls into the store on a database file).
engine_bench(jsb_storage
  SOURCES bench/jsb_storage_bench.cpp
  DEPS engine_jsb_engine)
