// A script function that native code keeps as a callback, with the script
// object it is called on (the object whose setter received it).
//
// The owner is referenced but not rooted: it outlives the native object that
// holds the target. The function is kept alive by the script's own registry
// (jsb.registerNativeRef, through se::Object::linkChild) when the script
// offers one; otherwise the target roots it. The root is given back outside
// garbage collection, since targets often die in their owner's finalizer.
//
// Main thread only.
#pragma once

#include <memory>

#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/Value.h"

class ScriptCallbackTarget {
public:
    // A target calling function with owner as this (the global object when
    // owner is null).
    static std::shared_ptr<ScriptCallbackTarget> make(se::Object* owner, se::Object* function);
    ~ScriptCallbackTarget();
    ScriptCallbackTarget(const ScriptCallbackTarget&) = delete;
    ScriptCallbackTarget& operator=(const ScriptCallbackTarget&) = delete;

    // Calls the function inside a script scope; false when it threw (the
    // engine has reported it).
    bool call(const se::ValueList& args);

private:
    ScriptCallbackTarget() = default;
    se::Value _owner;
    se::Value _function;
};
