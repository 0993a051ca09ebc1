// se::Class publication over JavaScriptCore classes with automatic
// prototypes, the default instance finalizer and the class registry.
#include "scripting/script-engine/Class.h"

#include <cstring>
#include <new>

#include "scripting/script-engine/Binding.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/State.h"

// Maps type names to classes; it is null until jsb_class_registry_init, and the functions below
// refuse to insert or look up while it is null.
std::unordered_map<std::string, se::Class*>* jsb_class_registry = nullptr;

namespace se {

namespace {

// Set by useContext; publish and newJsInstance build objects in it, so it must be set before
// either runs.
JSGlobalContextRef gContext = nullptr;

std::vector<Class*>& classList()
{
    static std::vector<Class*> list;
    return list;
}

void report(JSValueRef exception)
{
    if (exception)
        ScriptEngine::shared()->reportException(exception);
}

} // namespace

// Every constructed Class registers itself in classList; it is deleted only by the hook that
// cleanup installs.
Class::Class() : _definition(kJSClassDefinitionEmpty) { classList().push_back(this); }

Class::~Class() = default;

Class* Class::make(const std::string& name, Object* parent, Object* parentPrototype,
                   JSObjectCallAsConstructorCallback constructor)
{
    auto* cls = new Class();
    cls->setUp(name, parent, parentPrototype, constructor);
    return cls;
}

// Holds a reference on parent and parentPrototype, which release drops.
bool Class::setUp(const std::string& name, Object* parent, Object* parentPrototype,
                  JSObjectCallAsConstructorCallback constructor)
{
    _name = name;
    _parent = parent;
    if (_parent)
        _parent->addRef();
    _parentPrototype = parentPrototype;
    if (_parentPrototype)
        _parentPrototype->addRef();
    _constructor = constructor;
    return true;
}

// Only methods added before publish reach the JavaScriptCore function table and the entry-owner
// records.
bool Class::addMethod(const char* name, JSObjectCallAsFunctionCallback callback)
{
    _functions.push_back({name, callback, kJSPropertyAttributeNone});
    return true;
}

bool Class::addAccessor(const char* name, JSObjectCallAsFunctionCallback getter, JSObjectCallAsFunctionCallback setter)
{
    _accessors.push_back({name, getter, setter});
    return true;
}

bool Class::addStaticMethod(const char* name, JSObjectCallAsFunctionCallback callback)
{
    _staticFunctions.push_back({name, callback, kJSPropertyAttributeNone});
    return true;
}

bool Class::setFinalizer(JSObjectFinalizeCallback finalizer)
{
    _finalizer = finalizer;
    return true;
}

JSObjectFinalizeCallback Class::finalizer() const { return _finalizer ? _finalizer : defaultInstanceFinalizer; }

// The chain runs through each parent prototype's owner class; isSubclassOf counts the class itself
// as a match.
Class* Class::parentClass() const { return _parentPrototype ? _parentPrototype->ownerClass() : nullptr; }

bool Class::isSubclassOf(const Class* cls) const
{
    for (const Class* c = this; c; c = c->parentClass()) {
        if (c == cls)
            return true;
    }
    return false;
}

bool Class::publish()
{
    _definition = kJSClassDefinitionEmpty;
    _definition.version = 0;
    _definition.attributes = kJSClassAttributeNone; // automatic prototype from the function table
    _definition.className = _name.c_str();
    if (Class* parent = parentClass())
        _definition.parentClass = parent->jsClass();
    // Owners are recorded before the terminating entry is appended, so the null callback is never
    // recorded.
    for (const JSStaticFunction& fn : _functions)
        detail::recordEntryOwner(fn.callAsFunction, this);
    // The null entry ends the function table, and _definition points into _functions' storage.
    _functions.push_back({nullptr, nullptr, 0});
    _definition.staticFunctions = _functions.data();
    _definition.finalize = finalizer();
    _jsClass = JSClassCreate(&_definition);

    JSObjectRef ctor = JSObjectMakeConstructor(gContext, _jsClass, _constructor);
    ObjectHolder ctorHolder(Object::wrapJsObject(nullptr, ctor));

    Object* global = ScriptEngine::shared()->globalObject();
    Value functionCtor;
    // The constructor's own "constructor" property becomes the global Function, when the global
    // object has one.
    if (global && global->readProperty("Function", &functionCtor))
        ctorHolder->writeProperty("constructor", functionCtor);

    // Static functions become properties of the constructor object, not of the prototype; a failed
    // set is reported and the loop continues.
    for (const JSStaticFunction& fn : _staticFunctions) {
        JSStringRef name = jsglue::utf8ToJsString(fn.name, strlen(fn.name));
        JSObjectRef function = JSObjectMakeFunctionWithCallback(gContext, name, fn.callAsFunction);
        JSValueRef exception = nullptr;
        JSObjectSetProperty(gContext, ctor, name, function, kJSPropertyAttributeNone, &exception);
        JSStringRelease(name);
        report(exception);
    }

    Value prototypeValue;
    if (ctorHolder->readProperty("prototype", &prototypeValue) && prototypeValue.isObject()) {
        JSObjectRef prototype = prototypeValue.asObject()->jsObject();
        // The sentinel marks the prototype, so entries and finalizers skip it, and
        // recordEntryOwnerOnPrototype can recognise it.
        JSObjectSetPrivate(prototype, prototypeSentinel);
        _prototype = Object::wrapJsObject(this, prototype);
        // Keeps the prototype alive until release unroots it.
        _prototype->takeRoot();
        _prototype->writeProperty("constructor", Value(ctorHolder.get(), false));
        for (const Accessor& accessor : _accessors)
            _prototype->defineAccessor(accessor.name, accessor.getter, accessor.setter);
    }

    // Exposes the constructor on the parent under the class name.
    if (_parent)
        _parent->writeProperty(_name.c_str(), Value(ctorHolder.get(), false));
    return true;
}

// A new instance starts with no native pointer.
JSObjectRef Class::newJsInstance() { return JSObjectMake(gContext, _jsClass, nullptr); }

void Class::release()
{
    if (_parent) {
        _parent->releaseRef();
        _parent = nullptr;
    }
    if (_prototype) {
        _prototype->unroot();
        _prototype->releaseRef();
        _prototype = nullptr;
    }
    if (_parentPrototype) {
        _parentPrototype->releaseRef();
        _parentPrototype = nullptr;
    }
    if (_jsClass) {
        JSClassRelease(_jsClass);
        _jsClass = nullptr;
    }
}

void Class::useContext(JSGlobalContextRef context) { gContext = context; }

const std::vector<Class*>& Class::allClasses() { return classList(); }

// Forgetting owners first bumps the generation, so no entry keeps pointers to the classes. The
// classes are released now and deleted only after the engine's own clean-up; the swap empties
// classList before any delete runs.
void Class::cleanup()
{
    detail::forgetEntryOwners();
    for (Class* cls : classList())
        cls->release();
    ScriptEngine::shared()->addPostCleanupHook([] {
        std::vector<Class*> classes;
        classes.swap(classList());
        for (Class* cls : classes)
            delete cls;
    });
}

} // namespace se

