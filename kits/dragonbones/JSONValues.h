// Reading values of parsed JSON, for the DragonBones skeleton parsers
// (JSONDataParser.cpp, JSONDataParserAnimations.cpp, BinaryDataParser.cpp):
// members of a given kind, numbers kept finite and within float's range,
// flags, texts and clamped integers, each with a fallback for a value that is
// missing or of another type; and the limits of the JSON form.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <rapidjson/document.h>

namespace dragonBones {
namespace json {

using rapidjson::Value;

// Frames of an animation at most.
constexpr int MAX_FRAMES = 32767;
// Largest array the JSON form may expand into: a few bytes of JSON (z-order
// frames, sparse deform frames) can ask for far more array than they carry.
constexpr std::size_t MAX_ARRAY = std::size_t(1) << 23;

inline const Value* member(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

inline const Value* arrayOf(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsArray() ? v : nullptr;
}

inline const Value* objectOf(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsObject() ? v : nullptr;
}

// Finite numbers within float's range: every value ends up as a float or a
// smaller integer.
inline double inFloatRange(double d) {
    constexpr double largest = std::numeric_limits<float>::max();
    return d > largest ? largest : d < -largest ? -largest : d;
}

inline double number(const Value& object, const char* key, double fallback) {
    const Value* v = member(object, key);
    if (v == nullptr) return fallback;
    if (v->IsNumber()) {
        const double d = v->GetDouble();
        return std::isfinite(d) ? inFloatRange(d) : fallback;
    }
    if (v->IsBool()) return v->GetBool() ? 1.0 : 0.0;
    return fallback;
}

inline double element(const Value& array, rapidjson::SizeType i, double fallback = 0.0) {
    if (i >= array.Size() || !array[i].IsNumber()) return fallback;
    const double d = array[i].GetDouble();
    return std::isfinite(d) ? inFloatRange(d) : fallback;
}

// Flags are read as the editors meant them, whatever JSON type carries
// them: the 5.x editors write some as strings ("bendPositive": "false"). The
// strings "false", "0", "", "NaN", "null" and "undefined" are false and every
// other string true; null is false, numbers are true unless 0, and objects
// and arrays are true. Only a missing key takes the fallback.
inline bool flag(const Value& object, const char* key, bool fallback) {
    const Value* v = member(object, key);
    if (v == nullptr) return fallback;
    if (v->IsBool()) return v->GetBool();
    if (v->IsNumber()) return v->GetDouble() != 0.0;
    if (v->IsString()) {
        const std::string s(v->GetString(), v->GetStringLength());
        return !(s.empty() || s == "false" || s == "0" || s == "NaN" || s == "null" || s == "undefined");
    }
    return !v->IsNull();
}

inline std::string text(const Value& object, const char* key, const std::string& fallback = "") {
    const Value* v = member(object, key);
    if (v == nullptr || !v->IsString()) return fallback;
    return std::string(v->GetString(), v->GetStringLength());
}

inline int integer(double value, int low, int high) {
    if (!(value >= low)) return low;
    if (value > high) return high;
    return static_cast<int>(value);
}

inline int rounded(double value, int low, int high) {
    if (!std::isfinite(value)) return 0;
    const double r = value < 0.0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    if (r < low) return low;
    if (r > high) return high;
    return static_cast<int>(r);
}

}  // namespace json
}  // namespace dragonBones
