// Script classes of the "engine" binding module, published into the "jsb"
// object: the file service here, and further engine classes registered by
// their own sources through register_jsb_engine_classes.
#pragma once

#include "scripting/script-engine/SeApi.h"

namespace engine {
class FileUtils;
}

extern se::Object* __jsb_engine_FileUtils_proto;
extern se::Class* __jsb_engine_FileUtils_class;

bool js_register_engine_FileUtils(se::Object* ns);

// Module 3 of the module list: makes sure the global "jsb" exists and
// registers the generated engine classes into it.
bool register_jsb_engine_classes(se::Object* global);
