// Conversions between JavaScriptCore values and se::Value; native pointers
// on script objects (private slot or "__PrivateData" holder); accessors
// defined through the script's Object.defineProperty.
#include "scripting/script-engine/JsGlue.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/Utf.h"

namespace se {

namespace {

JSGlobalContextRef gContext = nullptr;

// Holder records allocated and not yet freed, over all contexts. While there
// is none, no object can carry a holder, and an object without private data
// has no native pointer: the common case skips the property lookup.
size_t gLiveHolders = 0;

// {native pointer, finalizer}: the private data of a "__PrivateData" holder.
struct HolderRecord {
    void* nativePointer;
    JSObjectFinalizeCallback finalizer;
};

JSStringRef privateDataKey()
{
    // Strings are not tied to a context; this one lives for the process.
    static JSStringRef key = JSStringCreateWithUTF8CString("__engine_private_data");
    return key;
}

void report(JSValueRef exception)
{
    if (exception)
        ScriptEngine::shared()->reportException(exception);
}

// The holder object stored under "__engine_private_data", or null. Only an
// instance of the hidden class counts: a script may put anything there, and
// the private data of another class is not a holder record.
JSObjectRef findHolder(JSContextRef ctx, JSObjectRef object)
{
    if (gLiveHolders == 0)
        return nullptr;
    // A missing property reads as undefined, which is no holder either.
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx, object, privateDataKey(), &exception);
    if (exception) {
        report(exception);
        return nullptr;
    }
    Class* holderClass = ScriptEngine::shared()->privateDataClass();
    if (!value || !holderClass || !JSValueIsObjectOfClass(ctx, value, holderClass->jsClass()))
        return nullptr;
    return JSValueToObject(ctx, value, nullptr);
}

void freeHolderRecord(void* record)
{
    if (!record)
        return;
    free(record);
    --gLiveHolders;
}

// The wrapper for a script object, with one reference for the caller: the
// registered wrapper of its native pointer, else a new one of no class.
Object* wrapperFor(JSObjectRef object)
{
    void* nativePointer = jsglue::readNativePointer(object);
    Object* wrapper = nullptr;
    if (nativePointer && nativePointer != prototypeSentinel)
        wrapper = Object::findByNative(nativePointer);
    if (!wrapper)
        wrapper = Object::wrapJsObject(nullptr, object);
    return wrapper;
}

} // namespace

} // namespace se

// Finalizer of the hidden holder class: puts the native pointer where a bound
// instance would have it and runs the stored finalizer with the holder.
void privateDataFinalizer(JSObjectRef holder)
{
    auto* record = static_cast<se::HolderRecord*>(JSObjectGetPrivate(holder));
    if (!record)
        return;
    JSObjectSetPrivate(holder, record->nativePointer);
    if (record->finalizer)
        record->finalizer(holder);
    JSObjectSetPrivate(holder, nullptr);
    se::freeHolderRecord(record);
}

// Constructor of the hidden holder class: scripts cannot construct it.
JSObjectRef privateDataConstructor(JSContextRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    return nullptr;
}

namespace se {
namespace jsglue {

void useContext(JSGlobalContextRef context) { gContext = context; }
JSGlobalContextRef context() { return gContext; }

JSStringRef utf8ToJsString(const char* text, size_t length)
{
    // Short texts share one buffer; a long one gets its own, freed at once
    // (a kept buffer would hold on to the longest text ever converted).
    constexpr size_t kSharedUnits = 64 * 1024;
    static char16_t shared[kSharedUnits];
    if (length <= kSharedUnits) {
        const size_t units = utf8ToUtf16Units(text, length, shared);
        return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(shared), units);
    }
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[length]);
    if (!buffer) {
        std::fprintf(stderr, "se: a text of %zu bytes does not fit in memory; it becomes empty\n", length);
        return JSStringCreateWithCharacters(nullptr, 0);
    }
    const size_t units = utf8ToUtf16Units(text, length, buffer.get());
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(buffer.get()), units);
}

