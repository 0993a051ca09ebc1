// se::Object over the JavaScriptCore C API: creation, properties, calls,
// typed arrays and buffers, native binding, counted protection and the
// detaching of wrappers, with the VM-id guard for objects of an old context.
#include "scripting/script-engine/Object.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "scripting/script-engine/Binding.h"
#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/Utf.h"

// Exported by JavaScriptCore but in no header. A weak handle answers null
// once a collection has found its object unreachable, which happens before
// the object's finalizer runs; private properties are strong references
// that scripts cannot see, kept by instances of API classes.
extern "C" {
typedef const struct OpaqueJSWeak* JSWeakRef;
JSWeakRef JSWeakCreate(JSContextGroupRef group, JSObjectRef object);
void JSWeakRelease(JSContextGroupRef group, JSWeakRef weak);
JSObjectRef JSWeakGetObject(JSWeakRef weak);
bool JSObjectSetPrivateProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value);
JSValueRef JSObjectGetPrivateProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName);
bool JSObjectDeletePrivateProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName);
}

namespace se {

// Shared by every wrapper and used by every call below. It is set by useContext and nulled by the
// post-cleanup hook in cleanup().
JSGlobalContextRef Object::_context = nullptr;

namespace {
// Wrappers holding a weak handle, released together before the context goes.
std::unordered_set<Object*> gWatched;
// Objects protected from their creation (see Object.h), and whether their
// release is already due when the pool clears.
std::vector<JSObjectRef> gCreationRoots;
// One drop is scheduled per pool cycle: adoptMade schedules dropCreationRoots only while this is
// false, and dropCreationRoots resets it.
bool gCreationRootsDropDue = false;
} // namespace

namespace {

// Accepts null, so callers can pass their exception slot whether or not anything was thrown.
void report(JSValueRef exception)
{
    if (exception)
        ScriptEngine::shared()->reportException(exception);
}

// A JavaScriptCore string for a property name, released at scope end.
class PropertyName {
public:
    // The name must be NUL-terminated. The string is created once per use and released when this
    // goes out of scope.
    explicit PropertyName(const char* name) : _string(jsglue::utf8ToJsString(name, strlen(name))) {}
    ~PropertyName() { JSStringRelease(_string); }
    PropertyName(const PropertyName&) = delete;
    PropertyName& operator=(const PropertyName&) = delete;
    operator JSStringRef() const { return _string; }

private:
    JSStringRef _string;
};

JSTypedArrayType toJscType(Object::TypedArrayType type)
{
    // Types not listed here (NONE and UINT8_CLAMPED_ARRAY among them) map to None, which
    // createTypedArrayWithBlock treats as a refusal.
    switch (type) {
    case Object::TypedArrayType::INT8_ARRAY:
        return kJSTypedArrayTypeInt8Array;
    case Object::TypedArrayType::INT16_ARRAY:
        return kJSTypedArrayTypeInt16Array;
    case Object::TypedArrayType::INT32_ARRAY:
        return kJSTypedArrayTypeInt32Array;
    case Object::TypedArrayType::UINT8_ARRAY:
        return kJSTypedArrayTypeUint8Array;
    case Object::TypedArrayType::UINT16_ARRAY:
        return kJSTypedArrayTypeUint16Array;
    case Object::TypedArrayType::UINT32_ARRAY:
        return kJSTypedArrayTypeUint32Array;
    case Object::TypedArrayType::FLOAT32_ARRAY:
        return kJSTypedArrayTypeFloat32Array;
    case Object::TypedArrayType::FLOAT64_ARRAY:
        return kJSTypedArrayTypeFloat64Array;
    default:
        return kJSTypedArrayTypeNone;
    }
}

// The engine's view of the object as a typed array or buffer; None (reported)
// when asking raised an exception.
JSTypedArrayType typedArrayTypeOf(JSContextRef context, JSObjectRef object)
{
    JSValueRef exception = nullptr;
    JSTypedArrayType type = JSValueGetTypedArrayType(context, object, &exception);
    if (exception) {
        report(exception);
        return kJSTypedArrayTypeNone;
    }
    return type;
}

// Removes the pointer's map entry when it is this wrapper's: another wrapper
// mapped to the pointer keeps its entry.
void eraseMapEntryOf(Object* wrapper, void* nativePointer)
{
    // Wrappers can outlive tearDown, so a missing map means there is nothing to erase.
    if (!NativePtrToSeObjectMap::exists())
        return;
    auto entry = NativePtrToSeObjectMap::lookup(nativePointer);
    // Example: pointer P is bound to wrapper A, then to wrapper B. The map keeps A, because insert
    // keeps existing entries, so erasing for B leaves A's entry in place.
    if (entry != NativePtrToSeObjectMap::noEntry() && entry->second == wrapper)
        NativePtrToSeObjectMap::remove(entry);
}

// The deallocator for blocks from copyBytes' malloc. The engine passes a context as the second
// argument, and it is unused here.
void freeBytes(void* bytes, void*) { free(bytes); }

// Whether the engine can take a buffer of the length; logs when not.
bool bufferFits(size_t byteLength)
{
    if (byteLength <= Object::kMaxArrayBufferBytes)
        return true;
    fprintf(stderr, "se::Object: %zu bytes do not fit in a script array (at most %zu)\n", byteLength,
            Object::kMaxArrayBufferBytes);
    fflush(stderr);
    return false;
}

// A heap copy of the bytes (zeros when null), never a null block: the
// no-copy calls throw for a null pointer even at length 0.
void* copyBytes(const void* bytes, size_t byteLength)
{
    // At least one byte is allocated, so a zero length still gives a real block. Example: length 0
    // allocates one zeroed byte while the buffer reports length 0.
    void* block = malloc(byteLength > 0 ? byteLength : 1);
    if (!block)
        return nullptr;
    if (bytes && byteLength > 0)
        memcpy(block, bytes, byteLength);
    else
        memset(block, 0, byteLength > 0 ? byteLength : 1);
    return block;
}

} // namespace

Object::Object(Class* cls, JSObjectRef object, uint8_t kind)
    : _ownerClass(cls), _jsObject(object), _vmId(ScriptEngine::shared()->vmId()), _kind(kind)
{
}

Object::~Object()
{
    // With nullptr, _cleanup falls back to the cached native pointer to find this wrapper's map
    // entry.
    _cleanup(nullptr);
    if (_weak) {
        gWatched.erase(this);
        // Only a handle of the current generation is released. releaseLivenessWatches has already
        // released and nulled the handles of watched wrappers.
        if (_context && _vmId == ScriptEngine::shared()->vmId())
            JSWeakRelease(JSContextGetGroup(_context), static_cast<JSWeakRef>(_weak));
        _weak = nullptr;
    }
}

void Object::watchLiveness()
{
    // Watching is idempotent. A cleaned wrapper, or one of an old generation, gets no weak handle.
    if (_weak || _cleaned || !_context || _vmId != ScriptEngine::shared()->vmId())
        return;
    _weak = JSWeakCreate(JSContextGetGroup(_context), _jsObject);
    if (_weak)
        gWatched.insert(this);
}

bool Object::isAlive() const
{
    ScriptEngine* engine = ScriptEngine::shared();
    // While the context goes, nothing may reach its objects any more.
    if (_cleaned || !_context || !engine->isValid() || engine->isInCleanup() || _vmId != engine->vmId())
        return false;
    // A protected object cannot be collected, so its weak handle is not consulted. An unwatched
    // wrapper counts as alive for as long as its context is valid.
    if (_protected || !_weak)
        return true;
    return JSWeakGetObject(static_cast<JSWeakRef>(_weak)) != nullptr;
}

void Object::releaseLivenessWatches()
{
    // Each handle is released and nulled so that the destructor does not release it again. This
    // must run while _context is still set; the set is cleared either way.
    if (_context) {
        JSContextGroupRef group = JSContextGetGroup(_context);
        for (Object* watched : gWatched) {
            JSWeakRelease(group, static_cast<JSWeakRef>(watched->_weak));
            watched->_weak = nullptr;
        }
    }
    gWatched.clear();
}

void Object::useContext(JSGlobalContextRef context) { _context = context; }

Object* Object::adoptMade(Class* cls, JSObjectRef object, uint8_t kind)
{
    // A null creation result (for example, a failed newJsInstance) gives null, with nothing
    // protected.
    if (!object)
        return nullptr;
    // Protected while `object` is still in this frame, where the stack scan
    // finds it.
    JSValueProtect(_context, object);
    // All objects made before the pool clears share one scheduled drop.
    gCreationRoots.push_back(object);
    if (!gCreationRootsDropDue) {
        gCreationRootsDropDue = true;
        CleanupTask::runWhenPoolClears([] { dropCreationRoots(); });
    }
    return new Object(cls, object, kind);
}

void Object::dropCreationRoots()
{
    // The flag is reset and the list swapped out first, so an adoptMade after this point starts a
    // new list and schedules a new drop.
    gCreationRootsDropDue = false;
    std::vector<JSObjectRef> roots;
    roots.swap(gCreationRoots);
    if (!_context)
        return; // the context they belonged to is gone
    for (JSObjectRef object : roots)
        JSValueUnprotect(_context, object);
}

Object* Object::makePlainObject() { return adoptMade(nullptr, JSObjectMake(_context, nullptr, nullptr), KindPlain); }

Object* Object::makeFunction(JSObjectCallAsFunctionCallback callback)
{
    return adoptMade(nullptr, JSObjectMakeFunctionWithCallback(_context, nullptr, callback), KindUnknown);
}

Object* Object::makeArrayObject(uint32_t length)
{
    JSValueRef exception = nullptr;
    // The array is made empty and then given its length, so it holds holes, not elements. Example:
    // makeArrayObject(3) gives an array of length 3 with no elements. A failed length write is
    // reported, and the array is still returned.
    JSObjectRef array = JSObjectMakeArray(_context, 0, nullptr, &exception);
    if (!array) {
        report(exception);
        return nullptr;
    }
    if (length > 0) {
        PropertyName lengthName("length");
        JSObjectSetProperty(_context, array, lengthName, JSValueMakeNumber(_context, length), kJSPropertyAttributeNone,
                            &exception);
        report(exception);
    }
    return adoptMade(nullptr, array, KindArray);
}

Object* Object::makeArrayBufferObject(const void* bytes, size_t byteLength)
{
    // The length is checked before copying, so an oversized length never allocates.
    if (!bufferFits(byteLength))
        return nullptr;
    void* block = copyBytes(bytes, byteLength);
    if (!block)
        return nullptr;
    JSValueRef exception = nullptr;
    // From this call on, the engine owns the block and frees it through freeBytes when the buffer
    // is collected.
    JSObjectRef buffer =
        JSObjectMakeArrayBufferWithBytesNoCopy(_context, block, byteLength, freeBytes, nullptr, &exception);
    if (!buffer) {
        // The engine took the block over with the call: its buffer freed it
        // (through freeBytes) when it was dropped. Freeing it here again
        // would free it twice.
        report(exception);
        return nullptr;
    }
    // Pin the buffer so a script-side transfer() copies instead of taking the
    // memory native code may hold a pointer into.
    JSObjectGetArrayBufferBytesPtr(_context, buffer, nullptr);
    return adoptMade(nullptr, buffer, KindArrayBuffer);
}

Object* Object::createTypedArray(TypedArrayType type, const void* bytes, size_t byteLength)
{
    if (!bufferFits(byteLength))
        return nullptr;
    void* block = copyBytes(bytes, byteLength);
    if (!block)
        return nullptr;
    // createTypedArrayWithBlock owns the block on every path and frees it itself when it refuses,
    // so nothing is freed here.
    Object* array = createTypedArrayWithBlock(type, block, byteLength);
    if (array)
        JSObjectGetTypedArrayBytesPtr(_context, array->_jsObject, nullptr); // pins, as above
    return array;
}

Object* Object::createTypedArrayWithBlock(TypedArrayType type, void* block, size_t byteLength)
{
    JSTypedArrayType jscType = kJSTypedArrayTypeNone;
    if (type == TypedArrayType::NONE) {
        fprintf(stderr, "Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n");
        fflush(stderr);
    } else if (type == TypedArrayType::UINT8_CLAMPED_ARRAY) {
        fprintf(stderr, "Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!\n");
        fflush(stderr);
    } else {
        jscType = toJscType(type);
    }
    // The block is freed on every refusal, including an unsupported type, so a caller never frees
    // a block after passing it in.
    if (jscType == kJSTypedArrayTypeNone || !block || !bufferFits(byteLength)) {
        free(block);
        return nullptr;
    }
    JSValueRef exception = nullptr;
    JSObjectRef array =
        JSObjectMakeTypedArrayWithBytesNoCopy(_context, jscType, block, byteLength, freeBytes, nullptr, &exception);
    if (!array) {
        // As in makeArrayBufferObject: the block is the engine's now, and
        // was freed with its buffer.
        report(exception);
        return nullptr;
    }
    // The kind is an offset from KindInt8Array that follows JSTypedArrayType order. Example:
    // Float32Array (7) gives KindInt8Array + 7. isTypedArrayObject relies on the same order.
    return adoptMade(nullptr, array, static_cast<uint8_t>(KindInt8Array + jscType));
}

Object* Object::makeFromJson(const std::string& json) { return makeFromJson(json.data(), json.size()); }

Object* Object::makeFromJson(const char* json, size_t length)
{
    // utf8ToJsString returns a string the caller releases, so it is released once parsing is done.
    JSStringRef text = jsglue::utf8ToJsString(json, length);
    Object* made = makeFromJson(text);
    JSStringRelease(text);
    return made;
}

Object* Object::makeFromJson(JSStringRef json)
{
    // Invalid JSON gives null with no exception, so nothing is reported. JSON "null" makes
    // JSValueToObject throw, which is reported, and null is returned.
    JSValueRef value = JSValueMakeFromJSONString(_context, json);
    if (!value)
        return nullptr;
    JSValueRef exception = nullptr;
    JSObjectRef object = JSValueToObject(_context, value, &exception);
    if (!object) {
        report(exception);
        return nullptr;
    }
    return adoptMade(nullptr, object, KindPlain);
}

// Unlike the make* functions, this adds no protection and no creation root.
Object* Object::wrapJsObject(Class* cls, JSObjectRef object) { return new Object(cls, object, KindUnknown); }

Object* Object::makeInstance(Class* cls) { return adoptMade(cls, cls->newJsInstance(), KindUnknown); }

// The reference is taken on the caller's behalf, so each non-null answer must be released by the
// caller.
Object* Object::findByNative(void* nativePointer)
{
    if (!NativePtrToSeObjectMap::exists())
        return nullptr;
    auto entry = NativePtrToSeObjectMap::lookup(nativePointer);
    if (entry == NativePtrToSeObjectMap::noEntry())
        return nullptr;
    entry->second->addRef();
    return entry->second;
}

bool Object::readProperty(const char* name, Value* out)
{
    PropertyName key(name);
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(_context, _jsObject, key, &exception);
    if (exception) {
        report(exception);
        return false;
    }
    // An undefined value answers true only when the property exists. Example: {a: undefined} gives
    // true for "a", while {} gives false. out is undefined in both cases.
    if (!value || JSValueIsUndefined(_context, value)) {
        out->assignUndefined();
        return value && JSObjectHasProperty(_context, _jsObject, key);
    }
    jsglue::toSeValue(_context, value, out);
    return true;
}

bool Object::hasProperty(const char* name)
{
    PropertyName key(name);
    return JSObjectHasProperty(_context, _jsObject, key);
}

bool Object::writeProperty(const char* name, const Value& value)
{
    return writeProperty(name, jsglue::toJsValue(_context, value));
}

bool Object::writeProperty(const char* name, JSValueRef jsValue)
{
    PropertyName key(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(_context, _jsObject, key, jsValue, kJSPropertyAttributeNone, &exception);
    if (exception) {
        report(exception);
        return false;
    }
    return true;
}

bool Object::defineAccessor(const char* name, JSObjectCallAsFunctionCallback getter,
                            JSObjectCallAsFunctionCallback setter)
{
    // The prototype is recorded as owner of each callback, null ones included, before the accessor
    // is defined through the script.
    detail::recordEntryOwnerOnPrototype(_jsObject, getter);
    detail::recordEntryOwnerOnPrototype(_jsObject, setter);
    return jsglue::defineAccessorViaScript(this, name, getter, setter);
}

bool Object::addFunction(const char* name, JSObjectCallAsFunctionCallback callback)
{
    detail::recordEntryOwnerOnPrototype(_jsObject, callback);
    PropertyName key(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(_context, key, callback);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(_context, _jsObject, key, function, kJSPropertyAttributeNone, &exception);
    // A throwing property write is only reported: addFunction answers true in every case.
    report(exception);
    return true;
}

bool Object::invoke(const ValueList& args, Object* thisObject, Value* result)
{
    // Up to 16 converted arguments stay on the stack; more go to the heap. Example: 20 arguments
    // resize heapArgs to 20.
    constexpr size_t kInline = 16;
    JSValueRef inlineArgs[kInline];
    std::vector<JSValueRef> heapArgs;
    JSValueRef* jsArgs = inlineArgs;
    if (args.size() > kInline) {
        heapArgs.resize(args.size());
        jsArgs = heapArgs.data();
    }
    jsglue::toJsArguments(_context, args, jsArgs);
    JSValueRef exception = nullptr;
    // A null this lets the engine use the global object, as the JavaScriptCore API defines.
    JSValueRef ret = JSObjectCallAsFunction(_context, _jsObject, thisObject ? thisObject->_jsObject : nullptr,
                                            args.size(), jsArgs, &exception);
    if (ret && !exception) {
        // An undefined return leaves *result as the caller had it.
        if (result && !JSValueIsUndefined(_context, ret))
            jsglue::toSeValue(_context, ret, result);
        return true;
    }
    report(exception);
    return false;
}

bool Object::arrayLength(uint32_t* length)
{
    // Created once and never released; it is reused on every call.
    static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(_context, _jsObject, lengthName, &exception);
    double number = 0;
    if (!exception)
        number = JSValueToNumber(_context, value, &exception);
    if (exception) {
        report(exception);
        *length = 0;
        // The length is zeroed on failure, so callers that ignore the answer still see an empty
        // array.
        return false;
    }
    Value asValue(number);
    *length = asValue.asUint32();
    return true;
}

bool Object::readElement(uint32_t index, Value* out)
{
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetPropertyAtIndex(_context, _jsObject, index, &exception);
    if (exception) {
        report(exception);
        return false;
    }
    jsglue::toSeValue(_context, value, out);
    return true;
}

bool Object::writeElement(uint32_t index, const Value& value)
{
    JSValueRef exception = nullptr;
    JSObjectSetPropertyAtIndex(_context, _jsObject, index, jsglue::toJsValue(_context, value), &exception);
    if (exception) {
        report(exception);
        return false;
    }
    return true;
}

bool Object::listKeys(std::vector<std::string>* keys)
{
    // Only enumerable names are listed. They are appended after anything already in keys, and the
    // answer is always true.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(_context, _jsObject);
    size_t count = JSPropertyNameArrayGetCount(names);
    keys->reserve(keys->size() + count);
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        jsglue::jsStringToUtf8(_context, JSPropertyNameArrayGetNameAtIndex(names, i), &name);
        keys->push_back(std::move(name));
    }
    JSPropertyNameArrayRelease(names);
    return true;
}

bool Object::isCallable() const { return JSObjectIsFunction(_context, _jsObject); }

std::string Object::describe()
{
    // Functions, arrays and typed arrays use the script's string conversion (for example, [1,2]
    // gives "1,2"). All other objects get fixed text and run no script.
    if (isCallable() || isArrayObject() || isTypedArrayObject()) {
        std::string text;
        jsglue::jsValueToUtf8(_context, _jsObject, &text);
        return text;
    }
    if (isArrayBufferObject())
        return "[object ArrayBuffer]";
    return "[object Object]";
}

bool Object::isArrayObject()
{
    // KindArray is only set at creation, so an array wrapped in any other way asks the engine on
    // each call.
    if (_kind == KindArray)
        return true;
    return JSValueIsArray(_context, _jsObject);
}

bool Object::isArrayBufferObject()
{
    if (_kind == KindArrayBuffer)
        return true;
    if (typedArrayTypeOf(_context, _jsObject) == kJSTypedArrayTypeArrayBuffer) {
        // A positive answer is cached in _kind, so later calls skip the engine query.
        _kind = KindArrayBuffer;
        return true;
    }
    return false;
}

bool Object::isTypedArrayObject()
{
    if (_kind >= KindInt8Array && _kind <= KindFloat64Array)
        return true;
    JSTypedArrayType type = typedArrayTypeOf(_context, _jsObject);
    // BigInt64/BigUint64 (11, 12) are not supported element types.
    if (type <= kJSTypedArrayTypeFloat64Array) {
        _kind = static_cast<uint8_t>(KindInt8Array + type);
        return true;
    }
    return false;
}

bool Object::typedArrayBytes(uint8_t** data, size_t* byteLength)
{
    JSValueRef exception = nullptr;
    auto* base = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(_context, _jsObject, &exception));
    size_t offset = 0;
    size_t length = 0;
    if (!exception && base) {
        offset = JSObjectGetTypedArrayByteOffset(_context, _jsObject, &exception);
        if (!exception)
            length = JSObjectGetTypedArrayByteLength(_context, _jsObject, &exception);
    }
    // An exception, or a null base such as a detached buffer, answers false with both outputs
    // zeroed.
    if (exception || !base) {
        report(exception);
        *data = nullptr;
        *byteLength = 0;
        return false;
    }
    // The bytes pointer is the start of the whole buffer, not of this view.
    *data = base + offset;
    *byteLength = length;
    return true;
}

bool Object::arrayBufferBytes(uint8_t** data, size_t* byteLength)
{
    JSValueRef exception = nullptr;
    auto* base = static_cast<uint8_t*>(JSObjectGetArrayBufferBytesPtr(_context, _jsObject, &exception));
    size_t length = 0;
    if (!exception && base)
        length = JSObjectGetArrayBufferByteLength(_context, _jsObject, &exception);
    // A null base without an exception still answers false, with null data and length 0.
    if (exception) {
        report(exception);
        *data = nullptr;
        *byteLength = 0;
        return false;
    }
    *data = base;
    *byteLength = base ? length : 0;
    return base != nullptr;
}

bool Object::isBufferSource()
{
    if (isArrayBufferObject() || isTypedArrayObject())
        return true;
    JSValueRef exception = nullptr;
    // The engine query above leaves out some buffer views; this probe covers them. Its exception
    // is dropped without being reported.
    return JSObjectGetTypedArrayBuffer(_context, _jsObject, &exception) != nullptr;
}

bool Object::bufferSourceBytes(uint8_t** data, size_t* byteLength)
{
    *data = nullptr;
    *byteLength = 0;
    JSValueRef exception = nullptr;
    // For an ArrayBuffer, a null base (detached) still answers true, with null data and length 0.
    if (isArrayBufferObject()) {
        auto* base = static_cast<uint8_t*>(JSObjectGetArrayBufferBytesPtr(_context, _jsObject, &exception));
        const size_t length = base && !exception ? JSObjectGetArrayBufferByteLength(_context, _jsObject, &exception) : 0;
        if (exception) {
            report(exception);
            return false;
        }
        *data = base;
        *byteLength = base ? length : 0;
        return true;
    }
    // This check and bufferSourceBytes's own ArrayBuffer test above share the _kind cache.
    if (!isBufferSource())
        return false;
    // A view of a detached buffer has no bytes, and reads length 0.
    auto* base = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(_context, _jsObject, &exception));
    size_t offset = 0, length = 0;
    if (base && !exception)
        offset = JSObjectGetTypedArrayByteOffset(_context, _jsObject, &exception);
    if (base && !exception)
        length = JSObjectGetTypedArrayByteLength(_context, _jsObject, &exception);
    if (exception) {
        report(exception);
        return false;
    }
    *data = base ? base + offset : nullptr;
    *byteLength = base ? length : 0;
    return true;
}

