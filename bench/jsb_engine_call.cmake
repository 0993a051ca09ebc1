# Script call cost of the generated "engine" bindings (FileUtils, canvas).
engine_bench(jsb_engine_call
  SOURCES bench/jsb_engine_call.cpp
  DEPS engine_jsb_engine)
