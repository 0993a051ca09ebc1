// The one way to bind native code to scripts.
//
// A binding is a body `bool name(se::State& s)` plus one macro line that
// makes its JavaScriptCore callback; the callback runs the common entry of
// its kind (se::functionEntry, se::getterEntry, se::setterEntry,
// se::constructorEntry, se::finalizerEntry, se::ctorFunctionEntry) and the
// entry calls the body. SE_ENTRY(name) names the callback to hand to
// se::Class / se::Object::addFunction.
//
//     static bool js_engine_Foo_bar(se::State& s) {
//         auto* cobj = static_cast<engine::Foo*>(s.nativeThis());
//         SE_CHECK_NATIVE(cobj);
//         ...
//         return true;
//     }
//     SE_FUNCTION(js_engine_Foo_bar)
//     ...  cls->addMethod("bar", SE_ENTRY(js_engine_Foo_bar));
//
// The messages carry __FILE__ (relative to the tree) and __LINE__ of the
// failing check, and the body's own name (__func__), so the body must be a
// plain function named after the binding. The "Failed to invoke" line names
// the line of the SE_* macro. Every message goes to standard error, flushed.
//
// An instance function, getter or setter serves the instances of the class
// that published it (or of a class derived from it): the class's function
// table, its accessors, and functions or accessors added later to its
// prototype. The entry checks that the call's `this` is such an instance
// before the body runs; any other `this` (an object of another class, a
// plain object) reaches the body with a null native this, so the body takes
// its "Invalid Native Object" path and the native object is never touched.
// Static and namespace functions, which no class prototype holds, are not
// checked. The check costs one comparison per call plus JavaScriptCore's
// class test.
//
// The native this of an instance function or setter can go while the call
// runs: converting an argument may run the script (a toString, a getter),
// which may dispose the object, clear a pool or destroy a service. A body
// therefore reads s.nativeThis() again once its arguments are converted
// (SE_CHECK_NATIVE_AFTER_ARGUMENTS) and refuses the call as for an object
// already gone when it went; the call acts on what exists when it runs.
// The second read costs one comparison unless some native pointer changed
// meanwhile.
//
// The common path allocates nothing after warm-up: argument lists are
// pooled per call depth and reused.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/State.h"
#include "scripting/script-engine/Value.h"