void Object::bindNative(void* nativePointer)
{
    // The pointer is written onto the script object together with the finalizer. The map entry is
    // added only for a non-null pointer and is kept if another wrapper already owns it.
    jsglue::writeNativePointer(_jsObject, nativePointer, _holderFinalizer);
    if (nativePointer && NativePtrToSeObjectMap::exists())
        NativePtrToSeObjectMap::insert(nativePointer, this);
    _nativePointer = nativePointer;
}

void Object::unbindNative(bool eraseMapEntry)
{
    // Only a pointer cached in _nativePointer is unbound.
    if (!_nativePointer)
        return;
    // With false, the map entry is left for the caller to deal with.
    if (eraseMapEntry)
        eraseMapEntryOf(this, _nativePointer);
    jsglue::eraseNativePointer(_jsObject);
    _nativePointer = nullptr;
}

void* Object::nativePointer()
{
    // The pointer is read lazily from the script object and cached, except for wrappers of an old
    // generation. The sentinel is never cached, so a prototype's wrapper answers null.
    if (!_nativePointer && _context && _vmId == ScriptEngine::shared()->vmId()) {
        void* pointer = jsglue::readNativePointer(_jsObject);
        // A prototype's mark is not a native object.
        if (pointer != prototypeSentinel)
            _nativePointer = pointer;
    }
    return _nativePointer;
}

