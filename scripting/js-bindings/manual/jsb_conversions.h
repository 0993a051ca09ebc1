// Conversions between script values and native types, shared by every
// binding: the unpack family (script to native: answers whether the value was
// acceptable and always leaves a defined value in *out) and the pack family
// (native to script: objects are new on every call and stored without
// auto-root), plus the templates that map native object pointers to their
// script objects and back.
//
// Nothing here throws. A script exception raised while a property or a typed
// array is read is reported by the engine and counts as a failed read.
// Main thread only. The numeric unpackers are inline: bindings call them for
// every argument.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/Data.h"
#include "base/Ref.h"
#include "base/Types.h"
#include "base/Value.h"
#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/Value.h"

// --- unpack: numbers, booleans, strings --------------------------------------

inline bool jsb_unpack_int32(const se::Value& value, int32_t* out)
{
    if (value.isNumber() || value.isBoolean()) {
        *out = value.asInt32();
        return true;
    }
    *out = 0;
    return false;
}

inline bool jsb_unpack_uint32(const se::Value& value, uint32_t* out)
{
    if (value.isNumber() || value.isBoolean()) {
        *out = value.asUint32();
        return true;
    }
    *out = 0;
    return false;
}

inline bool jsb_unpack_uint16(const se::Value& value, uint16_t* out)
{
    if (value.isNumber() || value.isBoolean()) {
        *out = value.asUint16();
        return true;
    }
    *out = 0;
    return false;
}

// Never fails: numbers count through their 32-bit integer (0.5 is false),
// strings by being non-empty, objects are true.
bool jsb_unpack_bool(const se::Value& value, bool* out);

inline bool jsb_unpack_float(const se::Value& value, float* out)
{
    if (value.isNumber()) {
        float f = value.asFloat();
        if (f == f) {
            *out = f;
            return true;
        }
    }
    *out = 0;
    return false;
}

inline bool jsb_unpack_double(const se::Value& value, double* out)
{
    if (value.isNumber()) {
        double d = value.asNumber();
        if (d == d) {
            *out = d;
            return true;
        }
    }
    *out = 0;
    return false;
}

inline bool jsb_unpack_ulong(const se::Value& value, uint64_t* out)
{
    if (value.isNumber()) {
        *out = value.asUint64();
        return true;
    }
    *out = 0;
    return false;
}

inline bool jsb_unpack_long(const se::Value& value, int64_t* out)
{
    if (value.isNumber()) {
        *out = value.asInt64();
        return true;
    }
    *out = 0;
    return false;
}

// Never fails: any value gives its display text ("undefined", "null", ...).
bool jsb_unpack_string(const se::Value& value, std::string* out);

// --- unpack: records, containers, bytes ----------------------------------------

// An object whose "x" and "y" are Numbers; else (0, 0).
bool jsb_unpack_vec2(const se::Value& value, engine::Float2* out);
// An object whose "r", "g", "b", "a" are Numbers, each keeping its low 8
// bits; else opaque black.
bool jsb_unpack_color4b(const se::Value& value, engine::ByteColor4* out);
// Numbers become Double, arrays List, other objects Dict, undefined and null
// Empty. Failure leaves Empty.
bool jsb_unpack_value(const se::Value& value, engine::Value* out);
// An object (or undefined/null, giving an empty dictionary). A name already
// in *out keeps its value. Failure leaves *out empty.
bool jsb_unpack_value_map(const se::Value& value, engine::ValueDict* out);
// An array; its elements are appended to *out. Failure leaves *out empty.
bool jsb_unpack_value_vector(const se::Value& value, engine::ValueList* out);
// An array of strings. Failure leaves *out empty.
bool jsb_unpack_string_vector(const se::Value& value, std::vector<std::string>* out);
// A copy of the viewed bytes of a typed array, or of an ArrayBuffer's bytes.
// Anything else fails with *out reset.
bool jsb_unpack_data(const se::Value& value, engine::Data* out);

// Containers nested deeper than this fail to unpack instead of exhausting the
// stack (a script object may contain itself).
constexpr int kJsbMaxUnpackDepth = 256;

// --- pack -------------------------------------------------------------------

