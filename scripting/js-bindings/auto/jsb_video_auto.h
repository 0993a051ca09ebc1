// The video module (module 19 of the registration list): the class
// "VideoPlayer" in the script namespace "jsb".
#pragma once

#include "scripting/script-engine/SeApi.h"

#include <cstddef>

bool register_videoplayer_class(se::Object* global);
bool js_register_video_VideoPlayer(se::Object* ns);

// Bytes told to the collector on behalf of players made so far (each player
// reports what its movie costs outside the script heap).
size_t jsb_video_reportedExtraMemory();
