// Hot update for scripts: the classes "AssetsManager", "EventAssetsManager"
// and "Manifest" of the "jsb" object.
#pragma once

#include <cstddef>

namespace se {
class Object;
}

// Module 18 of the registration list: makes "jsb" when it is missing and
// registers the three classes in it, in that order. Always true.
bool register_hotupdate_classes(se::Object* global);

// Bytes the managers made so far told the script engine they keep outside
// its heap (for tests).
size_t jsb_extension_reportedExtraMemory();
