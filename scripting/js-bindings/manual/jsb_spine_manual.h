// The hand-written Spine bindings (module 10 of the registration list):
// spine._initSkeletonRenderer and the script class "TrackEntry", added to the
// "spine" namespace of module 9.
#pragma once

#include "scripting/script-engine/SeApi.h"

bool register_spine_manual_bindings(se::Object* global);
bool js_register_spine_TrackEntry(se::Object* ns);
