// se::KeepAlive (see the header).
#include "scripting/script-engine/KeepAlive.h"

#include <memory>

#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"

namespace se {

// Calling track again first gives back any root held for the previous object, so one KeepAlive
// never holds more than one root. The false argument keeps a reference without a root, and
// watchLiveness lets alive() notice a collected object.
void KeepAlive::track(Object* object)
{
    release();
    _object.assignObject(object, false);
    if (object)
        object->watchLiveness();
}

void KeepAlive::hold()
{
    Object* object = _object.asObject();
    // An object that can no longer be touched is not rooted, so hold() on a dead object leaves
    // holding() false.
    if (_held || !object || !object->isAlive())
        return;
    object->takeRoot();
    _held = true;
}

void KeepAlive::release()
{
    if (!_held)
        return;
    // _held is cleared before the checks, so an object of an earlier engine generation, or a
    // torn-down engine, counts as released without its gone context being touched.
    _held = false;
    Object* object = _object.asObject();
    ScriptEngine* engine = ScriptEngine::shared();
    if (!object || object->vmId() != engine->vmId() || !engine->isValid())
        return;
    if (engine->isCollectingGarbage()) {
        // Unprotecting is not allowed inside a collection.
        auto held = std::make_shared<Value>(_object);
        CleanupTask::runWhenPoolClears([held] {
            Object* kept = held->asObject();
            ScriptEngine* now = ScriptEngine::shared();
            // Checked again because the engine may have been reset before the pool clears.
            if (now->isValid() && kept->vmId() == now->vmId())
                kept->unroot();
        });
        return;
    }
    object->unroot();
}

bool KeepAlive::alive() const
{
    Object* object = _object.asObject();
    return object && object->isAlive();
}

} // namespace se
