// The list of native modules the scripts get, in the order they are defined.
#pragma once

#include <cstddef>
#include <functional>

namespace se {
class Object;
}

// One place of the module list: its registrar and what it registers.
struct JsbModule {
    bool (*registrar)(se::Object* global);
    const char* name;
};

// The twenty modules in their fixed order.
const JsbModule* jsb_module_list(size_t* count);

// Adds the module registrars to the script engine, in their fixed order, with
// the hooks that make and destroy the class registry and drain deferred
// releases around the engine's clean-up. Registrars and hooks are one-shot:
// call it before every launch of the engine. `afterEach`, when given, is
// called after each module's registrar with that module and the global
// object (tests look at what each module added).
bool jsb_register_all_modules(const std::function<void(const JsbModule&, se::Object*)>& afterEach = nullptr);
