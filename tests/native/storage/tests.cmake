engine_test(storage
  SOURCES
    tests/native/storage/SAXParserTest.cpp
    tests/native/storage/LocalStorageTest.cpp
    tests/native/storage/LocalStorageFailureTest.cpp
    tests/native/storage/LocalStoragePowerCutTest.cpp
  DEPS engine_storage ${CMAKE_DL_LIBS})
