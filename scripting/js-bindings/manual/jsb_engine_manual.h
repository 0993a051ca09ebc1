// Hand-written additions to the generated engine classes of the "jsb"
// object: the plist reader (PlistParser.getInstance and parse), the global
// sys.localStorage over the key-value store, Device.getDeviceMotionValue,
// and the property accessors and bitmap callback of the 2D canvas context.
#pragma once

#include "scripting/script-engine/SeApi.h"

// Module 4 of the module list. Runs after the engine classes are registered
// (it adds to their constructors and prototypes); opens the key-value store
// at the writable path and closes it again at the engine's next clean-up.
bool register_engine_manual_bindings(se::Object* global);