bool Object::isInstanceOf(const Class* cls) const
{
    if (!cls)
        return false;
    // The owner class's hierarchy answers first. Otherwise the engine's class check decides.
    if (_ownerClass && _ownerClass->isSubclassOf(cls))
        return true;
    return _context && cls->jsClass() && JSValueIsObjectOfClass(_context, _jsObject, cls->jsClass());
}

void Object::takeRoot()
{
    // A wrapper of an old context only counts: its context is gone.
    if (!_protected && _context && _vmId == ScriptEngine::shared()->vmId()) {
        // The script object is protected once, however many roots are taken. _rootCount counts
        // them, and an old-generation wrapper only counts.
        JSValueProtect(_context, _jsObject);
        _protected = true;
    }
    ++_rootCount;
}

void Object::unroot()
{
    if (_rootCount == 0)
        return;
    // Only the last unroot can unprotect. Example: takeRoot twice then unroot once leaves the
    // object protected.
    if (--_rootCount > 0)
        return;
    ScriptEngine* engine = ScriptEngine::shared();
    if (_vmId != engine->vmId()) {
        printf("Object::unroot, ScriptEngine was initialized again, ignore cleanup work, oldVMId: %u, newVMId: %u\n",
               _vmId, engine->vmId());
        fflush(stdout);
        return;
    }
    // Unprotecting is not allowed inside collection, and during clean-up the
    // context is going away. Roots of call arguments alone protected nothing.
    if (!_protected || engine->isInCleanup() || engine->isCollectingGarbage() || !_context)
        return;
    JSValueUnprotect(_context, _jsObject);
    _protected = false;
}