void jsStringToUtf8(JSContextRef, JSStringRef string, std::string* out)
{
    out->clear();
    if (!string)
        return;
    utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string), out);
}

void jsValueToUtf8(JSContextRef ctx, JSValueRef value, std::string* out, bool silent)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
    if (!string) {
        out->clear();
        if (!silent)
            report(exception);
        return;
    }
    jsStringToUtf8(ctx, string, out);
    JSStringRelease(string);
}

// Keeps a script reference live in a register or the frame up to this point.
inline void keepInFrame(JSObjectRef object) { asm volatile("" : : "g"(object) : "memory"); }

// The conversion of one script value, shared by toSeValue and the call
// arguments (friend of se::Value and se::Object for the latter's roots).
class CallArguments {
public:
    static void convert(JSContextRef ctx, JSValueRef value, Value* out, bool callRoot)
    {
        switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
            out->assignUndefined();
            break;
        case kJSTypeNull:
            out->assignNull();
            break;
        case kJSTypeBoolean:
            out->assignBoolean(JSValueToBoolean(ctx, value));
            break;
        case kJSTypeNumber: {
            JSValueRef exception = nullptr;
            double number = JSValueToNumber(ctx, value, &exception);
            if (exception)
                report(exception);
            else
                out->assignNumber(number);
            break;
        }
        case kJSTypeString: {
            JSValueRef exception = nullptr;
            JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
            if (!string) {
                report(exception);
                break;
            }
            std::string text;
            jsStringToUtf8(ctx, string, &text);
            JSStringRelease(string);
            out->assignString(std::move(text));
            break;
        }
        case kJSTypeObject: {
            // A value of object type is its object reference (JSObjectRef is
            // the object form of JSValueRef): no conversion call is needed.
            JSObjectRef object = const_cast<JSObjectRef>(value);
            Object* wrapper = wrapperFor(object);
            if (callRoot && out->_type == Value::Type::Undefined) {
                // A fresh value takes over the lookup's or the creation's
                // reference and counts a root that protects nothing.
                out->_u.object = wrapper;
                out->_type = Value::Type::Object;
                out->_autoRoot = true;
                wrapper->takeCallRoot();
                break;
            }
            out->assignObject(wrapper, true);
            wrapper->releaseRef();
            // A fresh result (of a call, of parsing) is reachable from
            // nowhere: keep the reference in this frame, where the stack scan
            // sees it, until the value's root protects it.
            keepInFrame(object);
            break;
        }
        default:
            // Symbols and BigInts have no se::Value form.
            break;
        }
    }
};

void toSeValue(JSContextRef ctx, JSValueRef value, Value* out) { CallArguments::convert(ctx, value, out, false); }

void toSeArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out)
{
    out->reserve(out->size() + argc);
    for (size_t i = 0; i < argc; ++i) {
        out->emplace_back();
        toSeValue(ctx, argv[i], &out->back());
    }
}

void toSeCallArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out)
{
    out->reserve(out->size() + argc);
    for (size_t i = 0; i < argc; ++i) {
        out->emplace_back();
        CallArguments::convert(ctx, argv[i], &out->back(), true);
    }
}

void toJsValue(JSContextRef ctx, const Value& value, JSValueRef* out)
{
    switch (value.getType()) {
    case Value::Type::Null:
        *out = JSValueMakeNull(ctx);
        break;
    case Value::Type::Number:
        *out = JSValueMakeNumber(ctx, value.asNumber());
        break;
    case Value::Type::Boolean:
        *out = JSValueMakeBoolean(ctx, value.asBoolean());
        break;
    case Value::Type::String: {
        JSStringRef string = utf8ToJsString(value.asString());
        *out = JSValueMakeString(ctx, string);
        JSStringRelease(string);
        break;
    }
    case Value::Type::Object:
        *out = value.asObject()->jsObject();
        break;
    default:
        *out = JSValueMakeUndefined(ctx);
        break;
    }
}

