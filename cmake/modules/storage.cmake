# SAX parser over tinyxml2 and the SQLite key-value store behind localStorage.
engine_module(storage
  SOURCES
    platform/SAXParser.cpp
    storage/LocalStorage.cpp
    storage/StorePageScan.cpp
    storage/WholePagesVfs.cpp
  DEPS engine_base SQLite::SQLite3 tinyxml2::tinyxml2)
