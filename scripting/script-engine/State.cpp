// se::State: the this-object reference it may hold.
#include "scripting/script-engine/State.h"

#include "scripting/script-engine/Object.h"

namespace se {

State::State(Object* thisObject, const ValueList& args) : _thisObject(thisObject), _args(&args), _lookedUp(true)
{
    if (_thisObject)
        _thisObject->addRef();
}

State::~State()
{
    if (_thisObject)
        _thisObject->releaseRef();
}

Object* State::scriptThis()
{
    if (!_lookedUp) {
        _lookedUp = true;
        if (_nativeThis)
            _thisObject = Object::findByNative(_nativeThis);
    }
    return _thisObject;
}

} // namespace se
