// The script class "Downloader" of the "jsb" object: its constructor, the
// three callback setters and the finalizer (module 13 of the module list).
// The method createDownloadFileTask is added by the hand-written bindings
// (module 14).
#pragma once

#include "scripting/script-engine/SeApi.h"

namespace engine {
namespace network {
class Downloader;
}
} // namespace engine

extern se::Object* __jsb_engine_network_Downloader_proto;
extern se::Class* __jsb_engine_network_Downloader_class;

bool js_register_network_Downloader(se::Object* ns);

// Module 13: makes sure the global "jsb" exists and registers "Downloader".
bool register_downloader_classes(se::Object* global);

// The native downloader of a call's this object; null when this is not a
// jsb.Downloader (another class's object carries another kind of pointer).
engine::network::Downloader* jsb_downloader_native_this(se::State& s);

// A file task of a script downloader has started: its script object stays
// alive until the task reports its end, so callbacks never reach a
// collected object.
void jsb_downloader_file_task_started(engine::network::Downloader* downloader);
