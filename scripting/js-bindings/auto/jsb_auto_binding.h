// The generated-binding family: every generated binding is one line of data
// naming the binding, the native function or member and, where it differs,
// the script name; the templates below supply the common body, and each line
// also enters the binding in its class, so a class's register function is one
// more line. README.md in this folder has the full guide.
//
// How to declare a class (a complete example, for engine::Sample with a
// default constructor, a field `speed` and methods; the module word is
// "engine_sample"):
//
//     #include "scripting/js-bindings/auto/jsb_auto_binding.h"
//     using engine::Sample;
//
//     JSB_PROPERTY(Sample, speed, js_engine_sample_Sample_get_speed, js_engine_sample_Sample_set_speed)
//     JSB_METHOD(Sample, setName, js_engine_sample_Sample_setName)          // setName(const std::string&)
//     JSB_METHOD_DEFAULTS(Sample, play, js_engine_sample_Sample_play, 1, false) // play(name, times = 1, loop = false)
//     JSB_METHOD_AS(Sample, "onDone", setDoneCallback, js_engine_sample_Sample_setDoneCallback) // std::function
//     JSB_STATIC(Sample, getInstance, js_engine_sample_Sample_getInstance)   // returns Sample*
//     JSB_CONSTRUCTOR(Sample, js_engine_sample_Sample_constructor)
//     JSB_FINALIZER(Sample, js_engine_sample_Sample_finalize)
//     JSB_REGISTER_CLASS(Sample, js_register_engine_sample_Sample, "Sample", void) // void: no parent
//
//     bool register_sample_classes(se::Object* global)       // the module's registrar
//     {
//         se::Value holder;
//         se::Object* ns = jsb_auto::namespaceObject(global, "sample", &holder);
//         js_register_engine_sample_Sample(ns);
//         return true;
//     }
//
// What each line's body does, in this order (as every generated binding):
// read the native this (instance bindings; "Invalid Native Object" when the
// script object has none), match the argument count (every count from the
// required one to the full one when trailing defaults are given; otherwise
// "wrong number of arguments"), convert every argument by its C++ type (all
// run, left to right, and one failure gives "Error processing arguments"
// with no native call), read the native this again (a conversion may run
// the script, which may let the object go: "Invalid Native Object" then),
// call (through the virtual table when the member is virtual), and pack the
// result by its C++ type (a failure gives the same reason after the call).
// Property setters convert the value, read the native this again and store
// straight into the field; a value that does not convert gives "Error
// processing new value". Every
// failure prints its lines under the binding's name and the file and line
// of the declaring line, then the entry adds "Failed to invoke" and the
// script gets undefined; nothing throws into the script.
//
// Conversions by C++ type (Convert<T>, extended with JSB_CONVERT_WITH /
// JSB_PACK_WITH): bool, the integer types (int32 and uint32 take numbers
// and booleans; 64-bit take numbers only), float and double (numbers, not
// NaN), std::string / const char* (any value, by its text), enums (32-bit
// integers), engine::Data, value maps and lists, string vectors,
// engine::Float2 (argument: {x, y}), engine::ByteColor4 ({r, g, b, a}),
// pointers to native classes (jsb_unwrap_native<T> / jsb_wrap_native<T>; a
// reference result to a class is wrapped by its address), and
// std::function parameters (the script function, see ScriptCallbackTarget).
//
// The existing one-line forms JSB_AUTO_METHOD, JSB_AUTO_METHOD_PACKED,
// JSB_AUTO_METHOD_OPTIONAL_LAST and JSB_AUTO_STATIC only define a binding
// (hand-written register functions add them to their classes).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/Data.h"
#include "base/Ref.h"
#include "base/Types.h"
#include "base/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/script-engine/Binding.h"

