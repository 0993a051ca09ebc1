# Script-to-native call cost: a bound function through the binding entries
# beside a bare JavaScriptCore callback doing the same conversions.
engine_bench(script_call
  SOURCES bench/script_call.cpp
  DEPS engine_script)
