// The declarative form of generated bindings: one line names the binding and
// the native function, and the templates below supply the common body.
//
//     JSB_AUTO_METHOD(js_engine_FileUtils_isFileExist, engine::FileUtils, isFileExist)
//     JSB_AUTO_STATIC(js_engine_Device_getDPI, engine::Device, getDPI)
//
// The body does what every generated binding does, in this order: check the
// native object (instance functions only), match the argument count, convert
// every argument with the conversion of its C++ type (all conversions run,
// left to right, and their successes are combined into one check), call,
// and pack the result with the conversion of the result type. Failures print
// the usual lines (Binding.h) under the binding's name and with the path of
// the file that holds the line (__FILE__ at the line itself, so the build's
// path mapping of split binding files applies), then answer false.
//
// Functions with rules of their own (several signatures, clamped sizes,
// native lists, constructors) keep a hand-written body beside these lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Data.h"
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

// --- argument conversions, by the parameter's C++ type -----------------------

inline bool unpack(const se::Value& v, std::string* out) { return jsb_unpack_string(v, out); }
inline bool unpack(const se::Value& v, bool* out) { return jsb_unpack_bool(v, out); }
inline bool unpack(const se::Value& v, float* out) { return jsb_unpack_float(v, out); }
inline bool unpack(const se::Value& v, int32_t* out) { return jsb_unpack_int32(v, out); }
inline bool unpack(const se::Value& v, engine::Data* out) { return jsb_unpack_data(v, out); }
inline bool unpack(const se::Value& v, engine::ValueDict* out) { return jsb_unpack_value_map(v, out); }
inline bool unpack(const se::Value& v, engine::ValueList* out) { return jsb_unpack_value_vector(v, out); }
inline bool unpack(const se::Value& v, std::vector<std::string>* out) { return jsb_unpack_string_vector(v, out); }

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

// --- result conversions, by the result's C++ type ----------------------------
// engine::Float2 has none on purpose: it is a point or a size, so its lines
// name the conversion (JSB_AUTO_METHOD_PACKED).

inline bool pack(bool v, se::Value* out) { return jsb_pack_bool(v, out); }
inline bool pack(int32_t v, se::Value* out) { return jsb_pack_int32(v, out); }
inline bool pack(int64_t v, se::Value* out) { return jsb_pack_long(static_cast<long>(v), out); }
inline bool pack(float v, se::Value* out) { return jsb_pack_float(v, out); }
inline bool pack(const std::string& v, se::Value* out) { return jsb_pack_string(v, out); }
inline bool pack(const engine::Data& v, se::Value* out) { return jsb_pack_data(v, out); }
inline bool pack(const engine::ValueDict& v, se::Value* out) { return jsb_pack_value_map(v, out); }
inline bool pack(const engine::ValueList& v, se::Value* out) { return jsb_pack_value_vector(v, out); }
inline bool pack(const std::vector<std::string>& v, se::Value* out) { return jsb_pack_string_vector(v, out); }
inline bool pack(const engine::Float4& v, se::Value* out) { return jsb_pack_vec4(v, out); }
template <class T>
bool pack(T* v, se::Value* out)
{
    return jsb_wrap_native(v, out);
}

// --- the body ---------------------------------------------------------------

template <class F>
struct Signature;
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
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

template <auto Fn, class Class, size_t... I>
inline decltype(auto) invoke(Class* cobj, Storage<decltype(Fn)>& st, std::index_sequence<I...>)
{
    using F = decltype(Fn);
    if constexpr (std::is_member_function_pointer<F>::value)
        return (cobj->*Fn)(ArgOf<F, I>::pass(std::get<I>(st))...);
    else
        return Fn(ArgOf<F, I>::pass(std::get<I>(st))...);
}

inline void reportArguments(const Site& site)
{
    se::bindingError(site.file, site.line, site.name, "Error processing arguments");
}