namespace jsb_auto {

// Where a binding's messages point: its name and the line declaring it.
struct Site {
    const char* name;
    const char* file;
    int line;
};

template <class T>
struct AlwaysFalse : std::false_type {};

// --- argument conversions, by the parameter's C++ type -----------------------

inline bool unpack(const se::Value& v, std::string* out) { return jsb_unpack_string(v, out); }
inline bool unpack(const se::Value& v, bool* out) { return jsb_unpack_bool(v, out); }
inline bool unpack(const se::Value& v, float* out) { return jsb_unpack_float(v, out); }
inline bool unpack(const se::Value& v, double* out) { return jsb_unpack_double(v, out); }
inline bool unpack(const se::Value& v, int32_t* out) { return jsb_unpack_int32(v, out); }
inline bool unpack(const se::Value& v, uint32_t* out) { return jsb_unpack_uint32(v, out); }
inline bool unpack(const se::Value& v, uint16_t* out) { return jsb_unpack_uint16(v, out); }
inline bool unpack(const se::Value& v, int16_t* out)
{
    int32_t wide = 0;
    bool ok = jsb_unpack_int32(v, &wide);
    *out = static_cast<int16_t>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, uint8_t* out)
{
    int32_t wide = 0;
    bool ok = jsb_unpack_int32(v, &wide);
    *out = static_cast<uint8_t>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, int8_t* out)
{
    int32_t wide = 0;
    bool ok = jsb_unpack_int32(v, &wide);
    *out = static_cast<int8_t>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, long* out)
{
    int64_t wide = 0;
    bool ok = jsb_unpack_long(v, &wide);
    *out = static_cast<long>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, long long* out)
{
    int64_t wide = 0;
    bool ok = jsb_unpack_long(v, &wide);
    *out = static_cast<long long>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, unsigned long* out)
{
    uint64_t wide = 0;
    bool ok = jsb_unpack_ulong(v, &wide);
    *out = static_cast<unsigned long>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, unsigned long long* out)
{
    uint64_t wide = 0;
    bool ok = jsb_unpack_ulong(v, &wide);
    *out = static_cast<unsigned long long>(wide);
    return ok;
}
inline bool unpack(const se::Value& v, engine::Data* out) { return jsb_unpack_data(v, out); }
// A `const engine::Data&` parameter (see Arg) reads the script's bytes where
// they lie (jsb_lend_data): lent for the call, never copied, never let go.
// They are taken after every other argument has been converted (Form), and
// the native function must not run scripts while it reads them.
class LentData {
public:
    LentData() = default;
    LentData(const LentData&) = delete;
    LentData& operator=(const LentData&) = delete;
    engine::Data& data() { return _data; }

private:
    engine::Data _data;
};
inline bool unpack(const se::Value& v, LentData* out) { return jsb_lend_data(v, &out->data()); }
inline bool unpack(const se::Value& v, engine::Value* out) { return jsb_unpack_value(v, out); }
inline bool unpack(const se::Value& v, engine::ValueDict* out) { return jsb_unpack_value_map(v, out); }
inline bool unpack(const se::Value& v, engine::ValueList* out) { return jsb_unpack_value_vector(v, out); }
inline bool unpack(const se::Value& v, std::vector<std::string>* out) { return jsb_unpack_string_vector(v, out); }
inline bool unpack(const se::Value& v, engine::Float2* out) { return v.isObject() && jsb_unpack_vec2(v, out); }
inline bool unpack(const se::Value& v, engine::ByteColor4* out)
{
    return v.isObject() && jsb_unpack_color4b(v, out);
}
// Enumerations cross as 32-bit integers; their values are not tested.
template <class E, std::enable_if_t<std::is_enum<E>::value, int> = 0>
bool unpack(const se::Value& v, E* out)
{
    int32_t raw = 0;
    bool ok = jsb_unpack_int32(v, &raw);
    *out = static_cast<E>(raw);
    return ok;
}
// A native object: its class must be T's (or derive from it, or declare T
// as an interface); undefined and null give a null pointer.
template <class T>
bool unpack(const se::Value& v, T** out)
{
    std::remove_const_t<T>* native = nullptr;
    bool ok = jsb_unwrap_native(v, &native);
    *out = native;
    return ok;
}

// An argument that must name an object (a native operation that cannot
// take null): undefined and null fail like a value of the wrong type.
template <class P>
struct NonNull {
    P pointer = nullptr;
    operator P() const { return pointer; }
};
template <class T>
bool unpack(const se::Value& v, NonNull<T*>* out)
{
    return unpack(v, &out->pointer) && out->pointer != nullptr;
}

// --- result conversions, by the result's C++ type ----------------------------
// engine::Float2 has none on purpose: it is a point or a size, so its lines
// name the conversion (JSB_METHOD_PACKED / JSB_AUTO_METHOD_PACKED).

inline bool pack(bool v, se::Value* out) { return jsb_pack_bool(v, out); }
inline bool pack(int8_t v, se::Value* out) { return jsb_pack_int32(v, out); }
inline bool pack(uint8_t v, se::Value* out) { return jsb_pack_uint32(v, out); }
inline bool pack(int16_t v, se::Value* out) { return jsb_pack_int32(v, out); }
inline bool pack(uint16_t v, se::Value* out) { return jsb_pack_uint32(v, out); }
inline bool pack(int32_t v, se::Value* out) { return jsb_pack_int32(v, out); }
inline bool pack(uint32_t v, se::Value* out) { return jsb_pack_uint32(v, out); }
inline bool pack(long v, se::Value* out) { return jsb_pack_int64(static_cast<int64_t>(v), out); }
inline bool pack(long long v, se::Value* out) { return jsb_pack_int64(static_cast<int64_t>(v), out); }
inline bool pack(unsigned long v, se::Value* out)
{
    out->assignUint64(v);
    return true;
}
inline bool pack(unsigned long long v, se::Value* out)
{
    out->assignUint64(v);
    return true;
}
inline bool pack(float v, se::Value* out) { return jsb_pack_float(v, out); }
inline bool pack(double v, se::Value* out) { return jsb_pack_double(v, out); }
inline bool pack(const std::string& v, se::Value* out) { return jsb_pack_string(v, out); }
inline bool pack(const char* v, se::Value* out)
{
    if (!v) {
        out->assignNull();
        return true;
    }
    out->assignString(v);
    return true;
}
inline bool pack(const engine::Data& v, se::Value* out) { return jsb_pack_data(v, out); }
// A result handed over by value gives its block or characters to the script
// value instead of a copy.
inline bool pack(engine::Data&& v, se::Value* out) { return jsb_pack_data(std::move(v), out); }
inline bool pack(std::string&& v, se::Value* out) { return jsb_pack_string(std::move(v), out); }
inline bool pack(const engine::Value& v, se::Value* out) { return jsb_pack_value(v, out); }
inline bool pack(const engine::ValueDict& v, se::Value* out) { return jsb_pack_value_map(v, out); }
inline bool pack(const engine::ValueList& v, se::Value* out) { return jsb_pack_value_vector(v, out); }
inline bool pack(const std::vector<std::string>& v, se::Value* out) { return jsb_pack_string_vector(v, out); }
inline bool pack(const engine::Float4& v, se::Value* out) { return jsb_pack_vec4(v, out); }
template <class E, std::enable_if_t<std::is_enum<E>::value, int> = 0>
bool pack(E v, se::Value* out)
{
    return jsb_pack_int32(static_cast<int32_t>(v), out);
}
// A script object the native side already holds (a typed array, say): that
// object, without a root of the result's own; null for none.
inline bool pack(se::Object* v, se::Value* out)
{
    out->assignObject(v, false);
    return true;
}
// A native object: its one script object (jsb_wrap_native<T>).
template <class T>
bool pack(T* v, se::Value* out)
{
    return jsb_wrap_native(const_cast<std::remove_const_t<T>*>(v), out);
}

// The conversions of one C++ type. Specialise it (JSB_CONVERT_WITH,
// JSB_PACK_WITH) for a type whose conversion is not the one above, before
// the first line that uses the type.
template <class T>
struct Convert {
    template <class U = T>
    static auto unpack(const se::Value& v, U* out) -> decltype(::jsb_auto::unpack(v, out))
    {
        return ::jsb_auto::unpack(v, out);
    }
    template <class U = const T&>
    static auto pack(U&& v, se::Value* out) -> decltype(::jsb_auto::pack(std::forward<U>(v), out))
    {
        return ::jsb_auto::pack(std::forward<U>(v), out);
    }
};

template <class T, class = void>
struct HasPack : std::false_type {};
template <class T>
struct HasPack<T, std::void_t<decltype(Convert<T>::pack(std::declval<const T&>(), static_cast<se::Value*>(nullptr)))>>
    : std::true_type {};

// Packs a value whose declared C++ type is R (a result, a field, a callback
// parameter). A reference to a class object without a conversion of its own
// is wrapped by its address (the object inside its owner); a class object
// by value cannot be and must name a conversion.
template <class R, class V>
bool packAs(V&& value, se::Value* out)
{
    using D = std::decay_t<R>;
    if constexpr (HasPack<D>::value) {
        return Convert<D>::pack(std::forward<V>(value), out);
    } else if constexpr (std::is_lvalue_reference<R>::value && std::is_class<D>::value) {
        return jsb_wrap_native(const_cast<std::remove_const_t<D>*>(&value), out);
    } else {
        static_assert(AlwaysFalse<R>::value, "no script conversion for this type: declare one with JSB_PACK_WITH");
        return false;
    }
}

// --- script functions handed to native code ----------------------------------

// What one std::function made from a script function holds (shared by its
// copies): the this object of the binding call (a reference, no root) and
// the function. The function is rooted while any copy lives, and linked to
// the this object (jsb.registerNativeRef); given a child slot, it is instead
// held by the this object itself (se::Object::holdChild), neither rooted nor
// linked, so a function whose closure reaches its owner does not keep the
// owner alive, and one replaced in its slot goes.
// A call from native code goes to the script with the held this object
// while that object is alive (se::Object::isAlive: not yet found
// unreachable by the collector), else without one - or not at all for a
// function its owner held, which goes with the owner. It is skipped when
// the function belongs to an earlier engine generation or while the
// collector runs. A script exception is reported and stays in the script.
// Main thread only.
class ScriptCallbackTarget {
public:
    ScriptCallbackTarget(se::Object* thisObject, const se::Value& function, const char* childSlot = nullptr);
    ~ScriptCallbackTarget();
    ScriptCallbackTarget(const ScriptCallbackTarget&) = delete;
    ScriptCallbackTarget& operator=(const ScriptCallbackTarget&) = delete;

