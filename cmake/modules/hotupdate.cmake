# Hot update: the manifest model and its JSON file format, the path rules for
# everything a manifest or an archive names, and the update events.
engine_module(hotupdate
  SOURCES
    hotupdate/HotUpdatePaths.cpp
    hotupdate/Manifest.cpp
    hotupdate/EventAssetsManagerEx.cpp
  DEPS engine_files engine_base)

# Script face of hot update: the conversion of the manifest's asset record.
engine_module(jsb_hotupdate
  SOURCES
    scripting/js-bindings/manual/jsb_manifest_conversions.cpp
  DEPS engine_hotupdate engine_script)
