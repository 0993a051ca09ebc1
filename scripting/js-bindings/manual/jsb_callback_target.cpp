// Script callbacks kept by native code (see the header).
#include "scripting/js-bindings/manual/jsb_callback_target.h"

#include <utility>

#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/ScriptEngine.h"

std::shared_ptr<ScriptCallbackTarget> ScriptCallbackTarget::make(se::Object* owner, se::Object* function)
{
    std::shared_ptr<ScriptCallbackTarget> target(new ScriptCallbackTarget());
    if (owner)
        target->_owner.assignObject(owner, false);
    // Linking makes the owner keep the function, so the target roots it only when there is no
    // owner or the link is refused; the destructor tells the two cases apart through isAutoRooted.
    const bool keptByScript = owner && owner->linkChild(function);
    target->_function.assignObject(function, !keptByScript);
    return target;
}

ScriptCallbackTarget::~ScriptCallbackTarget()
{
    // A root cannot be given back during a collection, so the value is moved into a shared holder
    // that the cleanup task clears once the pool drains, and _function is left empty for its own
    // destructor.
    if (_function.isAutoRooted() && se::ScriptEngine::shared()->isCollectingGarbage()) {
        auto held = std::make_shared<se::Value>(std::move(_function));
        CleanupTask::runWhenPoolClears([held] { held->assignUndefined(); });
    }
}

bool ScriptCallbackTarget::call(const se::ValueList& args)
{
    se::Object* function = _function.asObject();
    if (!function)
        return false;
    se::ScriptScope scope;
    return function->invoke(args, _owner.isObject() ? _owner.asObject() : nullptr);
}