    // Whether a call can reach the script now (checked before its
    // arguments are converted, which may make script objects).
    bool canCall() const;
    // The script function's result goes to *result when given (undefined
    // when the call could not be made or threw).
    void call(const se::ValueList& args, se::Value* result = nullptr);

private:
    se::Value _this;
    se::Value _function;
    bool _heldByOwner = false;
};

// The name a callback's result type has in its failure message.
template <class R>
struct TypeName {
    static constexpr const char* value = "value";
};
template <>
struct TypeName<bool> {
    static constexpr const char* value = "bool";
};
template <>
struct TypeName<int> {
    static constexpr const char* value = "int";
};
template <>
struct TypeName<float> {
    static constexpr const char* value = "float";
};
template <>
struct TypeName<std::string> {
    static constexpr const char* value = "std::string";
};

// What a callback with a result answers: the script's result converted to
// R; a result that does not convert is reported and gives R{}.
void reportCallbackResultFailure(const char* typeName);
template <class R>
R callbackResult(const se::Value& result, const char* typeName)
{
    R out{};
    if (!Convert<R>::unpack(result, &out)) {
        reportCallbackResultFailure(typeName);
        return R{};
    }
    return out;
}

// A callback argument: a callable object gives a std::function calling it;
// anything else an empty std::function. Never fails. A callback with a
// result answers the script function's result converted to its type (a
// call that cannot be made answers the type's zero value). Given a child
// slot, the this object holds the function there (see ScriptCallbackTarget)
// and a non-function empties the slot.
template <class R, class... A>
std::function<R(A...)> makeScriptCallback(se::State& s, const se::Value& v, const char* childSlot = nullptr)
{
    se::Object* function = v.asObject();
    if (!function || !function->isCallable()) {
        if (childSlot && s.scriptThis())
            s.scriptThis()->holdChild(childSlot, nullptr);
        return {};
    }
    auto target = std::make_shared<ScriptCallbackTarget>(s.scriptThis(), v, childSlot);
    return [target](A... args) -> R {
        se::Value result;
        if (target->canCall()) {
            se::ValueList values(sizeof...(A));
            size_t i = 0;
            (void)i;
            ((void)packAs<A>(args, &values[i++]), ...);
            target->call(values, &result);
        }
        if constexpr (!std::is_void<R>::value)
            return callbackResult<R>(result, TypeName<R>::value);
    };
}

template <class T>
bool unpackArgument(se::State&, const se::Value& v, T* out)
{
    return Convert<T>::unpack(v, out);
}
template <class R, class... A>
bool unpackArgument(se::State& s, const se::Value& v, std::function<R(A...)>* out)
{
    *out = makeScriptCallback<R, A...>(s, v);
    return true;
}

// A callback parameter whose function the this object holds in the slot
// Slot::name, neither rooted nor linked (see ScriptCallbackTarget): for
// callbacks that are usually closures over their own object, which a root
// would keep for as long as the scripts run. `owner` is the object holding
// it (the call's this).
template <class Slot, class F>
struct HeldCallback;
template <class Slot, class R, class... A>
struct HeldCallback<Slot, R(A...)> {
    std::function<R(A...)> function;
    se::Object* owner = nullptr;
};
template <class Slot, class R, class... A>
bool unpackArgument(se::State& s, const se::Value& v, HeldCallback<Slot, R(A...)>* out)
{
    out->function = makeScriptCallback<R, A...>(s, v, Slot::name);
    out->owner = s.scriptThis();
    return true;
}

// --- signatures ----------------------------------------------------------------

// What an argument is converted into, and how it is handed to the call.
template <class T>
struct Arg {
    using Storage = std::remove_cv_t<std::remove_reference_t<T>>;
    static Storage& pass(Storage& v) { return v; }
};
template <>
struct Arg<const char*> {
    using Storage = std::string;
    static const char* pass(std::string& v) { return v.c_str(); }
};
template <>
struct Arg<const engine::Data&> {
    using Storage = LentData;
    static const engine::Data& pass(LentData& v) { return v.data(); }
};

template <class F>
struct Signature;
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// The first parameter of an adapter: a free function `R f(Self<C>, A...)`
// declared as an instance function of C (or of a class derived from C)
// receives the native this there, and the script passes only A...
template <class C>
struct Self {
    C* object;
    C* operator->() const { return object; }
};
template <class R, class C, class... A>
struct Signature<R (*)(Self<C>, A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class F>
struct SelfOf {
    using type = void;
};
template <class R, class C, class... A>
struct SelfOf<R (*)(Self<C>, A...)> {
    using type = C;
};

template <class F>
using ArgsOf = typename Signature<F>::Args;
template <class F>
constexpr size_t kArity = std::tuple_size<ArgsOf<F>>::value;
template <class F, size_t I>
using ArgOf = Arg<std::tuple_element_t<I, ArgsOf<F>>>;

template <class F, class Indices>
struct StorageOf;
template <class F, size_t... I>
struct StorageOf<F, std::index_sequence<I...>> {
    using type = std::tuple<typename ArgOf<F, I>::Storage...>;
};
template <class F>
using Storage = typename StorageOf<F, std::make_index_sequence<kArity<F>>>::type;

// The type of a data member.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Type = T;
    using Owner = C;
};

template <auto Fn, class Class, size_t... I>
inline decltype(auto) invoke(Class* cobj, Storage<decltype(Fn)>& st, std::index_sequence<I...>)
{
    using F = decltype(Fn);
    if constexpr (std::is_member_function_pointer<F>::value)
        return (cobj->*Fn)(ArgOf<F, I>::pass(std::get<I>(st))...);
    else if constexpr (!std::is_void<typename SelfOf<F>::type>::value)
        return Fn(Self<typename SelfOf<F>::type>{cobj}, ArgOf<F, I>::pass(std::get<I>(st))...);
    else
        return Fn(ArgOf<F, I>::pass(std::get<I>(st))...);
}

inline void reportArguments(const Site& site)
{
    se::bindingError(site.file, site.line, site.name, "Error processing arguments");
}

// The native this of an instance binding, as the binding's class. Every
// instance function, getter and setter of the family reads it here, first
// and again once its arguments are converted (see se::State::nativeThis).
template <class Class>
inline Class* nativeOf(se::State& s, const Site& site)
{
    auto* cobj = static_cast<Class*>(s.nativeThis());
    if (!cobj)
        se::bindingError(site.file, site.line, site.name, "Invalid Native Object");
    return cobj;
}

// --- one form of a call: a native function and the values of its left-out
// trailing parameters -------------------------------------------------------------

enum class Outcome { Done, Failed, NotTaken };

// Arguments a call takes after all others (see Form::convert): lent bytes
// and native objects.
template <class S>
struct TakenLast : std::bool_constant<std::is_same<S, LentData>::value || std::is_pointer<S>::value> {};
template <class P>
struct TakenLast<NonNull<P>> : std::true_type {};

// What a form does with the native function's result: pack it (functions),
// with the type's conversion or a named packer, or bind the new object
// (constructors).
struct PackByType {};
template <auto Packer>
struct PackWith {};
struct BindNew {};

template <auto Fn, class... Defaults>
struct Form {
    using F = decltype(Fn);
    static constexpr size_t kFull = kArity<F>;
    static_assert(sizeof...(Defaults) <= kFull, "more defaults than parameters");
    static constexpr size_t kRequired = kFull - sizeof...(Defaults);

