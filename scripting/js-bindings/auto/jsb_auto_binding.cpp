// The non-template parts of the generated-binding family: script functions
// held by native callbacks, module namespaces, detaching script objects.
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <cstdio>
#include <memory>

#include "scripting/script-engine/CleanupTask.h"

namespace jsb_auto {

ScriptCallbackTarget::ScriptCallbackTarget(se::Object* thisObject, const se::Value& function, const char* childSlot)
{
    _this.assignObject(thisObject, false);
    se::Object* fn = function.asObject();
    if (thisObject)
        thisObject->watchLiveness();
    _heldByOwner = thisObject && childSlot && thisObject->holdChild(childSlot, fn);
    // A function its owner holds needs neither a root nor the scripts'
    // registry, which would keep every function ever set in the slot.
    if (thisObject && !_heldByOwner)
        thisObject->linkChild(fn);
    _function.assignObject(fn, !_heldByOwner);
}

ScriptCallbackTarget::~ScriptCallbackTarget()
{
    // The last copy often dies with its native object inside a finalizer,
    // where nothing may be unprotected: the root is given back at the end of
    // the frame instead.
    if (_function.isAutoRooted() && se::ScriptEngine::shared()->isCollectingGarbage()) {
        auto held = std::make_shared<se::Value>(std::move(_function));
        CleanupTask::runWhenPoolClears([held] { held->assignUndefined(); });
    }
}

bool ScriptCallbackTarget::canCall() const
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    se::Object* function = _function.asObject();
    if (!function || !engine->isValid() || engine->isInCleanup() || engine->isCollectingGarbage() ||
        function->vmId() != engine->vmId())
        return false;
    // A function its owner held may be condemned with the owner.
    return !_heldByOwner || _this.asObject()->isAlive();
}

void ScriptCallbackTarget::call(const se::ValueList& args, se::Value* result)
{
    if (result)
        result->assignUndefined();
    if (!canCall())
        return;
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    se::Object* function = _function.asObject();
    engine->flushPendingException();
    se::ScriptScope scope;
    // An owner the collector has condemned is never handed to the script.
    se::Object* thisObject = _this.asObject();
    if (thisObject && !thisObject->isAlive())
        thisObject = nullptr;
    if (!function->invoke(args, thisObject, result)) {
        engine->flushPendingException();
        if (result)
            result->assignUndefined();
    }
}

void reportCallbackResultFailure(const char* typeName)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, __LINE__, "operator()");
    fprintf(stderr, "lambda function : Error processing return value with type %s", typeName);
    fflush(stderr);
}

se::Object* namespaceObject(se::Object* global, const char* name, se::Value* holder)
{
    if (!global->readProperty(name, holder) || !holder->isObject()) {
        se::ObjectHolder made(se::Object::makePlainObject());
        holder->assignObject(made.get(), true);
        global->writeProperty(name, *holder);
    }
    return holder->asObject();
}

void detachScriptObject(void* native)
{
    if (!native || !se::NativePtrToSeObjectMap::exists())
        return;
    se::Object* wrapper = se::Object::findByNative(native);
    if (!wrapper)
        return;
    bool bound = wrapper->nativePointer() == native;
    wrapper->_cleanup(native);
    if (bound)
        wrapper->unbindNative(false);
    wrapper->releaseRef(); // the lookup's reference
    if (bound)
        wrapper->releaseRef(); // the binding's reference, which the finalizer would have dropped
}

std::vector<DeclaredCounts>& declaredCounts()
{
    static std::vector<DeclaredCounts> list;
    return list;
}

std::vector<std::pair<const char*, const char*>>& declaredClassNames()
{
    static std::vector<std::pair<const char*, const char*>> list;
    return list;
}

void reportParentOffset(const char* scriptName)
{
    fprintf(stderr, "[ERROR] class %s: its native parent class is not its first base; the parent's bindings "
                    "cannot reach it\n",
            scriptName);
    fflush(stderr);
}

} // namespace jsb_auto