void toJsArguments(JSContextRef ctx, const ValueList& args, JSValueRef* out)
{
    for (size_t i = 0; i < args.size(); ++i)
        toJsValue(ctx, args[i], &out[i]);
}

void* readNativePointer(JSObjectRef object)
{
    void* data = JSObjectGetPrivate(object);
    if (data)
        return data;
    if (!gContext)
        return nullptr;
    JSObjectRef holder = findHolder(gContext, object);
    if (!holder)
        return nullptr;
    auto* record = static_cast<HolderRecord*>(JSObjectGetPrivate(holder));
    return record ? record->nativePointer : nullptr;
}

void writeNativePointer(JSObjectRef object, void* nativePointer, JSObjectFinalizeCallback finalizer)
{
    if (JSObjectSetPrivate(object, nativePointer))
        return;
    ScriptEngine* engine = ScriptEngine::shared();
    Class* holderClass = engine->privateDataClass();
    if (!gContext || !holderClass)
        return;
    // Rebinding updates the existing record: a second holder would run the
    // old finalizer for a pointer that is no longer bound.
    if (JSObjectRef existing = findHolder(gContext, object)) {
        auto* record = static_cast<HolderRecord*>(JSObjectGetPrivate(existing));
        if (record) {
            record->nativePointer = nativePointer;
            record->finalizer = finalizer;
            return;
        }
    }
    auto* record = static_cast<HolderRecord*>(malloc(sizeof(HolderRecord)));
    if (!record)
        return;
    ++gLiveHolders;
    record->nativePointer = nativePointer;
    record->finalizer = finalizer;
    Object* holder = Object::makeInstance(holderClass);
    holder->takeRoot();
    JSObjectSetPrivate(holder->jsObject(), record);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(gContext, object, privateDataKey(), holder->jsObject(), kJSPropertyAttributeDontEnum,
                        &exception);
    report(exception);
    holder->unroot();
    holder->releaseRef();
}

void eraseNativePointer(JSObjectRef object)
{
    if (JSObjectGetPrivate(object)) {
        JSObjectSetPrivate(object, nullptr);
        return;
    }
    if (!gContext)
        return;
    JSObjectRef holder = findHolder(gContext, object);
    if (!holder)
        return;
    freeHolderRecord(JSObjectGetPrivate(holder));
    JSObjectSetPrivate(holder, nullptr);
    JSValueRef exception = nullptr;
    JSObjectDeleteProperty(gContext, object, privateDataKey(), &exception);
    report(exception);
}

bool defineAccessorViaScript(Object* target, const char* name, JSObjectCallAsFunctionCallback getter,
                             JSObjectCallAsFunctionCallback setter)
{
    Object* global = ScriptEngine::shared()->globalObject();
    Value objectCtor;
    if (!global || !global->readProperty("Object", &objectCtor) || !objectCtor.isObject()) {
        printf("ERROR: couldn't find Object\n");
        return false;
    }
    Value defineProperty;
    if (!objectCtor.asObject()->readProperty("defineProperty", &defineProperty) || !defineProperty.isObject()) {
        printf("ERROR: couldn't find Object.defineProperty\n");
        return false;
    }
    ObjectHolder descriptor(Object::makePlainObject());
    if (getter) {
        Object* fn = Object::makeFunction(getter);
        descriptor->writeProperty("get", Value(fn, true));
        fn->releaseRef();
    }
    if (setter) {
        Object* fn = Object::makeFunction(setter);
        descriptor->writeProperty("set", Value(fn, true));
        fn->releaseRef();
    }
    ValueList args;
    args.reserve(3);
    args.emplace_back(target, false);
    args.emplace_back(name);
    args.emplace_back(descriptor.get(), false);
    defineProperty.asObject()->invoke(args, objectCtor.asObject());
    return true;
}

} // namespace jsglue
} // namespace se
