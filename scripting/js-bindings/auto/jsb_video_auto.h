// The video module (module 19 of the registration list): the class
// "VideoPlayer" in the script namespace "jsb".
#pragma once

#include "scripting/script-engine/SeApi.h"

bool register_videoplayer_class(se::Object* global);
bool js_register_video_VideoPlayer(se::Object* ns);