    std::tuple<Defaults...> defaults;

    // Converts the first `given` arguments (the others take their defaults),
    // calls and hands the result on. With `silent` a failed argument
    // conversion is not reported and the form counts as not taken.
    template <class Result, class Class>
    Outcome run(Class* cobj, se::State& s, const Site& site, size_t given, bool silent) const
    {
        Storage<F> st{};
        fillDefaults(st, given, std::make_index_sequence<sizeof...(Defaults)>());
        bool ok = convert(s, st, given, std::make_index_sequence<kFull>());
        if (!ok) {
            if (silent)
                return Outcome::NotTaken;
            reportArguments(site);
            return Outcome::Failed;
        }
        // The conversions may have run the script, and the script may have
        // let the native this go: the call acts on what exists now.
        if constexpr (!std::is_void<Class>::value) {
            if (cobj && !(cobj = nativeOf<Class>(s, site)))
                return Outcome::Failed;
        }
        return finish<Result>(cobj, s, site, st);
    }

private:
    template <size_t... J>
    void fillDefaults(Storage<F>& st, size_t given, std::index_sequence<J...>) const
    {
        ((kRequired + J >= given ? (void)(std::get<kRequired + J>(st) = std::get<J>(defaults)) : (void)0), ...);
    }

    template <size_t I>
    static constexpr bool kTakenLast = TakenLast<std::tuple_element_t<I, Storage<F>>>::value;

    // Left to right, except that lent bytes and native objects are taken
    // last: converting another argument may run the script (a toString, a
    // getter), which can shrink, grow or detach the buffer whose bytes
    // would already be held, or let go of a native object already taken.
    // So the call sees the bytes the array holds, and the objects that
    // exist, once every other argument is converted; taking them runs no
    // script.
    template <size_t... I>
    static bool convert(se::State& s, Storage<F>& st, size_t given, std::index_sequence<I...>)
    {
        const se::ValueList& args = s.arguments();
        bool ok = true;
        ((I < given && !kTakenLast<I> ? (void)(ok &= unpackArgument(s, args[I], &std::get<I>(st))) : (void)0), ...);
        ((I < given && kTakenLast<I> ? (void)(ok &= unpackArgument(s, args[I], &std::get<I>(st))) : (void)0), ...);
        return ok;
    }

    template <class Result, class Class>
    static Outcome finish(Class* cobj, se::State& s, const Site& site, Storage<F>& st)
    {
        using R = typename Signature<F>::Result;
        auto all = std::make_index_sequence<kFull>();
        if constexpr (std::is_same<Result, BindNew>::value) {
            // A "ctor" call's conversions may have run the script, which may
            // have bound a native object to the same this meanwhile (another
            // "ctor" call): a second one would leave the first unowned.
            if (se::jsglue::readNativePointer(s.scriptThis()->jsObject())) {
                se::bindingError(site.file, site.line, site.name, "Invalid Native Object");
                return Outcome::Failed;
            }
            bindNew(s, invoke<Fn>(cobj, st, all));
            return Outcome::Done;
        } else if constexpr (std::is_void<R>::value) {
            invoke<Fn>(cobj, st, all);
            return Outcome::Done;
        } else {
            bool ok = packResult(Result(), invoke<Fn>(cobj, st, all), &s.result());
            if (!ok) {
                reportArguments(site);
                return Outcome::Failed;
            }
            return Outcome::Done;
        }
    }

    template <class V>
    static bool packResult(PackByType, V&& value, se::Value* out)
    {
        return packAs<typename Signature<F>::Result>(std::forward<V>(value), out);
    }
    template <auto Packer, class V>
    static bool packResult(PackWith<Packer>, V&& value, se::Value* out)
    {
        return Packer(std::forward<V>(value), out);
    }

    template <class T>
    static void bindNew(se::State& s, T* native)
    {
        if (!native)
            return;
        s.scriptThis()->bindNative(native);
        if constexpr (!std::is_base_of<engine::Ref, T>::value)
            se::ScriptOwnedNativeMap::insert(native);
    }
};

template <auto Fn, class... Defaults>
Form<Fn, std::decay_t<Defaults>...> form(Defaults&&... defaults)
{
    return {std::tuple<std::decay_t<Defaults>...>(std::forward<Defaults>(defaults)...)};
}

// Native constructor of T from the given parameter types, as a form's
// function (allocation does not throw; null when it fails).
template <class T, class... A>
T* construct(A... args)
{
    return new (std::nothrow) T(std::forward<A>(args)...);
}

// The native function with every pointer parameter refused when null
// (JSB_REFUSE_NULL): for operations that would keep or read a null object.
template <class A>
struct Guarded {
    using type = A;
};
template <class U>
struct Guarded<U*> {
    using type = NonNull<U*>;
};
template <auto Fn, class F = decltype(Fn)>
struct RefuseNull;
template <auto Fn, class R, class C, class... A>
struct RefuseNull<Fn, R (C::*)(A...)> {
    static R call(Self<C> self, typename Guarded<A>::type... args) { return (self.object->*Fn)(static_cast<A>(args)...); }
};
template <auto Fn, class R, class C, class... A>
struct RefuseNull<Fn, R (C::*)(A...) const> {
    static R call(Self<C> self, typename Guarded<A>::type... args) { return (self.object->*Fn)(static_cast<A>(args)...); }
};
template <auto Fn, class R, class... A>
struct RefuseNull<Fn, R (*)(A...)> {
    static R call(typename Guarded<A>::type... args) { return Fn(static_cast<A>(args)...); }
};

// A native setter `void C::set(const std::function<F>&)` whose function its
// this object holds (JSB_METHOD_HOLDING_CALLBACK).
template <auto Fn, class Slot, class M = decltype(Fn)>
struct HoldingCallback;
template <auto Fn, class Slot, class C, class F>
struct HoldingCallback<Fn, Slot, void (C::*)(const std::function<F>&)> {
    static void call(Self<C> self, HeldCallback<Slot, F> callback) { (self.object->*Fn)(callback.function); }
};

// --- bodies ------------------------------------------------------------------------

// One form accepting every count from its required to its full count; any
// other count reports the full count as expected.
template <class Result, class Class, class FormT>
bool callForm(Class* cobj, se::State& s, const Site& site, const FormT& f)
{
    size_t argc = s.arguments().size();
    if (argc >= FormT::kRequired && argc <= FormT::kFull)
        return f.template run<Result>(cobj, s, site, argc, false) == Outcome::Done;
    se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc), static_cast<int>(FormT::kFull));
    return false;
}

// Several forms (overloads), tried in order: a form is taken when the count
// is its own (the parameters its defaults do not cover) and every argument
// converts; a failed conversion moves on silently. None taken: the short
// count line.
template <class Result, class Class, class... Forms>
bool callForms(Class* cobj, se::State& s, const Site& site, const Forms&... forms)
{
    size_t argc = s.arguments().size();
    Outcome outcome = Outcome::NotTaken;
    auto attempt = [&](const auto& f) {
        using FormT = std::decay_t<decltype(f)>;
        if (outcome == Outcome::NotTaken && argc == FormT::kRequired)
            outcome = f.template run<Result>(cobj, s, site, argc, true);
    };
    (attempt(forms), ...);
    if (outcome == Outcome::NotTaken)
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc));
    return outcome == Outcome::Done;
}

