// "loadFont" of the "jsb" object: registers a font file for the life of the
// process and answers the family name it is listed under.
#pragma once

#include "scripting/script-engine/SeApi.h"

// Module 5 of the module list: adds "loadFont" to the "jsb" object.
bool register_font_loading(se::Object* global);
