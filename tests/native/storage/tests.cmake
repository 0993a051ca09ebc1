engine_test(storage
  SOURCES
    tests/native/storage/SAXParserTest.cpp
    tests/native/storage/LocalStorageTest.cpp
  DEPS engine_storage)
