# The engine classes of "jsb" beside the file service (Device, the canvas
# classes, PlistParser), the hand-written engine bindings (plist reader,
# sys.localStorage, device motion, canvas accessors) and "loadFont".
engine_module(jsb_engine_extra
  SOURCES
    scripting/js-bindings/auto/jsb_engine_auto_device.cpp
    scripting/js-bindings/auto/jsb_engine_auto_canvas.cpp
    scripting/js-bindings/auto/jsb_engine_auto_plist.cpp
    scripting/js-bindings/manual/jsb_engine_manual.cpp
    scripting/js-bindings/manual/jsb_storage_text.cpp
    scripting/js-bindings/manual/jsb_font_loading.cpp
  DEPS engine_jsb_core engine_app engine_canvas engine_storage engine_files engine_script engine_base)

# The generated classes are split over several files, but scripts see them
# as one binding file: their messages print that file's path.
foreach(part device canvas plist)
  engine_prefix_maps(maps scripting/js-bindings/auto/jsb_engine_auto_${part}.cpp
    scripting/js-bindings/auto/jsb_engine_auto.cpp)
  set_source_files_properties(
    ${PROJECT_SOURCE_DIR}/scripting/js-bindings/auto/jsb_engine_auto_${part}.cpp
    PROPERTIES COMPILE_OPTIONS "${maps}")
endforeach()