template <class Class, class Result, class FormT>
bool methodBody(se::State& s, const Site& site, const FormT& f)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    return callForm<Result>(cobj, s, site, f);
}

template <class Class, class Result, class FormT>
bool staticBody(se::State& s, const Site& site, const FormT& f)
{
    return callForm<Result, Class>(nullptr, s, site, f);
}

template <class Class, class... Forms>
bool methodFormsBody(se::State& s, const Site& site, const Forms&... forms)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    return callForms<PackByType>(cobj, s, site, forms...);
}

template <class Class, class... Forms>
bool staticFormsBody(se::State& s, const Site& site, const Forms&... forms)
{
    return callForms<PackByType, Class>(nullptr, s, site, forms...);
}

// A binding whose arguments have no conversion: the accepted count always
// fails with "Error processing arguments", other counts with the count line.
template <class Class, bool Instance>
bool noConversionBody(se::State& s, const Site& site, size_t count)
{
    if constexpr (Instance) {
        if (!nativeOf<Class>(s, site))
            return false;
    }
    size_t argc = s.arguments().size();
    if (argc == count)
        reportArguments(site);
    else
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc), static_cast<int>(count));
    return false;
}

// A call whose text argument was over the function's limit and left
// unconverted (SE_FUNCTION_TEXT_LIMIT), before the body refuses it: the
// checks the generic form makes first, the native object and a count of at
// most `full` (reported as the full count otherwise). The native object, or
// null when a check failed.
template <class Class>
Class* overLimitCallTarget(se::State& s, const Site& site, size_t full)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return nullptr;
    const size_t argc = s.arguments().size();
    if (argc > full) {
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc), static_cast<int>(full));
        return nullptr;
    }
    return cobj;
}

// Constructor of a class: the native object from its default constructor
// (arguments neither passed nor counted), bound to the new script object;
// an engine::Ref starts with the reference the script object holds, other
// objects are recorded as script-owned.
template <class T>
bool constructorBody(se::State& s)
{
    T* native = new (std::nothrow) T();
    if (!native)
        return true;
    s.scriptThis()->bindNative(native);
    if constexpr (!std::is_base_of<engine::Ref, T>::value)
        se::ScriptOwnedNativeMap::insert(native);
    return true;
}

template <class... Forms>
bool constructorFormsBody(se::State& s, const Site& site, const Forms&... forms)
{
    return callForms<BindNew, void>(nullptr, s, site, forms...);
}

// Finalizer: an engine::Ref gives back the script object's reference; other
// objects are deleted when a script constructor made them.
template <class T>
bool finalizerBody(se::State& s)
{
    if constexpr (std::is_base_of<engine::Ref, T>::value)
        static_cast<T*>(s.nativeThis())->dropRef();
    else
        se::deleteIfScriptOwned<T>(s.nativeThis());
    return true;
}

template <class Class, auto Member>
bool getterBody(se::State& s, const Site& site)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    // The conversion's own answer is not tested: a getter never fails after
    // finding its object.
    packAs<decltype((cobj->*Member))>(cobj->*Member, &s.result());
    return true;
}

template <class Class, auto Member, auto Packer>
bool getterPackedBody(se::State& s, const Site& site)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    Packer(cobj->*Member, &s.result());
    return true;
}

// After is called with the object once a new value is stored (nullptr: no
// call).
template <class Class, auto Member, auto After = nullptr>
bool setterBody(se::State& s, const Site& site)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    using M = typename MemberOf<decltype(Member)>::Type;
    static_assert(!std::is_same<std::decay_t<M>, const char*>::value, "a C-string field needs a hand-written setter");
    typename Arg<M>::Storage value{};
    if (!unpackArgument(s, s.arguments()[0], &value)) {
        se::bindingError(site.file, site.line, site.name, "Error processing new value");
        return false;
    }
    // The conversion may have run the script, which may have let the object go.
    cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    cobj->*Member = Arg<M>::pass(value);
    if constexpr (!std::is_null_pointer<decltype(After)>::value)
        After(cobj);
    return true;
}

// --- classes -------------------------------------------------------------------------

enum class MemberKind { Accessor, Method, Static };

struct Member {
    MemberKind kind;
    const char* name;
    JSObjectCallAsFunctionCallback function; // getter for accessors
    JSObjectCallAsFunctionCallback setter;   // accessors only; may be null
};

// The script class of native type T: what its lines declare, and the class
// and prototype of the current engine generation (the per-class globals
// that derived classes and hand-written bindings read).
template <class T>
struct ClassOf {
    static inline se::Class* cls = nullptr;
    static inline se::Object* proto = nullptr;
    static inline uint32_t vmId = 0;
    static inline JSObjectCallAsConstructorCallback constructor = nullptr;
    static inline JSObjectFinalizeCallback finalizer = nullptr;

    static std::vector<Member>& members()
    {
        static std::vector<Member> list;
        return list;
    }
    // Null before the class is registered in the running engine.
    static se::Class* current() { return vmId == se::ScriptEngine::shared()->vmId() ? cls : nullptr; }
    static se::Object* currentPrototype() { return current() ? proto : nullptr; }
};

// What each line adds to its class (a static object per line, made before
// main, in the order of the lines).
struct MemberAdder {
    MemberAdder(std::vector<Member>& list, const Member& member) { list.push_back(member); }
};

// --- the argument counts the lines accept (read by the reference's drift check) --------

// A set of argument counts: bit n stands for n arguments.
using CountSet = uint64_t;

constexpr CountSet countBit(size_t n) { return n < 64 ? CountSet(1) << n : 0; }

// A single form: every count from its required to its full one.
template <class FormT>
constexpr CountSet formCounts()
{
    CountSet counts = 0;
    for (size_t n = FormT::kRequired; n <= FormT::kFull; ++n)
        counts |= countBit(n);
    return counts;
}
// Several forms (callForms): each takes its own required count.
template <class... Forms>
CountSet formsCounts(const Forms&...)
{
    return (countBit(Forms::kRequired) | ... | CountSet(0));
}

// One line's record: the native class's type name, the script name, whether
// it is static, and the counts it accepts. Hand-written bodies check their
// counts themselves and have no record.
struct DeclaredCounts {
    const char* typeName;
    const char* scriptName;
    bool isStatic;
    CountSet counts;
};
std::vector<DeclaredCounts>& declaredCounts();
// The script name each registered class is published under, by type name.
std::vector<std::pair<const char*, const char*>>& declaredClassNames();

struct CountsNote {
    CountsNote(const char* typeName, const char* scriptName, bool isStatic, CountSet counts)
    {
        declaredCounts().push_back({typeName, scriptName, isStatic, counts});
    }
};
struct ClassNameNote {
    ClassNameNote(const char* typeName, const char* scriptName)
    {
        declaredClassNames().emplace_back(typeName, scriptName);
    }
};
struct ConstructorAdder {
    ConstructorAdder(JSObjectCallAsConstructorCallback* slot, JSObjectCallAsConstructorCallback entry)
    {
        *slot = entry;
    }
};
struct FinalizerAdder {
    FinalizerAdder(JSObjectFinalizeCallback* slot, JSObjectFinalizeCallback entry) { *slot = entry; }
};

