// se::KeepAlive: one root on a script object for as long as native work on
// its behalf is under way - a connection that can still report, a request
// or a download in flight - so that the work can reach the object however
// the script dropped it (browsers keep such objects too). The object is
// referenced throughout; the root comes and goes with hold() and release().
// Giving the root back inside a collection is deferred to the end of the
// frame, and an object of an earlier engine generation is left alone (its
// context is gone). Main thread only.
#pragma once

#include "scripting/script-engine/Value.h"

namespace se {

class Object;

class KeepAlive {
public:
    KeepAlive() = default;
    ~KeepAlive() { release(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    // Remembers the object (no root yet); native code that touches it later
    // asks alive() first.
    void track(Object* object);
    Object* object() const { return _object.asObject(); }
    // Roots the tracked object; nothing when already rooted.
    void hold();
    // Gives the root back; nothing when not rooted.
    void release();
    bool holding() const { return _held; }
    // Whether the tracked object may be touched now (se::Object::isAlive).
    bool alive() const;

private:
    Value _object;
    bool _held = false;
};

} // namespace se
