engine_test(base
  SOURCES
    tests/native/base/RefTest.cpp
    tests/native/base/DataTest.cpp
    tests/native/base/ValueTest.cpp
    tests/native/base/HelpersTest.cpp
    tests/native/base/LogTest.cpp
    tests/native/base/UrlEncodingTest.cpp
  DEPS engine_base)