void Object::_cleanup(void* nativePointer)
{
    // Runs once: later calls, from the destructor or elsewhere, do nothing.
    if (_cleaned)
        return;
    ScriptEngine* engine = ScriptEngine::shared();
    if (_vmId == engine->vmId()) {
        // The cached pointer stands for the one on the script object, which
        // may already be collected.
        void* pointer = nativePointer ? nativePointer : _nativePointer;
        // The map entry is erased only when this wrapper had a cached pointer; a pointer passed in
        // takes precedence over the cached one.
        if (_nativePointer && pointer)
            eraseMapEntryOf(this, pointer);
        if (_rootCount > 0) {
            if (_protected && !engine->isInCleanup() && !engine->isCollectingGarbage() && _context) {
                JSValueUnprotect(_context, _jsObject);
                _protected = false;
            }
            // All roots are dropped at once, whatever the count.
            _rootCount = 0;
        }
    } else {
        printf("Object::_cleanup, ScriptEngine was initialized again, ignore cleanup work, oldVMId: %u, newVMId: %u\n",
               _vmId, engine->vmId());
        fflush(stdout);
    }
    // Set for old-generation wrappers too, so isAlive and watchLiveness refuse them afterwards.
    _cleaned = true;
}

bool Object::callScriptFunctionOnJsb(const char* name, Object* child)
{
    Object* global = ScriptEngine::shared()->globalObject();
    if (!global)
        return false;
    Value jsb;
    // Looks up jsb[name] on the global object. A missing or non-callable function answers false; a
    // function that throws is reported by invoke, and the answer is still true.
    if (!global->readProperty("jsb", &jsb) || !jsb.isObject())
        return false;
    Value function;
    if (!jsb.asObject()->readProperty(name, &function) || !function.isObject() || !function.asObject()->isCallable())
        return false;
    ValueList args;
    args.reserve(2);
    args.emplace_back(this, false);
    args.emplace_back(child, false);
    function.asObject()->invoke(args, global);
    return true;
}