namespace se {

// "jsb: ERROR: File %s: Line: %d, Function: %s\n" then "<function> : <reason>"
// without a line end (the "Failed to invoke" line continues it).
void bindingError(const char* file, int line, const char* function, const char* reason);
// "[ERROR] (<file>, <line>): wrong number of arguments: %d, was expecting %d\n"
void wrongArgumentCount(const char* file, int line, int count, int expected);
// "[ERROR] (<file>, <line>): wrong number of arguments: %d\n"
void wrongArgumentCount(const char* file, int line, int count);
// "[ERROR] Failed to invoke %s, location: %s:%d\n"
void invokeFailure(const char* function, const char* file, int line);

// For finalizer bodies of classes that are not engine::Ref: deletes the
// native object when a script constructor made it (it is in the
// script-owned map) and forgets it there.
template <class T>
void deleteIfScriptOwned(void* nativeThis)
{
    if (!ScriptOwnedNativeMap::exists())
        return;
    auto entry = ScriptOwnedNativeMap::lookup(nativeThis);
    if (entry == ScriptOwnedNativeMap::noEntry())
        return;
    ScriptOwnedNativeMap::remove(entry);
    delete static_cast<T*>(nativeThis);
}

namespace detail {

// A reusable argument list for one call depth (entries nest strictly).
class ArgumentFrame {
public:
    ArgumentFrame() : _list(acquire()) {}
    ~ArgumentFrame() { release(_list); }
    ArgumentFrame(const ArgumentFrame&) = delete;
    ArgumentFrame& operator=(const ArgumentFrame&) = delete;
    ValueList& list() { return *_list; }

private:
    static ValueList* acquire();
    static void release(ValueList* list);
    ValueList* _list;
};

// --- which classes an entry serves --------------------------------------------

// The classes whose instances a callback serves, as the entry last looked
// them up (per entry; refreshed when the records change).
struct EntryOwners {
    uint64_t generation = 0;
    const std::vector<Class*>* classes = nullptr;
};

// Changes whenever a record is added or the records are dropped.
uint64_t entryOwnersGeneration();
// Refreshes the entry's view of its classes (null: no class, no check).
void lookUpEntryOwners(JSObjectCallAsFunctionCallback callback, EntryOwners* owners);
// Records that the callback serves cls's instances (cls published it as an
// instance function or accessor).
void recordEntryOwner(JSObjectCallAsFunctionCallback callback, Class* cls);
// The same when the callback is installed on an object that is a class
// prototype (functions and accessors added after publication); nothing for
// other objects.
void recordEntryOwnerOnPrototype(JSObjectRef target, JSObjectCallAsFunctionCallback callback);
// Drops every record (the classes go with the engine's clean-up).
void forgetEntryOwners();
// Whether the object whose native pointer is nativeThis belongs to one of
// the classes (or a class derived from one): the class its wrapper was bound
// with (objects without private storage carry their pointer in a holder),
// else JavaScriptCore's class of the object.
bool belongsToAny(JSContextRef ctx, JSObjectRef object, void* nativeThis, const std::vector<Class*>& classes);

// The native this an instance entry hands to its body: the object's native
// pointer when the object belongs to the entry's classes, else null.
inline void* checkedNativeThis(JSContextRef ctx, JSObjectRef object, void* nativeThis,
                               JSObjectCallAsFunctionCallback self, EntryOwners* owners)
{
    if (owners->generation != entryOwnersGeneration())
        lookUpEntryOwners(self, owners);
    if (nativeThis && owners->classes && !belongsToAny(ctx, object, nativeThis, *owners->classes))
        return nullptr;
    return nativeThis;
}

// Whether a "ctor" function may bind a new native object of cls to object:
// it carries no native object yet, and an object with private storage of
// its own is an instance of cls (another class's slot would take it).
bool canTakeNative(JSContextRef ctx, JSObjectRef object, Class* cls);

// Calls the instance's "_ctor" (prototype chain included) when present.
void callScriptCtor(Object* instance, const ValueList& args);
// Drops the creation reference of a new wrapper that its body left unbound
// (a bound wrapper's reference belongs to its finalizer).
void releaseIfUnbound(Object* instance);

} // namespace detail

template <bool (*Body)(State&), size_t MaxTextUnits = SIZE_MAX>
inline JSValueRef functionEntry(JSContextRef ctx, JSObjectRef thisObject, size_t argc, const JSValueRef argv[],
                                JSObjectCallAsFunctionCallback self, const char* name, const char* file, int line)
{
    void* nativeThis = thisObject ? jsglue::readNativePointer(thisObject) : nullptr;
    if (nativeThis == prototypeSentinel)
        return JSValueMakeUndefined(ctx);
    static detail::EntryOwners owners;
    nativeThis = detail::checkedNativeThis(ctx, thisObject, nativeThis, self, &owners);
    detail::ArgumentFrame frame;
    uint32_t textsOverLimit = 0;
    if constexpr (MaxTextUnits == SIZE_MAX)
        jsglue::toSeCallArguments(ctx, argc, argv, &frame.list());
    else
        textsOverLimit = jsglue::toSeCallArgumentsWithin(ctx, argc, argv, &frame.list(), MaxTextUnits);
    State state(nativeThis, frame.list());
    state.watchNativeThis(ctx, thisObject, self, &owners);
    state.markTextsOverLimit(textsOverLimit);
    state.setScriptArguments(argc, argv);
    if (!Body(state))
        invokeFailure(name, file, line);
    if (JSValueRef kept = state.scriptResult())
        return kept;
    return jsglue::toJsValue(ctx, state.result());
}

template <bool (*Body)(State&)>
inline JSValueRef getterEntry(JSContextRef ctx, JSObjectRef thisObject, JSObjectCallAsFunctionCallback self,
                              const char* name, const char* file, int line)
{
    void* nativeThis = thisObject ? jsglue::readNativePointer(thisObject) : nullptr;
    if (nativeThis == prototypeSentinel)
        return JSValueMakeUndefined(ctx);
    static detail::EntryOwners owners;
    nativeThis = detail::checkedNativeThis(ctx, thisObject, nativeThis, self, &owners);
    State state(nativeThis);
    if (!Body(state))
        invokeFailure(name, file, line);
    if (JSValueRef kept = state.scriptResult())
        return kept;
    return jsglue::toJsValue(ctx, state.result());
}

template <bool (*Body)(State&)>
inline JSValueRef setterEntry(JSContextRef ctx, JSObjectRef thisObject, size_t argc, const JSValueRef argv[],
                              JSObjectCallAsFunctionCallback self, const char* name, const char* file, int line)
{
    void* nativeThis = thisObject ? jsglue::readNativePointer(thisObject) : nullptr;
    if (nativeThis == prototypeSentinel)
        return JSValueMakeUndefined(ctx);
    static detail::EntryOwners owners;
    nativeThis = detail::checkedNativeThis(ctx, thisObject, nativeThis, self, &owners);
    detail::ArgumentFrame frame;
    jsglue::toSeCallArguments(ctx, argc > 0 ? 1 : 0, argv, &frame.list());
    if (frame.list().empty())
        frame.list().emplace_back();
    State state(nativeThis, frame.list());
    state.watchNativeThis(ctx, thisObject, self, &owners);
    if (!Body(state))
        invokeFailure(name, file, line);
    return JSValueMakeUndefined(ctx);
}

template <bool (*Body)(State&)>
inline JSObjectRef constructorEntry(JSContextRef ctx, Class* cls, size_t argc, const JSValueRef argv[],
                                    const char* name, const char* file, int line)
{
    detail::ArgumentFrame frame;
    jsglue::toSeCallArguments(ctx, argc, argv, &frame.list());
    // The creation reference is the one the finalizer drops; `keep` roots the
    // instance while the native object is built.
    Object* instance = Object::makeInstance(cls);
    Value keep(instance, true);
    JSObjectRef ret = instance->jsObject();
    bool ok;
    {
        State state(instance, frame.list());
        ok = Body(state);
        Object* made = state.result().asObject();
        if (ok && made)
            ret = made->jsObject();
    }
    if (ok)
        detail::callScriptCtor(instance, frame.list());
    else
        invokeFailure(name, file, line);
    detail::releaseIfUnbound(instance);
    return ret;
}

template <bool (*Body)(State&)>
inline JSValueRef ctorFunctionEntry(JSContextRef ctx, JSObjectRef thisObject, Class* cls, size_t argc,
                                    const JSValueRef argv[], const char* name, const char* file, int line)
{
    if (!thisObject || !detail::canTakeNative(ctx, thisObject, cls)) {
        bindingError(file, line, name, "Invalid Native Object");
        invokeFailure(name, file, line);
        return JSValueMakeUndefined(ctx);
    }
    detail::ArgumentFrame frame;
    jsglue::toSeCallArguments(ctx, argc, argv, &frame.list());
    Object* instance = Object::wrapJsObject(cls, thisObject);
    instance->setHolderFinalizer(cls->finalizer());
    bool ok;
    {
        State state(instance, frame.list());
        ok = Body(state);
    }
    if (ok)
        detail::callScriptCtor(instance, frame.list());
    else
        invokeFailure(name, file, line);
    detail::releaseIfUnbound(instance);
    return JSValueMakeUndefined(ctx);
}

template <bool (*Body)(State&)>
inline void finalizerEntry(JSObjectRef object, const char* name, const char* file, int line)
{
    ScriptEngine* engine = ScriptEngine::shared();
    engine->markCollectingGarbage(true);
    void* nativeThis = JSObjectGetPrivate(object);
    if (nativeThis && nativeThis != prototypeSentinel) {
        State state(nativeThis);
        Object* wrapper = state.scriptThis();
        if (wrapper)
            wrapper->_cleanup(nativeThis);
        if (!Body(state))
            invokeFailure(name, file, line);
        JSObjectSetPrivate(object, nullptr);
        if (wrapper)
            wrapper->releaseRef();
    }
    engine->markCollectingGarbage(false);
}

} // namespace se

