// se::Object: the native handle on one JavaScriptCore object (plain object,
// array, ArrayBuffer, typed array, function, class prototype or constructor,
// or an instance of a bound class carrying a native pointer).
//
// Ownership: every make*/wrap/create call returns a wrapper with one reference
// owned by the caller and not rooted; findByNative returns one more reference.
// A root (takeRoot/unroot) protects the script object from collection and is
// independent of references. Wrappers remember the engine's VM id and leave
// objects of an older context alone. Main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scripting/script-engine/RefCounter.h"
#include "scripting/script-engine/Value.h"

namespace se {

class Class;
namespace jsglue {
class CallArguments;
}

class Object final : public RefCounter {
public:
    enum class TypedArrayType : uint8_t {
        NONE = 0,
        INT8_ARRAY = 1,
        INT16_ARRAY = 2,
        INT32_ARRAY = 3,
        UINT8_ARRAY = 4,
        UINT8_CLAMPED_ARRAY = 5,
        UINT16_ARRAY = 6,
        UINT32_ARRAY = 7,
        FLOAT32_ARRAY = 8,
        FLOAT64_ARRAY = 9,
    };

    // Cached kind of the script object; a typed-array kind is 4 plus
    // JavaScriptCore's typed-array type number.
    enum Kind : uint8_t {
        KindUnknown = 0,
        KindPlain = 1,
        KindArray = 2,
        KindArrayBuffer = 3,
        KindInt8Array = 4,
        KindFloat64Array = 12,
    };

    // --- creation and lookup -------------------------------------------------
    // Every object made here is protected from its creation until the
    // deferred-release pool next clears, an explicit collection or the
    // engine's clean-up (a creation root): between the engine's making of
    // the object and the caller's root, its only reference is inside the
    // wrapper on the C++ heap, which the collector's stack scan cannot see,
    // and a collection there would free it. Callers still root what they
    // keep longer.
    static Object* makePlainObject();
    // An array of the given length (holes); null when the engine refuses.
    static Object* makeArrayObject(uint32_t length = 0);
    // The largest buffer, in bytes, that the engine takes for an ArrayBuffer
    // or typed array (JavaScriptCore on 64 bits: 4 GiB). Handing it a larger
    // block ends the process inside the engine, so the makers below refuse
    // one (a log line, null) before the engine sees it.
    static constexpr size_t kMaxArrayBufferBytes = size_t(1) << 32;
    // A copy of the bytes (zero-filled when bytes is null); null on failure.
    static Object* makeArrayBufferObject(const void* bytes, size_t byteLength);
    static Object* createTypedArray(TypedArrayType type, const void* bytes, size_t byteLength);
    // Takes over `block` (from malloc, byteLength bytes) without copying it:
    // the array's buffer is the block itself, freed when the collector frees
    // the buffer, or at once when no array can be made (null then; a block
    // larger than kMaxArrayBufferBytes is refused with a log line). Native
    // code keeps no pointer into it, so a script's transfer() may move it.
    static Object* createTypedArrayWithBlock(TypedArrayType type, void* block, size_t byteLength);
    // Null when the text does not parse or is not convertible to an object.
    static Object* makeFromJson(const std::string& json);
    static Object* makeFromJson(const char* json, size_t length);
    // The same from a script string.
    static Object* makeFromJson(JSStringRef json);
    static Object* wrapJsObject(Class* cls, JSObjectRef object);
    // A new script object of the class, with empty private data.
    static Object* makeInstance(Class* cls);
    // The wrapper registered for the native pointer, with one more reference.
    static Object* findByNative(void* nativePointer);
    // A script function calling the callback, made like the objects above.
    static Object* makeFunction(JSObjectCallAsFunctionCallback callback);
    // Gives back every creation root (see above).
    static void dropCreationRoots();

    // --- properties, elements, calls ----------------------------------------
    // True when the property exists (Undefined in *out otherwise); false when
    // reading threw (reported, *out unchanged).
    bool readProperty(const char* name, Value* out);
    bool writeProperty(const char* name, const Value& value);
    // A value already in the script's form (a text made straight from
    // native bytes, say).
    bool writeProperty(const char* name, JSValueRef value);
    // Whether the object or its prototype chain has the property; runs no
    // getter.
    bool hasProperty(const char* name);
    bool defineAccessor(const char* name, JSObjectCallAsFunctionCallback getter,
                        JSObjectCallAsFunctionCallback setter);
    bool addFunction(const char* name, JSObjectCallAsFunctionCallback callback);
    // Calls the object with thisObject (the global object when null). A result
    // other than undefined goes to *result; false when the call threw.
    bool invoke(const ValueList& args, Object* thisObject, Value* result = nullptr);
    bool arrayLength(uint32_t* length);
    bool readElement(uint32_t index, Value* out);
    bool writeElement(uint32_t index, const Value& value);
    // Appends the enumerable own and inherited property names to *keys.
    bool listKeys(std::vector<std::string>* keys);
    bool isCallable() const;
    std::string describe();