bool Object::linkChild(Object* child) { return callScriptFunctionOnJsb("registerNativeRef", child); }

bool Object::holdChild(const char* slot, Object* child)
{
    return holdValue(slot, child ? child->_jsObject : nullptr);
}

bool Object::holdValue(const char* slot, JSValueRef value)
{
    ScriptEngine* engine = ScriptEngine::shared();
    if (!_context || _vmId != engine->vmId() || engine->isCollectingGarbage() || engine->isInCleanup())
        return false;
    // Example: slot "target" becomes the key "__engine_child_target".
    std::string name = std::string("__engine_child_") + slot;
    PropertyName key(name.c_str());
    if (value) {
        // A private property is tried first. It fails on objects that are not API-class instances,
        // which then fall back to an ordinary non-enumerable property.
        if (JSObjectSetPrivateProperty(_context, _jsObject, key, value))
            return true;
    } else if (JSObjectDeletePrivateProperty(_context, _jsObject, key)) {
        return true;
    }
    // Not an instance of an API class: a property hidden from enumeration.
    if (!value && !JSObjectHasProperty(_context, _jsObject, key))
        return true;
    JSValueRef exception = nullptr;
    // Clearing an ordinary slot writes undefined rather than deleting it; heldValue treats
    // undefined as empty.
    JSObjectSetProperty(_context, _jsObject, key, value ? value : JSValueMakeUndefined(_context),
                        kJSPropertyAttributeDontEnum, &exception);
    if (exception) {
        report(exception);
        return false;
    }
    return true;
}

