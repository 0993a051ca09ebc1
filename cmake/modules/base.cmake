# Engine base types: reference counting and release pools, byte buffer,
# variant value, colour/vector/matrix types, log and small helpers.
engine_module(base
  SOURCES
    base/JsonParse.cpp
    base/Log.cpp
    base/Ref.cpp
    base/Data.cpp
    base/Types.cpp
    base/Utils.cpp
    base/Value.cpp
  DEPS Threads::Threads)
