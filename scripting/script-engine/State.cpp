// se::State: the this-object reference it may hold, and the native this
// looked up again after script code ran during the call.
#include "scripting/script-engine/State.h"

#include "scripting/script-engine/Binding.h"
#include "scripting/script-engine/JsGlue.h"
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
        if (void* native = nativeThis())
            _thisObject = Object::findByNative(native);
    }
    return _thisObject;
}

// The object still counts only when it carries the very pointer the call
// started with and still belongs to the entry's classes: an object emptied
// meanwhile, or given another native object, ends the call's native this
// for good.
void State::lookUpNativeThisAgain() const
{
    _seenBindingChanges = nativeBindingChanges;
    void* now = jsglue::readNativePointer(_thisSource.object);
    if (now == _nativeThis)
        now = detail::checkedNativeThis(_thisSource.ctx, _thisSource.object, now, _thisSource.entry,
                                        _thisSource.owners);
    else
        now = nullptr;
    _nativeThis = now;
    if (!now)
        _thisSource = ThisSource();
}

} // namespace se