inline bool jsb_pack_int32(int32_t native, se::Value* out)
{
    out->assignInt32(native);
    return true;
}
inline bool jsb_pack_uint32(uint32_t native, se::Value* out)
{
    out->assignUint32(native);
    return true;
}
inline bool jsb_pack_bool(bool native, se::Value* out)
{
    out->assignBoolean(native);
    return true;
}
inline bool jsb_pack_float(float native, se::Value* out)
{
    out->assignFloat(native);
    return true;
}
inline bool jsb_pack_double(double native, se::Value* out)
{
    out->assignNumber(native);
    return true;
}
inline bool jsb_pack_long(long native, se::Value* out)
{
    out->assignInt64(native);
    return true;
}
inline bool jsb_pack_int64(int64_t native, se::Value* out)
{
    out->assignInt64(native);
    return true;
}
inline bool jsb_pack_string(const std::string& native, se::Value* out)
{
    out->assignString(native);
    return true;
}
// The same, taking the characters over instead of copying them.
inline bool jsb_pack_string(std::string&& native, se::Value* out)
{
    out->assignString(std::move(native));
    return true;
}

bool jsb_pack_vec2(const engine::Float2& native, se::Value* out);
bool jsb_pack_vec4(const engine::Float4& native, se::Value* out);
bool jsb_pack_size(const engine::Float2& native, se::Value* out);
// Empty gives null; Byte cannot be converted (message, false, *out unchanged).
bool jsb_pack_value(const engine::Value& native, se::Value* out);
bool jsb_pack_value_vector(const engine::ValueList& native, se::Value* out);
bool jsb_pack_value_map(const engine::ValueDict& native, se::Value* out);
bool jsb_pack_value_map_int_key(const engine::ValueIntDict& native, se::Value* out);
bool jsb_pack_string_vector(const std::vector<std::string>& native, se::Value* out);
// Null for a buffer without bytes, else a new Uint8Array over a copy.
bool jsb_pack_data(const engine::Data& native, se::Value* out);
// The same over the buffer's own block, which the array takes over (no
// copy; the buffer is left empty). Its buffer is pinned, as natively made
// arrays are.
bool jsb_pack_data(engine::Data&& native, se::Value* out);
// The bytes of a typed array (its viewed bytes) or an ArrayBuffer lent to
// *out, without a copy, for a native call that runs no script meanwhile:
// *out never lets them go (its releaser does nothing) and must not outlive
// the value. The buffer is pinned (a later transfer() copies it rather than
// taking the block away), but a script could still shrink a resizable one:
// a binding lends the bytes only after converting every other argument
// (any conversion may run the script), and runs no script until its native
// call has returned. Accepts and refuses what jsb_unpack_data does.
bool jsb_lend_data(const se::Value& value, engine::Data* out);

// --- native objects -----------------------------------------------------------

// How jsb_wrap_native keeps the script object it makes for a pointer:
// - ValueRooted ("plain"): the output value holds the only root; the object
//   lives while that value or a script reference holds it.
// - PermanentlyRooted ("rooted"): one root taken now; the owner of the native
//   object unroots it (records of runtimes that are not reference-counted).
// - Retaining: as ValueRooted, and the engine::Ref object gets one holdRef
//   that the class's finalizer drops.
enum class JsbWrapMode { ValueRooted, PermanentlyRooted, Retaining };

// Specialise for a type to choose another mode (before the first wrap of the
// type in a file; JSB_WRAP_MODE in jsb_auto_binding.h does it); engine::Ref
// types retain by default, other types are value-rooted.
template <class T>
struct jsb_wrap_mode {
    static constexpr JsbWrapMode value =
        std::is_base_of<engine::Ref, T>::value ? JsbWrapMode::Retaining : JsbWrapMode::ValueRooted;
};

namespace se {
// What the bindings know of the native type behind a script class (set by
// the generated-binding family at registration): the mode its new script
// objects are made in, and for retaining classes the claim that the class's
// finalizer gives back. A wrap follows the class actually instantiated, so an
// object first met through an interface pointer is kept like its own class.
struct NativeBinding {
    const std::type_info* type;
    JsbWrapMode wrapMode;
    void (*holdRef)(void* native); // retaining classes only
};
} // namespace se

// The class registered for the object's dynamic type, else for T; null when
// neither is registered.
template <class T>
se::Class* jsb_class_registry_find(const T* native)
{
    se::Class* cls = nullptr;
    if constexpr (std::is_polymorphic<T>::value) {
        if (native)
            cls = jsb_class_registry_lookup(typeid(*native).name());
    }
    if (!cls)
        cls = jsb_class_registry_lookup(typeid(T).name());
    return cls;
}

