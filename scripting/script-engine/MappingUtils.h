// The two process-wide native-object maps: native pointer to the wrapper
// whose script object carries it (one entry per pointer, no reference held),
// and the set of native objects created by script constructors and owned by
// their script objects (deleted by the class finalizer). Both exist while the
// engine is set up: created at set-up, deleted at the end of clean-up.
// Main thread only; callers reach the maps only while they exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace se {

class Object;

// Counts the changes of which native object a script object stands for: a
// native pointer written into or erased from a script object, a map entry
// removed. A running call reads its native this again only when the count
// moved since it last looked (State::nativeThis). Main thread only.
inline uint64_t nativeBindingChanges = 0;
inline void noteNativeBindingChange() { ++nativeBindingChanges; }

class NativePtrToSeObjectMap {
public:
    using Map = std::unordered_map<void*, Object*>;

    static bool setUp();
    static void tearDown();
    // Keeps an existing entry for the pointer.
    static void insert(void* nativePointer, Object* object);
    static Map::iterator lookup(void* nativePointer) { return _map->find(nativePointer); }
    static void remove(Map::iterator entry)
    {
        _map->erase(entry);
        noteNativeBindingChange();
    }
    static void removeKey(void* nativePointer)
    {
        _map->erase(nativePointer);
        noteNativeBindingChange();
    }
    static void clearAll()
    {
        _map->clear();
        noteNativeBindingChange();
    }
    static size_t count() { return _map->size(); }
    static Map& table() { return *_map; }
    static Map::iterator noEntry() { return _map->end(); }
    static bool exists() { return _map != nullptr; }

private:
    static Map* _map;
};

class ScriptOwnedNativeMap {
public:
    using Map = std::unordered_map<void*, bool>;

    static bool setUp();
    static void tearDown();
    static void insert(void* nativePointer) { _map->emplace(nativePointer, true); }
    static Map::iterator lookup(void* nativePointer) { return _map->find(nativePointer); }
    static void remove(Map::iterator entry) { _map->erase(entry); }
    static void clearAll() { _map->clear(); }
    static size_t count() { return _map->size(); }
    static Map::iterator noEntry() { return _map->end(); }
    static bool exists() { return _map != nullptr; }

private:
    static Map* _map;
};

} // namespace se
