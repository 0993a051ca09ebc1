// se::Class: one script class backed by native code (constructor, instance
// functions, accessors, static functions, finalizer, optional parent
// prototype), published into a namespace object; and jsb_class_registry,
// which maps a native type's run-time type name to its class so native
// objects can be wrapped in the right class.
//
// Names of functions and accessors are kept as pointers: pass string
// literals. Classes are built and published during module registration,
// released at engine clean-up and deleted at its end. Main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace se {

class Object;
// What the binding layer records about the native type behind a class
// (defined in scripting/js-bindings/manual/jsb_conversions.h).
struct NativeBinding;

class Class {
public:
    // Constructs and sets up a class; nothing is visible to scripts before
    // publish(). parentPrototype and constructor may be null.
    static Class* make(const std::string& name, Object* parent, Object* parentPrototype,
                       JSObjectCallAsConstructorCallback constructor);

    bool addMethod(const char* name, JSObjectCallAsFunctionCallback callback);
    bool addAccessor(const char* name, JSObjectCallAsFunctionCallback getter,
                     JSObjectCallAsFunctionCallback setter);
    bool addStaticMethod(const char* name, JSObjectCallAsFunctionCallback callback);
    bool setFinalizer(JSObjectFinalizeCallback finalizer);
    // Creates the JavaScriptCore class, the constructor and the prototype and
    // installs the constructor on the parent object. Always true.
    bool publish();

    JSObjectRef newJsInstance();
    Object* prototypeObject() const { return _prototype; }
    const std::string& getName() const { return _name; }
    JSClassRef jsClass() const { return _jsClass; }
    // The finalizer in effect (defaultInstanceFinalizer when none was set).
    JSObjectFinalizeCallback finalizer() const;
    // The class of the parent prototype, or null.
    Class* parentClass() const;
    // Whether this class is cls or derives from it.
    bool isSubclassOf(const Class* cls) const;
    // The binding layer's record of the native type (null when none was set).
    void setNativeBinding(const NativeBinding* binding) { _nativeBinding = binding; }
    const NativeBinding* nativeBinding() const { return _nativeBinding; }

    // Drops the references on parent, prototype and parent prototype and
    // releases the JavaScriptCore class.
    void release();

    static void useContext(JSGlobalContextRef context);
    // Releases every class and registers a post-cleanup hook deleting them.
    static void cleanup();
    // Every class constructed and not yet deleted.
    static const std::vector<Class*>& allClasses();

    ~Class();

private:
    struct Accessor {
        const char* name;
        JSObjectCallAsFunctionCallback getter;
        JSObjectCallAsFunctionCallback setter;
    };

    Class();
    bool setUp(const std::string& name, Object* parent, Object* parentPrototype,
               JSObjectCallAsConstructorCallback constructor);

    std::string _name;
    Object* _parent = nullptr;
    Object* _prototype = nullptr;
    Object* _parentPrototype = nullptr;
    JSObjectCallAsConstructorCallback _constructor = nullptr;
    JSClassRef _jsClass = nullptr;
    JSClassDefinition _definition;
    std::vector<JSStaticFunction> _functions;
    std::vector<JSStaticFunction> _staticFunctions;
    std::vector<Accessor> _accessors;
    JSObjectFinalizeCallback _finalizer = nullptr;
    const NativeBinding* _nativeBinding = nullptr;
};

} // namespace se

// Finalizer of classes that set none: detaches and releases the wrapper,
// never deletes the native object.
void defaultInstanceFinalizer(JSObjectRef object);

// Native type name (typeid(T).name(), e.g. "N6engine9FileUtilsE") to class.
// Exists between the registry's init (pre-init hook) and destroy.
extern std::unordered_map<std::string, se::Class*>* jsb_class_registry;
bool jsb_class_registry_init();
// Deletes the registry and its entries, not the classes.
void jsb_class_registry_destroy();
// Inserts unless the name is present (the first entry stays). False when the
// registry does not exist.
bool jsb_class_registry_insert(const std::string& typeName, se::Class* cls);
// The class registered under the name, or null.
se::Class* jsb_class_registry_lookup(const std::string& typeName);