namespace jsb_detail {
// Wraps a pointer that has no script object yet, in the given mode.
bool wrapNew(void* native, se::Class* cls, JsbWrapMode mode, se::Value* out);
// The class registered under the name in the current engine context, looked
// up once per context.
se::Class* classForType(const char* typeName, se::Class** cached, uint32_t* cachedVmId);
// The script object mapped to the pointer, or null.
se::Object* mappedObject(void* native);

// A native class reached from scripts through a base that has no script
// class of its own (an interface such as a renderer or an animatable): where
// the implementing class lives and how its pointer becomes the base's.
struct InterfaceCast {
    const std::type_info* interfaceType;
    se::Class* const* implementingClass; // valid for the engine generation below
    const uint32_t* implementingVmId;
    void* (*cast)(void* native);
};
void addInterfaceCast(const InterfaceCast& entry);
// The object's pointer as the interface, or null when no class that the
// object belongs to declares that interface.
void* castToInterface(se::Object* object, void* native, const std::type_info& interfaceType);
} // namespace jsb_detail

// Null gives Null. A pointer that already has a script object gives that
// object (*fromCache true); otherwise a new instance of the class of its
// dynamic type (else of T) is made in that class's wrap mode (*fromCache
// false). The script object carries the pointer of the type its class binds:
// the complete object when the class was found by the dynamic type, so an
// interface pointer and the object itself share one script object. False
// only when no class is registered for the type.
template <class T>
bool jsb_wrap_native(T* native, se::Value* out, bool* fromCache = nullptr)
{
    using U = typename std::remove_cv<T>::type;
    if (fromCache)
        *fromCache = false;
    if (!native) {
        out->assignNull();
        return true;
    }
    U* typed = const_cast<U*>(native);
    void* key = static_cast<void*>(typed);
    void* complete = key;
    if constexpr (std::is_polymorphic<U>::value)
        complete = dynamic_cast<void*>(typed);
    if (se::NativePtrToSeObjectMap::exists()) {
        se::Object* mapped = jsb_detail::mappedObject(complete);
        if (!mapped && complete != key)
            mapped = jsb_detail::mappedObject(key);
        if (mapped) {
            out->assignObject(mapped, false);
            if (fromCache)
                *fromCache = true;
            return true;
        }
    }
    se::Class* cls = nullptr;
    void* bound = key;
    if constexpr (std::is_polymorphic<U>::value) {
        cls = jsb_class_registry_lookup(typeid(*typed).name());
        if (cls)
            bound = complete;
    }
    if (!cls)
        cls = jsb_class_registry_lookup(typeid(U).name());
    const se::NativeBinding* binding = cls ? cls->nativeBinding() : nullptr;
    JsbWrapMode mode = binding ? binding->wrapMode : jsb_wrap_mode<U>::value;
    if (!jsb_detail::wrapNew(bound, cls, mode, out))
        return false;
    if (mode == JsbWrapMode::Retaining) {
        if (binding && binding->holdRef) {
            binding->holdRef(bound);
        } else if constexpr (std::is_base_of<engine::Ref, U>::value) {
            typed->holdRef();
        }
    }
    return true;
}

// Undefined and null give null (true). An object gives its native pointer,
// true when there is one and the object belongs to T's class or a class
// derived from it; for a T without a class of its own (an interface), when a
// class of the object declares T (the pointer is then converted to T).
// Anything else gives null and false.
template <class T>
bool jsb_unwrap_native(const se::Value& value, T** out)
{
    *out = nullptr;
    if (value.isNullOrUndefined())
        return true;
    se::Object* object = value.asObject();
    if (!object)
        return false;
    void* pointer = object->nativePointer();
    if (!pointer)
        return false;
    if constexpr (std::is_void<T>::value) {
        *out = pointer;
        return true;
    } else {
        using U = typename std::remove_cv<T>::type;
        static se::Class* cached = nullptr;
        static uint32_t cachedVmId = 0;
        se::Class* cls = jsb_detail::classForType(typeid(U).name(), &cached, &cachedVmId);
        if (cls) {
            if (!object->isInstanceOf(cls))
                return false;
            *out = static_cast<T*>(pointer);
            return true;
        }
        void* converted = jsb_detail::castToInterface(object, pointer, typeid(U));
        if (!converted)
            return false;
        *out = static_cast<T*>(converted);
        return true;
    }
}
