# Engine base types: reference counting and release pools, byte buffer,
# variant value, colour/vector/matrix types, log, small helpers and large
# blocks of memory backed by large pages, and the URL encoding every network
# client applies.
engine_module(base
  SOURCES
    base/JsonParse.cpp
    base/Log.cpp
    base/Ref.cpp
    base/Data.cpp
    base/Types.cpp
    base/Utils.cpp
    base/UrlEncoding.cpp
    base/Value.cpp
    platform/linux/LargeBlock.cpp
  DEPS Threads::Threads)
