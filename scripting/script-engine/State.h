// se::State: the per-call record of a bound function, accessor, constructor
// or finalizer: native this, script this, arguments and result. Lives for
// one callback, on the stack of the entry that made it.
#pragma once

#include <JavaScriptCore/JSBase.h>

#include <cstddef>
#include <cstdint>

#include "scripting/script-engine/Value.h"

namespace se {

class Object;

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

    void* nativeThis() const { return _nativeThis; }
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
    void* _nativeThis = nullptr;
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
