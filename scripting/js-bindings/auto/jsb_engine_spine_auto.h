// The generated Spine module (module 9 of the registration list): the classes
// "Skeleton" (spine::SpineRenderer) and "SpineAnimation" in the script
// namespace "spine".
#pragma once

#include "scripting/script-engine/SeApi.h"

bool register_spine_classes(se::Object* global);
bool js_register_engine_spine_SpineRenderer(se::Object* ns);
bool js_register_engine_spine_SpineAnimation(se::Object* ns);