JSValueRef Object::heldValue(const char* slot)
{
    ScriptEngine* engine = ScriptEngine::shared();
    if (!_context || _vmId != engine->vmId() || engine->isCollectingGarbage() || engine->isInCleanup())
        return nullptr;
    std::string name = std::string("__engine_child_") + slot;
    PropertyName key(name.c_str());
    // The private property answers first, then the ordinary one. A cleared (undefined) slot
    // answers null.
    if (JSValueRef value = JSObjectGetPrivateProperty(_context, _jsObject, key))
        return value;
    if (!JSObjectHasProperty(_context, _jsObject, key))
        return nullptr;
    // With a null exception slot, an exception thrown by a getter is dropped.
    JSValueRef value = JSObjectGetProperty(_context, _jsObject, key, nullptr);
    return value && !JSValueIsUndefined(_context, value) ? value : nullptr;
}

bool Object::unlinkChild(Object* child) { return callScriptFunctionOnJsb("unregisterNativeRef", child); }

void Object::cleanup()
{
    // The hook runs after engine clean-up. Marking each mapped wrapper cleaned first makes its
    // later _cleanup skip the already-cleared map.
    ScriptEngine::shared()->addPostCleanupHook([] {
        if (NativePtrToSeObjectMap::exists()) {
            std::vector<Object*> wrappers;
            wrappers.reserve(NativePtrToSeObjectMap::count());
            for (auto& entry : NativePtrToSeObjectMap::table()) {
                entry.second->_cleaned = true;
                wrappers.push_back(entry.second);
            }
            NativePtrToSeObjectMap::clearAll();
            // A wrapper bound to two pointers holds one reference, not two.
            std::sort(wrappers.begin(), wrappers.end());
            wrappers.erase(std::unique(wrappers.begin(), wrappers.end()), wrappers.end());
            for (Object* wrapper : wrappers)
                wrapper->releaseRef();
        }
        if (ScriptOwnedNativeMap::exists())
            ScriptOwnedNativeMap::clearAll();
        // Nulled last: after this, dropCreationRoots, isAlive and nativePointer leave objects of
        // the gone context alone.
        _context = nullptr;
    });
}

} // namespace se
