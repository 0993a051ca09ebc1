// The list of native modules the scripts get, in the order they are defined.
#pragma once

// Adds the module registrars to the script engine, in their fixed order, with
// the hooks that make and destroy the class registry and drain deferred
// releases around the engine's clean-up. Registrars and hooks are one-shot:
// call it before every launch of the engine.
bool jsb_register_all_modules();