template <class T, class I>
void* castToInterface(void* native)
{
    return static_cast<I*>(static_cast<T*>(native));
}

template <class T, class I>
struct InterfaceAdder {
    InterfaceAdder()
    {
        static_assert(std::is_base_of<I, T>::value, "the class does not derive from the interface");
        jsb_detail::addInterfaceCast(
            {&typeid(I), &ClassOf<T>::cls, &ClassOf<T>::vmId, &castToInterface<T, I>});
    }
};

template <class T>
void holdRefOf(void* native)
{
    static_cast<T*>(native)->holdRef();
}
template <class T>
constexpr void (*holdRefFor())(void*)
{
    if constexpr (std::is_base_of<engine::Ref, T>::value)
        return &holdRefOf<T>;
    else
        return nullptr;
}

// Where the parent's part starts inside T (0 for a first base).
template <class T, class P>
__attribute__((no_sanitize("undefined"))) std::ptrdiff_t parentOffset()
{
    alignas(T) static unsigned char probe[sizeof(T)];
    T* object = reinterpret_cast<T*>(probe);
    return reinterpret_cast<unsigned char*>(static_cast<P*>(object)) - probe;
}

// Reports a class whose native parent does not start where the object does:
// the parent's bindings would then read the wrong address.
void reportParentOffset(const char* scriptName);

// Publishes the class of T into the namespace object: accessors, then
// instance functions, then static functions (each in the order of their
// lines), the finalizer, the class registry entry under T's type name and
// the per-class globals. Parent is the native parent class (its prototype
// is read now) or void.
template <class T, class Parent>
bool registerClass(se::Object* ns, const char* scriptName)
{
    using Info = ClassOf<T>;
    se::Object* parentPrototype = nullptr;
    if constexpr (!std::is_void<Parent>::value) {
        static_assert(std::is_base_of<Parent, T>::value, "the parent class is not a base of the class");
        if (parentOffset<T, Parent>() != 0)
            reportParentOffset(scriptName);
        parentPrototype = ClassOf<Parent>::currentPrototype();
    }
    se::Class* cls = se::Class::make(scriptName, ns, parentPrototype, Info::constructor);
    for (MemberKind kind : {MemberKind::Accessor, MemberKind::Method, MemberKind::Static}) {
        for (const Member& member : Info::members()) {
            if (member.kind != kind)
                continue;
            if (kind == MemberKind::Accessor)
                cls->addAccessor(member.name, member.function, member.setter);
            else if (kind == MemberKind::Method)
                cls->addMethod(member.name, member.function);
            else
                cls->addStaticMethod(member.name, member.function);
        }
    }
    if (Info::finalizer)
        cls->setFinalizer(Info::finalizer);
    cls->publish();

    static const se::NativeBinding binding{&typeid(T), jsb_wrap_mode<T>::value, holdRefFor<T>()};
    cls->setNativeBinding(&binding);
    jsb_class_registry_insert(typeid(T).name(), cls);
    Info::proto = cls->prototypeObject();
    Info::cls = cls;
    Info::vmId = se::ScriptEngine::shared()->vmId();
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- module helpers ----------------------------------------------------------------------

// The namespace object of a module: the global's property `name`, made a new
// plain object when it is missing or not an object. *holder keeps it.
se::Object* namespaceObject(se::Object* global, const char* name, se::Value* holder);

// Cuts the script object of a native object that is going away (a singleton
// destroyed, a runtime object recycled) loose from it: the map entry, its
// roots and the native pointer go, and so does the reference its finalizer
// would have dropped; later calls through it report "Invalid Native Object".
// Not inside garbage collection (defer with CleanupTask::runWhenPoolClears).
void detachScriptObject(void* native);

// --- the define-only forms (for hand-written register functions) ---------------------------

template <class Class, auto Fn, auto Pack = nullptr>
inline bool callMethod(se::State& s, const Site& site)
{
    if constexpr (std::is_null_pointer<decltype(Pack)>::value)
        return methodBody<Class, PackByType>(s, site, form<Fn>());
    else
        return methodBody<Class, PackWith<Pack>>(s, site, form<Fn>());
}

template <class Class, auto Fn, auto Pack = nullptr>
inline bool callStatic(se::State& s, const Site& site)
{
    if constexpr (std::is_null_pointer<decltype(Pack)>::value)
        return staticBody<Class, PackByType>(s, site, form<Fn>());
    else
        return staticBody<Class, PackWith<Pack>>(s, site, form<Fn>());
}

template <class Class, auto Fn, class Last>
inline bool callMethodOptionalLast(se::State& s, const Site& site, Last fallback)
{
    return methodBody<Class, PackByType>(s, site, form<Fn>(fallback));
}

} // namespace jsb_auto

#define JSB_AUTO_SITE(name) ::jsb_auto::Site{#name, __FILE__, __LINE__}

// ---- the define-only forms ------------------------------------------------------------------

// Instance function `name` over Class::member.
#define JSB_AUTO_METHOD(name, Class, member)                                                        \
    static bool name(se::State& s) { return ::jsb_auto::callMethod<Class, &Class::member>(s, JSB_AUTO_SITE(name)); } \
    SE_FUNCTION(name)

// As JSB_AUTO_METHOD, the result converted by `packer` (a jsb_pack_* function).
#define JSB_AUTO_METHOD_PACKED(name, Class, member, packer)                                         \
    static bool name(se::State& s)                                                                  \
    {                                                                                               \
        return ::jsb_auto::callMethod<Class, &Class::member, &packer>(s, JSB_AUTO_SITE(name));      \
    }                                                                                               \
    SE_FUNCTION(name)

// Instance function whose last argument may be left out (`fallback` then).
#define JSB_AUTO_METHOD_OPTIONAL_LAST(name, Class, member, fallback)                                \
    static bool name(se::State& s)                                                                  \
    {                                                                                               \
        return ::jsb_auto::callMethodOptionalLast<Class, &Class::member>(s, JSB_AUTO_SITE(name), fallback); \
    }                                                                                               \
    SE_FUNCTION(name)

// Static function `name` over Class::member.
#define JSB_AUTO_STATIC(name, Class, member)                                                        \
    static bool name(se::State& s) { return ::jsb_auto::callStatic<Class, &Class::member>(s, JSB_AUTO_SITE(name)); } \
    SE_FUNCTION(name)

// ---- the family: each line defines a binding and enters it in its class ----------------------
// T is the bound native class (a name in scope, e.g. after `using`), binding
// the binding's name (printed in its messages), member the native member.

// Enters hand-written bodies (`static bool body(se::State& s)`) in T's class.
#define JSB_ADD_METHOD(T, scriptName, body)                                                         \
    SE_FUNCTION(body)                                                                               \
    static const ::jsb_auto::MemberAdder body##_jsbMember(                                          \
        ::jsb_auto::ClassOf<T>::members(), {::jsb_auto::MemberKind::Method, scriptName, SE_ENTRY(body), nullptr});