// Skips objects with no native pointer and class prototypes. It restores the previous collecting
// flag instead of clearing it, so a call made while a collection is already marked leaves that
// mark in place.
void defaultInstanceFinalizer(JSObjectRef object)
{
    void* nativePointer = JSObjectGetPrivate(object);
    if (!nativePointer || nativePointer == se::prototypeSentinel)
        return;
    // Inside collection nothing may be unprotected: hold the flag while the
    // wrapper is detached and released.
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    bool wasCollecting = engine->isCollectingGarbage();
    engine->markCollectingGarbage(true);
    {
        se::State state(nativePointer);
        se::Object* wrapper = state.scriptThis();
        if (wrapper)
            wrapper->_cleanup(nativePointer);
        // The private pointer is cleared before the wrapper's reference is dropped.
        JSObjectSetPrivate(object, nullptr);
        if (wrapper)
            wrapper->releaseRef();
    }
    engine->markCollectingGarbage(wasCollecting);
}

bool jsb_class_registry_init()
{
    if (!jsb_class_registry) {
        // Allocation failure returns false; a second call keeps the existing map.
        jsb_class_registry = new (std::nothrow) std::unordered_map<std::string, se::Class*>();
        if (!jsb_class_registry)
            return false;
        jsb_class_registry->max_load_factor(1.0f);
    }
    return true;
}

void jsb_class_registry_destroy()
{
    delete jsb_class_registry;
    jsb_class_registry = nullptr;
}

bool jsb_class_registry_insert(const std::string& typeName, se::Class* cls)
{
    if (!jsb_class_registry)
        return false;
    // For a name already present, emplace keeps the first class, yet the call still returns true.
    jsb_class_registry->emplace(typeName, cls);
    return true;
}

se::Class* jsb_class_registry_lookup(const std::string& typeName)
{
    if (!jsb_class_registry)
        return nullptr;
    auto it = jsb_class_registry->find(typeName);
    return it == jsb_class_registry->end() ? nullptr : it->second;
}