// The JavaScriptCore callback made for a body.
#define SE_ENTRY(body) body##_seEntry

// Declarations of the callbacks, for headers that share them across files.
#define SE_DECLARE_FUNCTION(body)                                                                         \
    JSValueRef SE_ENTRY(body)(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
#define SE_DECLARE_CONSTRUCTOR(body) \
    JSObjectRef SE_ENTRY(body)(JSContextRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
#define SE_DECLARE_FINALIZER(body) void SE_ENTRY(body)(JSObjectRef)

// Instance or static function (also "ctor"-less namespace functions).
#define SE_FUNCTION(body)                                                                                      \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef*)                                            \
    {                                                                                                          \
        return ::se::functionEntry<body>(ctx, self, argc, argv, SE_ENTRY(body), #body, __FILE__, __LINE__);    \
    }

// A function whose text arguments may have at most maxTextUnits UTF-16
// units (each one UTF-8 byte or more): a longer text is not converted, its
// argument reads as undefined, and s.textOverLimit(i) tells the body, which
// refuses the call the way the native side refuses a text over its limit.
// Converting a text only to refuse it would stall the frame for nothing.
#define SE_FUNCTION_TEXT_LIMIT(body, maxTextUnits)                                                             \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef*)                                            \
    {                                                                                                          \
        return ::se::functionEntry<body, (maxTextUnits)>(ctx, self, argc, argv, SE_ENTRY(body), #body, __FILE__, \
                                                         __LINE__);                                            \
    }

// Get function of an accessor property (se::Class::addAccessor).
#define SE_GETTER(body)                                                                                        \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],     \
                              JSValueRef*)                                                                     \
    {                                                                                                          \
        return ::se::getterEntry<body>(ctx, self, SE_ENTRY(body), #body, __FILE__, __LINE__);                  \
    }

// Set function of an accessor property; the body finds the new value in
// s.arguments()[0].
#define SE_SETTER(body)                                                                                        \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef*)                                            \
    {                                                                                                          \
        return ::se::setterEntry<body>(ctx, self, argc, argv, SE_ENTRY(body), #body, __FILE__, __LINE__);      \
    }

// Constructor of a class; classVar is the se::Class* variable the register
// function fills. The body makes the native object, binds it with
// s.scriptThis()->bindNative(p) and, for classes that are not engine::Ref,
// records it with se::ScriptOwnedNativeMap::insert(p). The entry calls the
// script's "_ctor" afterwards (bodies never do).
#define SE_CONSTRUCTOR(body, classVar)                                                                         \
    JSObjectRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) \
    {                                                                                                          \
        return ::se::constructorEntry<body>(ctx, classVar, argc, argv, #body, __FILE__, __LINE__);             \
    }

// Script-side "ctor" function of a class that scripts subclass: binds a
// native object to a script-made this (a function entry, added as a method).
#define SE_CTOR_FUNCTION(body, classVar)                                                                       \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef*)                                            \
    {                                                                                                          \
        return ::se::ctorFunctionEntry<body>(ctx, self, classVar, argc, argv, #body, __FILE__, __LINE__);      \
    }

// Finalizer of a class (se::Class::setFinalizer). The body gets the native
// pointer in s.nativeThis(); the entry detaches and releases the wrapper.
#define SE_FINALIZER(body)                                                                                     \
    void SE_ENTRY(body)(JSObjectRef object) { ::se::finalizerEntry<body>(object, #body, __FILE__, __LINE__); }

// SE_FUNCTION and SE_CONSTRUCTOR for bindings whose "Failed to invoke" line
// names a fixed line number, one that tools reading the game's logs match
// on, rather than the macro's own.
#define SE_FUNCTION_AT(body, line)                                                                             \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef*)                                            \
    {                                                                                                          \
        return ::se::functionEntry<body>(ctx, self, argc, argv, SE_ENTRY(body), #body, __FILE__, line);        \
    }
#define SE_CONSTRUCTOR_AT(body, classVar, line)                                                                \
    JSObjectRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) \
    {                                                                                                          \
        return ::se::constructorEntry<body>(ctx, classVar, argc, argv, #body, __FILE__, line);                 \
    }

// Failure reports inside bodies (each prints and makes the body answer false).
#define SE_REPORT_ERROR(reason) ::se::bindingError(__FILE__, __LINE__, __func__, reason)
#define SE_CHECK_NATIVE(cobj)                                                                                  \
    do {                                                                                                       \
        if (!(cobj)) {                                                                                         \
            SE_REPORT_ERROR("Invalid Native Object");                                                          \
            return false;                                                                                      \
        }                                                                                                      \
    } while (0)
// Once a body's arguments are converted: cobj read again from the call's
// native this (the conversions may have run the script, which may have let
// the object go); "Invalid Native Object" when it went.
#define SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj)                                                               \
    do {                                                                                                       \
        (cobj) = static_cast<std::remove_reference_t<decltype(cobj)>>((s).nativeThis());                     \
        SE_CHECK_NATIVE(cobj);                                                                                 \
    } while (0)
#define SE_CHECK_ARGS(ok)                                                                                      \
    do {                                                                                                       \
        if (!(ok)) {                                                                                           \
            SE_REPORT_ERROR("Error processing arguments");                                                     \
            return false;                                                                                      \
        }                                                                                                      \
    } while (0)
#define SE_CHECK_NEW_VALUE(ok)                                                                                 \
    do {                                                                                                       \
        if (!(ok)) {                                                                                           \
            SE_REPORT_ERROR("Error processing new value");                                                     \
            return false;                                                                                      \
        }                                                                                                      \
    } while (0)
// Prints the wrong-number line; the body then answers false.
#define SE_REPORT_WRONG_ARGC(argc, expected)                                                                   \
    ::se::wrongArgumentCount(__FILE__, __LINE__, static_cast<int>(argc), static_cast<int>(expected))
#define SE_REPORT_WRONG_ARGC_ONLY(argc) ::se::wrongArgumentCount(__FILE__, __LINE__, static_cast<int>(argc))