// The same for a body whose text arguments have a limit (SE_FUNCTION_TEXT_LIMIT).
#define JSB_ADD_METHOD_TEXT_LIMIT(T, scriptName, body, maxTextUnits)                                \
    SE_FUNCTION_TEXT_LIMIT(body, maxTextUnits)                                                      \
    static const ::jsb_auto::MemberAdder body##_jsbMember(                                          \
        ::jsb_auto::ClassOf<T>::members(), {::jsb_auto::MemberKind::Method, scriptName, SE_ENTRY(body), nullptr});
#define JSB_ADD_STATIC(T, scriptName, body)                                                         \
    SE_FUNCTION(body)                                                                               \
    static const ::jsb_auto::MemberAdder body##_jsbMember(                                          \
        ::jsb_auto::ClassOf<T>::members(), {::jsb_auto::MemberKind::Static, scriptName, SE_ENTRY(body), nullptr});
#define JSB_ADD_GETTER(T, name, getter)                                                             \
    SE_GETTER(getter)                                                                               \
    static const ::jsb_auto::MemberAdder getter##_jsbMember(                                        \
        ::jsb_auto::ClassOf<T>::members(), {::jsb_auto::MemberKind::Accessor, name, SE_ENTRY(getter), nullptr});
#define JSB_ADD_ACCESSOR(T, name, getter, setter)                                                   \
    SE_GETTER(getter)                                                                               \
    SE_SETTER(setter)                                                                               \
    static const ::jsb_auto::MemberAdder getter##_jsbMember(                                        \
        ::jsb_auto::ClassOf<T>::members(),                                                          \
        {::jsb_auto::MemberKind::Accessor, name, SE_ENTRY(getter), SE_ENTRY(setter)});
// Hand-written constructor body (bind the native object to s.scriptThis();
// the entry calls the script's "_ctor" afterwards).
#define JSB_ADD_CONSTRUCTOR(T, body)                                                                \
    SE_CONSTRUCTOR(body, ::jsb_auto::ClassOf<T>::cls)                                               \
    static const ::jsb_auto::ConstructorAdder body##_jsbConstructor(&::jsb_auto::ClassOf<T>::constructor, SE_ENTRY(body));

// Instance function over `fn` (a member function pointer, e.g. an overload
// picked with static_cast), script name, result packer or nullptr, and the
// values of the trailing parameters that may be left out.
#define JSB_METHOD_EX(T, scriptName, binding, fn, packer, ...)                                      \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::methodBody<T, ::jsb_auto::PackerOf<packer>>(s, JSB_AUTO_SITE(binding),   \
                                                                        ::jsb_auto::form<fn>(__VA_ARGS__)); \
    }                                                                                               \
    JSB_ADD_METHOD(T, scriptName, binding)                                                          \
    JSB_NOTE_COUNTS(T, scriptName, binding, false,                                                  \
                    (::jsb_auto::formCounts<decltype(::jsb_auto::form<fn>(__VA_ARGS__))>()))
#define JSB_METHOD(T, member, binding) JSB_METHOD_EX(T, #member, binding, &T::member, nullptr)
#define JSB_METHOD_AS(T, scriptName, member, binding) JSB_METHOD_EX(T, scriptName, binding, &T::member, nullptr)
#define JSB_METHOD_PACKED(T, member, binding, packer) JSB_METHOD_EX(T, #member, binding, &T::member, &packer)
// Trailing defaults: the method accepts every count from the required one to
// the full one.
#define JSB_METHOD_DEFAULTS(T, member, binding, ...)                                                \
    JSB_METHOD_EX(T, #member, binding, &T::member, nullptr, __VA_ARGS__)

// The same for static functions (static members or free functions).
#define JSB_STATIC_EX(T, scriptName, binding, fn, packer, ...)                                      \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::staticBody<T, ::jsb_auto::PackerOf<packer>>(s, JSB_AUTO_SITE(binding),   \
                                                                        ::jsb_auto::form<fn>(__VA_ARGS__)); \
    }                                                                                               \
    JSB_ADD_STATIC(T, scriptName, binding)                                                          \
    JSB_NOTE_COUNTS(T, scriptName, binding, true,                                                   \
                    (::jsb_auto::formCounts<decltype(::jsb_auto::form<fn>(__VA_ARGS__))>()))
#define JSB_STATIC(T, member, binding) JSB_STATIC_EX(T, #member, binding, &T::member, nullptr)
#define JSB_STATIC_AS(T, scriptName, member, binding) JSB_STATIC_EX(T, scriptName, binding, &T::member, nullptr)
#define JSB_STATIC_PACKED(T, member, binding, packer) JSB_STATIC_EX(T, #member, binding, &T::member, &packer)
#define JSB_STATIC_DEFAULTS(T, member, binding, ...)                                                \
    JSB_STATIC_EX(T, #member, binding, &T::member, nullptr, __VA_ARGS__)

// Overloaded names: forms JSB_FORM(fn, values of left-out parameters...),
// tried in order (see callForms).
#define JSB_FORM(fn, ...) ::jsb_auto::form<fn>(__VA_ARGS__)
#define JSB_METHOD_FORMS(T, scriptName, binding, ...)                                               \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::methodFormsBody<T>(s, JSB_AUTO_SITE(binding), __VA_ARGS__);              \
    }                                                                                               \
    JSB_ADD_METHOD(T, scriptName, binding)                                                          \
    JSB_NOTE_COUNTS(T, scriptName, binding, false, ::jsb_auto::formsCounts(__VA_ARGS__))
#define JSB_STATIC_FORMS(T, scriptName, binding, ...)                                               \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::staticFormsBody<T>(s, JSB_AUTO_SITE(binding), __VA_ARGS__);              \
    }                                                                                               \
    JSB_ADD_STATIC(T, scriptName, binding)                                                          \
    JSB_NOTE_COUNTS(T, scriptName, binding, true, ::jsb_auto::formsCounts(__VA_ARGS__))

// A function whose `count` arguments have no conversion: it always fails.
#define JSB_METHOD_NO_CONVERSION(T, scriptName, binding, count)                                     \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::noConversionBody<T, true>(s, JSB_AUTO_SITE(binding), count);             \
    }                                                                                               \
    JSB_ADD_METHOD(T, scriptName, binding)                                                          \
    JSB_NOTE_COUNTS(T, scriptName, binding, false, ::jsb_auto::countBit(count))

// Records the counts a line accepts (see DeclaredCounts).
#define JSB_NOTE_COUNTS(T, scriptName, binding, isStatic, counts)                                   \
    static const ::jsb_auto::CountsNote binding##_jsbCounts(typeid(T).name(), scriptName, isStatic, counts);

// Properties over public fields, converted by the field's exact type.
#define JSB_PROPERTY_AS(T, name, field, getter, setter)                                             \
    static bool getter(se::State& s) { return ::jsb_auto::getterBody<T, &T::field>(s, JSB_AUTO_SITE(getter)); } \
    static bool setter(se::State& s) { return ::jsb_auto::setterBody<T, &T::field>(s, JSB_AUTO_SITE(setter)); } \
    JSB_ADD_ACCESSOR(T, name, getter, setter)