    // --- kinds and buffers ----------------------------------------------------
    bool isArrayObject();
    bool isArrayBufferObject();
    bool isTypedArrayObject();
    // Pointer to the first element (byte offset applied) and byte length.
    bool typedArrayBytes(uint8_t** data, size_t* byteLength);
    bool arrayBufferBytes(uint8_t** data, size_t* byteLength);
    // An ArrayBuffer or a view of one: a typed array or a DataView (which
    // JavaScriptCore gives no typed-array type).
    bool isBufferSource();
    // The bytes a buffer source holds (a view's byte offset applied, its
    // byte length), and true; none (true, length 0) when its buffer was
    // detached, as browsers read one. False when it is no buffer source, or
    // when reading threw (reported). As every read of a buffer's bytes here,
    // it pins the buffer for the rest of its life: the engine's transfer()
    // then copies the bytes instead of moving them (and leaves the buffer
    // attached), and throws for a resizable buffer.
    bool bufferSourceBytes(uint8_t** data, size_t* byteLength);
    uint8_t kind() const { return _kind; }

    // --- native binding ------------------------------------------------------
    // Stores the pointer on the script object (private slot, else a hidden
    // "__PrivateData" holder carrying the holder finalizer) and maps pointer to
    // this wrapper; an existing map entry for the pointer stays.
    void bindNative(void* nativePointer);
    // Removes the native pointer from the script object; with eraseMapEntry
    // the pointer's native-pointer-map entry goes too.
    void unbindNative(bool eraseMapEntry);
    void* nativePointer();
    void setHolderFinalizer(JSObjectFinalizeCallback finalizer) { _holderFinalizer = finalizer; }
    JSObjectRef jsObject() const { return _jsObject; }
    Class* ownerClass() const { return _ownerClass; }
    // Whether the script object is an instance of cls or of a class derived
    // from it (owner class chain first, then JavaScriptCore's class test).
    bool isInstanceOf(const Class* cls) const;

    // --- rooting and life ----------------------------------------------------
    void takeRoot();
    void unroot();
    bool isRooted() const { return _rootCount > 0; }
    uint32_t rootCount() const { return _rootCount; }
    uint32_t vmId() const { return _vmId; }
    bool isCleaned() const { return _cleaned; }
    // Detaches the wrapper once: forgets the native pointer's map entry and
    // lifts the protection (not during clean-up or collection).
    void _cleanup(void* nativePointer = nullptr);
    // Asks the script ("jsb.registerNativeRef") to keep child alive as long
    // as this object; false when the script offers no such function.
    bool linkChild(Object* child);
    bool unlinkChild(Object* child);
    // Keeps child reachable from this object under a slot name that scripts
    // cannot see, so it lives exactly as long as this object does; a later
    // child in the same slot replaces it, a null child empties the slot.
    // Unlike linkChild it needs nothing from the scripts.
    bool holdChild(const char* slot, Object* child);
    // The same for any script value (null empties the slot), and the value
    // the slot holds (null when empty).
    bool holdValue(const char* slot, JSValueRef value);
    JSValueRef heldValue(const char* slot);

    // Native code that keeps this object without a root must ask isAlive()
    // before touching it: the collector may have found the object
    // unreachable, and from then until its finalizer runs any access reaches
    // a dead object. watchLiveness() starts the watch (a weak handle of the
    // engine); isAlive() is then false once the object is found unreachable,
    // and always after the wrapper was detached or its context ended. An
    // object that is not watched counts as alive unless detached.
    void watchLiveness();
    bool isAlive() const;

    static void useContext(JSGlobalContextRef context);
    // Called by the engine's clean-up before its context goes: weak handles
    // must not outlive the heap that holds them.
    static void releaseLivenessWatches();
    static JSGlobalContextRef context() { return _context; }
    // Called by the engine's clean-up: registers the post-cleanup hook that
    // drops every wrapper still mapped and empties both native maps.
    static void cleanup();

private:
    friend class Class;
    friend class jsglue::CallArguments;
    Object(Class* cls, JSObjectRef object, uint8_t kind);
    // The wrapper of an object the engine has just made, with its creation root.
    static Object* adoptMade(Class* cls, JSObjectRef object, uint8_t kind);
    // A root counted like any other but not protected: only for argument
    // values of the running callback, whose call frame already keeps the
    // object alive and which are let go before the callback returns. A real
    // root taken meanwhile (a copy of the value kept by the binding) protects.
    void takeCallRoot() { ++_rootCount; }
    ~Object() override;
    bool callScriptFunctionOnJsb(const char* name, Object* child);

    Class* _ownerClass = nullptr;
    JSObjectRef _jsObject = nullptr;
    void* _nativePointer = nullptr;
    JSObjectFinalizeCallback _holderFinalizer = nullptr;
    uint32_t _rootCount = 0;
    uint32_t _vmId = 0;
    bool _cleaned = false;
    uint8_t _kind = KindUnknown;
    // Whether the script object is protected now: roots taken for call
    // arguments count without protecting, so the count alone does not tell.
    bool _protected = false;
    // Opaque weak handle of the engine (JSWeakRef) while liveness is watched.
    const void* _weak = nullptr;

    static JSGlobalContextRef _context;
};

// Scope guard owning one reference (taken over from the caller) and one root.
class ObjectHolder {
public:
    ObjectHolder() = default;
    explicit ObjectHolder(Object* object) : _object(object)
    {
        if (_object)
            _object->takeRoot();
    }
    ~ObjectHolder()
    {
        if (_object) {
            _object->unroot();
            _object->releaseRef();
        }
    }
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;

    Object* get() const { return _object; }
    Object* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    Object* _object = nullptr;
};

} // namespace se