// Converts the first Given arguments (the rest keep what `st` holds), calls
// and packs the result.
template <auto Fn, auto Pack, size_t Given, class Class, size_t... I>
inline bool convertCallPack(Class* cobj, se::State& s, const Site& site, Storage<decltype(Fn)>& st,
                            std::index_sequence<I...> all)
{
    const se::ValueList& args = s.arguments();
    bool ok = true;
    ((I < Given ? (void)(ok &= unpack(args[I], &std::get<I>(st))) : (void)0), ...);
    if (!ok) {
        reportArguments(site);
        return false;
    }
    using R = typename Signature<decltype(Fn)>::Result;
    if constexpr (std::is_void<R>::value) {
        invoke<Fn>(cobj, st, all);
    } else {
        if constexpr (std::is_null_pointer<decltype(Pack)>::value)
            ok = pack(invoke<Fn>(cobj, st, all), &s.result());
        else
            ok = Pack(invoke<Fn>(cobj, st, all), &s.result());
        if (!ok) {
            reportArguments(site);
            return false;
        }
    }
    return true;
}

template <auto Fn, auto Pack, class Class>
inline bool exactCount(Class* cobj, se::State& s, const Site& site)
{
    constexpr size_t n = kArity<decltype(Fn)>;
    size_t argc = s.arguments().size();
    if (argc == n) {
        Storage<decltype(Fn)> st{};
        return convertCallPack<Fn, Pack, n>(cobj, s, site, st, std::make_index_sequence<n>());
    }
    se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc), static_cast<int>(n));
    return false;
}

template <class Class>
inline Class* nativeOf(se::State& s, const Site& site)
{
    auto* cobj = static_cast<Class*>(s.nativeThis());
    if (!cobj)
        se::bindingError(site.file, site.line, site.name, "Invalid Native Object");
    return cobj;
}

// Instance function taking exactly the native function's parameters (a
// static member bound as an instance function still needs the native object).
template <class Class, auto Fn, auto Pack = nullptr>
inline bool callMethod(se::State& s, const Site& site)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    return exactCount<Fn, Pack>(cobj, s, site);
}

// Static function: the this object is not looked at.
template <class Class, auto Fn, auto Pack = nullptr>
inline bool callStatic(se::State& s, const Site& site)
{
    return exactCount<Fn, Pack, Class>(nullptr, s, site);
}

// Instance function whose last parameter may be left out: `fallback` stands
// in for it. A count that is neither reports the full count as expected.
template <class Class, auto Fn, class Last>
inline bool callMethodOptionalLast(se::State& s, const Site& site, Last fallback)
{
    Class* cobj = nativeOf<Class>(s, site);
    if (!cobj)
        return false;
    using F = decltype(Fn);
    constexpr size_t n = kArity<F>;
    static_assert(n > 0, "an optional last argument needs one");
    size_t argc = s.arguments().size();
    if (argc == n - 1) {
        Storage<F> st{};
        std::get<n - 1>(st) = fallback;
        return convertCallPack<Fn, nullptr, n - 1>(cobj, s, site, st, std::make_index_sequence<n>());
    }
    if (argc == n) {
        Storage<F> st{};
        return convertCallPack<Fn, nullptr, n>(cobj, s, site, st, std::make_index_sequence<n>());
    }
    se::wrongArgumentCount(site.file, site.line, static_cast<int>(argc), static_cast<int>(n));
    return false;
}

// The object named `name` on the global object (the modules' namespace, such
// as "jsb"), made as a plain object and stored there when it is missing or is
// not an object. `holder` keeps it for the caller.
inline se::Object* namespaceObject(se::Object* global, const char* name, se::Value* holder)
{
    if (!global->readProperty(name, holder) || !holder->isObject()) {
        se::Object* made = se::Object::makePlainObject();
        holder->assignObject(made, true);
        made->releaseRef();
        global->writeProperty(name, *holder);
    }
    return holder->asObject();
}

} // namespace jsb_auto

#define JSB_AUTO_SITE(name) ::jsb_auto::Site{#name, __FILE__, __LINE__}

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