#define JSB_PROPERTY(T, field, getter, setter) JSB_PROPERTY_AS(T, #field, field, getter, setter)
// The same, calling after(T*) once the setter stored a new value.
#define JSB_PROPERTY_NOTIFY(T, field, getter, setter, after)                                         \
    static bool getter(se::State& s) { return ::jsb_auto::getterBody<T, &T::field>(s, JSB_AUTO_SITE(getter)); } \
    static bool setter(se::State& s)                                                                \
    {                                                                                               \
        return ::jsb_auto::setterBody<T, &T::field, after>(s, JSB_AUTO_SITE(setter));               \
    }                                                                                               \
    JSB_ADD_ACCESSOR(T, #field, getter, setter)
#define JSB_PROPERTY_READONLY(T, field, getter)                                                     \
    static bool getter(se::State& s) { return ::jsb_auto::getterBody<T, &T::field>(s, JSB_AUTO_SITE(getter)); } \
    JSB_ADD_GETTER(T, #field, getter)

#define JSB_PROPERTY_READONLY_PACKED(T, field, getter, packer)                                     \
    static bool getter(se::State& s)                                                                \
    {                                                                                               \
        return ::jsb_auto::getterPackedBody<T, &T::field, &packer>(s, JSB_AUTO_SITE(getter));       \
    }                                                                                               \
    JSB_ADD_GETTER(T, #field, getter)

// Constructor from the default constructor (script arguments ignored).
#define JSB_CONSTRUCTOR(T, binding)                                                                 \
    static bool binding(se::State& s) { return ::jsb_auto::constructorBody<T>(s); }                 \
    JSB_ADD_CONSTRUCTOR(T, binding)
// Constructor with overloaded forms: JSB_FORM(JSB_NEW(T, parameter types...),
// values of left-out parameters...).
#define JSB_NEW(T, ...) &::jsb_auto::construct<T, ##__VA_ARGS__>
#define JSB_CONSTRUCTOR_FORMS(T, binding, ...)                                                      \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::constructorFormsBody(s, JSB_AUTO_SITE(binding), __VA_ARGS__);            \
    }                                                                                               \
    JSB_ADD_CONSTRUCTOR(T, binding)
// "ctor": binds a new native object to a script-made this (script
// subclasses); the forms as for JSB_CONSTRUCTOR_FORMS.
#define JSB_CTOR_FUNCTION(T, binding, ...)                                                          \
    static bool binding(se::State& s)                                                               \
    {                                                                                               \
        return ::jsb_auto::constructorFormsBody(s, JSB_AUTO_SITE(binding), __VA_ARGS__);            \
    }                                                                                               \
    SE_CTOR_FUNCTION(binding, ::jsb_auto::ClassOf<T>::cls)                                          \
    static const ::jsb_auto::MemberAdder binding##_jsbMember(                                       \
        ::jsb_auto::ClassOf<T>::members(), {::jsb_auto::MemberKind::Method, "ctor", SE_ENTRY(binding), nullptr});

// Finalizer: drops the engine::Ref reference, or deletes a script-owned object.
#define JSB_FINALIZER(T, binding)                                                                   \
    static bool binding(se::State& s) { return ::jsb_auto::finalizerBody<T>(s); }                   \
    SE_FINALIZER(binding)                                                                           \
    static const ::jsb_auto::FinalizerAdder binding##_jsbFinalizer(&::jsb_auto::ClassOf<T>::finalizer, SE_ENTRY(binding));

// Objects of T may be passed where an I* (a base without a class of its own)
// is expected.
#define JSB_CLASS_INTERFACE(T, I)                                                                   \
    static const ::jsb_auto::InterfaceAdder<T, I> JSB_AUTO_UNIQUE(jsbInterface_);

// The register function of T's class (Parent: the native parent class whose
// prototype the class inherits, or void).
#define JSB_REGISTER_CLASS(T, registerFunction, scriptName, Parent)                                 \
    bool registerFunction(se::Object* ns) { return ::jsb_auto::registerClass<T, Parent>(ns, scriptName); } \
    static const ::jsb_auto::ClassNameNote registerFunction##_jsbClassName(typeid(T).name(), scriptName);

// Conversions of a type other than the default ones (at global scope, in a
// header every user of the type includes, before the first line using it).
#define JSB_CONVERT_WITH(Type, unpacker, packer)                                                    \
    template <>                                                                                     \
    struct jsb_auto::Convert<Type> {                                                                \
        using Native = Type;                                                                        \
        static bool unpack(const se::Value& v, Native* out) { return unpacker(v, out); }            \
        static bool pack(const Native& v, se::Value* out) { return packer(v, out); }                \
    };
#define JSB_PACK_WITH(Type, packer)                                                                 \
    template <>                                                                                     \
    struct jsb_auto::Convert<Type> {                                                                \
        using Native = Type;                                                                        \
        static bool pack(const Native& v, se::Value* out) { return packer(v, out); }                \
    };
#define JSB_UNPACK_WITH(Type, unpacker)                                                             \
    template <>                                                                                     \
    struct jsb_auto::Convert<Type> {                                                                \
        using Native = Type;                                                                        \
        static bool unpack(const se::Value& v, Native* out) { return unpacker(v, out); }            \
    };
// A native function whose pointer parameters refuse undefined and null, as
// the function of a line: JSB_METHOD_EX(T, "name", binding, JSB_REFUSE_NULL(&T::m), nullptr).
#define JSB_REFUSE_NULL(fn) &::jsb_auto::RefuseNull<fn>::call
// A callback setter `void T::member(const std::function<F>&)` whose script
// function the this object holds in a slot named after the script name,
// instead of a root (see jsb_auto::HeldCallback).
#define JSB_METHOD_HOLDING_CALLBACK(T, scriptName, member, binding)                                  \
    struct binding##_slot {                                                                         \
        static constexpr const char* name = scriptName;                                             \
    };                                                                                              \
    using binding##_holding = ::jsb_auto::HoldingCallback<&T::member, binding##_slot>;              \
    JSB_METHOD_EX(T, scriptName, binding, &binding##_holding::call, nullptr)
// How new script objects of T are kept: ValueRooted (plain), PermanentlyRooted
// (rooted) or Retaining (at global scope, before the first wrap of T).
#define JSB_WRAP_MODE(T, mode)                                                                      \
    template <>                                                                                     \
    struct jsb_wrap_mode<T> {                                                                       \
        static constexpr JsbWrapMode value = JsbWrapMode::mode;                                     \
    };

#define JSB_AUTO_CONCAT_(a, b) a##b
#define JSB_AUTO_CONCAT(a, b) JSB_AUTO_CONCAT_(a, b)
#define JSB_AUTO_UNIQUE(prefix) JSB_AUTO_CONCAT(prefix, __LINE__)

namespace jsb_auto {
// The result handling a define line names: by type, or through a packer.
template <auto Packer>
struct PackerSelect {
    using type = PackWith<Packer>;
};
template <>
struct PackerSelect<nullptr> {
    using type = PackByType;
};
template <auto Packer>
using PackerOf = typename PackerSelect<Packer>::type;
} // namespace jsb_auto
