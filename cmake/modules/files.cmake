# The file service with its Linux layer (bundle, writable folder, property
# lists, directories) and the compression and base64 helpers.
engine_module(files
  SOURCES
    base/ZipUtils.cpp
    base/Base64.cpp
    platform/FileUtils.cpp
    platform/FolderHolds.cpp
    platform/linux/FileUtilsApple.cpp
    platform/linux/FreshPages.cpp
    platform/linux/PropertyList.cpp
    platform/linux/XmlPlistReader.cpp
  DEPS engine_base PkgConfig::MINIZIP PkgConfig::PLIST ZLIB::ZLIB)
