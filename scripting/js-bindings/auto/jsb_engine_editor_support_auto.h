// The middleware module (module 6 of the registration list): the classes
// "MiddlewareManager" and "Texture2D" in the script namespace "middleware".
#pragma once

#include "scripting/script-engine/SeApi.h"

bool register_middleware_classes(se::Object* global);
bool js_register_engine_editor_support_MiddlewareManager(se::Object* ns);
bool js_register_engine_editor_support_Texture2D(se::Object* ns);
