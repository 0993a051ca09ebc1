// The native-pointer map and the script-owned native map.
#include "scripting/script-engine/MappingUtils.h"

#include <new>

namespace se {

// Both maps stay null until setUp and again after tearDown. The header's accessors dereference
// _map without a check, so callers test exists() first.
NativePtrToSeObjectMap::Map* NativePtrToSeObjectMap::_map = nullptr;
ScriptOwnedNativeMap::Map* ScriptOwnedNativeMap::_map = nullptr;

bool NativePtrToSeObjectMap::setUp()
{
    if (!_map) {
        // A failed allocation answers false instead of throwing. A repeated setUp keeps the
        // existing map and its entries.
        _map = new (std::nothrow) Map();
        if (!_map)
            return false;
        _map->max_load_factor(1.0f);
    }
    return true;
}

void NativePtrToSeObjectMap::tearDown()
{
    // The map's wrappers are not released here. Object::cleanup's hook releases them and clears
    // the map before this runs.
    delete _map;
    _map = nullptr;
}

// emplace leaves an existing entry alone: the first wrapper mapped to a pointer stays mapped.
void NativePtrToSeObjectMap::insert(void* nativePointer, Object* object) { _map->emplace(nativePointer, object); }

bool ScriptOwnedNativeMap::setUp()
{
    if (!_map) {
        _map = new (std::nothrow) Map();
        if (!_map)
            return false;
        _map->max_load_factor(1.0f);
    }
    return true;
}

void ScriptOwnedNativeMap::tearDown()
{
    delete _map;
    _map = nullptr;
}

} // namespace se
