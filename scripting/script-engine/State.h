// se::State: the per-call record of a bound function, accessor, constructor
// or finalizer: native this, script this, arguments and result. Lives for
// one callback, on the stack of the entry that made it.
#pragma once

#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSObjectRef.h>

#include <cstddef>
#include <cstdint>

#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Value.h"

namespace se {

class Object;
namespace detail {
struct EntryOwners;
}

class State {
public:
    // Getters and finalizers.
    explicit State(void* nativeThis) : _nativeThis(nativeThis) {}
    // Functions and setters.
    State(void* nativeThis, const ValueList& args) : _nativeThis(nativeThis), _args(&args) {}
    // Constructor calls: takes one reference on thisObject; native this null.
    State(Object* thisObject, const ValueList& args);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The native object behind the call's this object as it stands now.
    // Converting an argument may run the script (a toString, a getter),
    // and the script may let the object go meanwhile (dispose it, clear
    // its pool, destroy a service): a body that converts arguments reads
    // this again once they are converted, and refuses the call ("Invalid
    // Native Object") when it is null by then. It is looked up again only
    // when some script object's native pointer changed since the last read.
    void* nativeThis() const
    {
        if (_thisSource.object && _seenBindingChanges != nativeBindingChanges)
            lookUpNativeThisAgain();
        return _nativeThis;
    }
    // Instance functions and setters: where the entry found the native this
    // (the call's this object, the entry, and the classes it serves), so
    // that nativeThis() can find it again after script code ran.
    void watchNativeThis(JSContextRef ctx, JSObjectRef object, JSObjectCallAsFunctionCallback entry,
                         detail::EntryOwners* owners)
    {
        if (!_nativeThis || !object)
            return;
        _thisSource = {ctx, object, entry, owners};
        _seenBindingChanges = nativeBindingChanges;
    }
    const ValueList& arguments() const { return _args ? *_args : emptyValueList; }
    // The wrapper of the this object: the constructor's instance, or the
    // wrapper mapped to the native this (looked up once; may be null).
    Object* scriptThis();
    Value& result() { return _result; }
    // Functions and getters: a result already in the script's own form,
    // answered in place of result(): a value the body keeps on the script
    // side, such as a long text converted once and read many times. Null
    // (the default): result() is answered.
    void setScriptResult(JSValueRef value) { _scriptResult = value; }
    JSValueRef scriptResult() const { return _scriptResult; }
    // Functions with a text limit (SE_FUNCTION_TEXT_LIMIT): whether the
    // argument at index (one of the first 32) was a text over the limit,
    // left unconverted (it reads as undefined).
    bool textOverLimit(size_t index) const { return index < 32 && (_textsOverLimit >> index) & 1u; }
    void markTextsOverLimit(uint32_t mask) { _textsOverLimit = mask; }
    // Functions: an argument as the script passed it (null past the last),
    // for a body that reads a text left unconverted itself.
    JSValueRef scriptArgument(size_t index) const { return index < _scriptArgc ? _scriptArgv[index] : nullptr; }
    void setScriptArguments(size_t argc, const JSValueRef* argv)
    {
        _scriptArgc = argc;
        _scriptArgv = argv;
    }

private:
    struct ThisSource {
        JSContextRef ctx = nullptr;
        JSObjectRef object = nullptr;
        JSObjectCallAsFunctionCallback entry = nullptr;
        detail::EntryOwners* owners = nullptr;
    };
    void lookUpNativeThisAgain() const;

    mutable void* _nativeThis = nullptr;
    mutable ThisSource _thisSource;
    mutable uint64_t _seenBindingChanges = 0;
    Object* _thisObject = nullptr;
    const ValueList* _args = nullptr;
    Value _result;
    JSValueRef _scriptResult = nullptr;
    const JSValueRef* _scriptArgv = nullptr;
    size_t _scriptArgc = 0;
    uint32_t _textsOverLimit = 0;
    bool _lookedUp = false;
};

} // namespace se
