# Hot update: the manifest model and its JSON format, the path and file rules
# for everything a manifest or an archive names, the update events, and the
# assets manager (state machine, transfers through the downloader,
# verification, extraction with minizip on the async task pool).
engine_module(hotupdate
  SOURCES
    hotupdate/HotUpdatePaths.cpp
    hotupdate/HotUpdateFiles.cpp
    hotupdate/LargeBlocks.cpp
    hotupdate/ManifestText.cpp
    hotupdate/AssetIndex.cpp
    hotupdate/ManifestRecords.cpp
    hotupdate/Manifest.cpp
    hotupdate/ManifestShape.cpp
    hotupdate/EventAssetsManagerEx.cpp
    hotupdate/RemoteManifestRead.cpp
    hotupdate/AssetsManagerEx.cpp
    hotupdate/AssetsManagerExTransfer.cpp
    hotupdate/ReleaseCommit.cpp
    hotupdate/AssetsManagerExCommit.cpp
    hotupdate/AssetsManagerExStorageCheck.cpp
    hotupdate/AssetsManagerExFolder.cpp
    hotupdate/RecordWrites.cpp
    hotupdate/AssetsManagerExUnzip.cpp
  DEPS engine_downloader engine_app engine_scheduler engine_files engine_base PkgConfig::MINIZIP OpenSSL::Crypto)

# Script face of hot update: "AssetsManager", "EventAssetsManager" and
# "Manifest" in "jsb" (module 18), and the conversion of the asset record.
engine_module(jsb_hotupdate
  SOURCES
    scripting/js-bindings/manual/jsb_manifest_conversions.cpp
    scripting/js-bindings/auto/jsb_engine_extension_auto.cpp
  DEPS engine_hotupdate engine_jsb_core engine_script)
