// se::Value: the one value type in which native code and scripts exchange
// data (arguments, results, properties). Objects are held through se::Object
// with one reference, and with one root while the auto-root flag is set.
// Undefined, Null, Number and Boolean allocate nothing; same-type setters
// reuse the payload in place. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class ObjectHolder;
namespace jsglue {
class CallArguments;
}

class Value {
public:
    enum class Type : uint8_t {
        Undefined = 0,
        Null = 1,
        Number = 2,
        Boolean = 3,
        String = 4,
        Object = 5,
    };

    static const Value nullValue;
    static const Value undefinedValue;

    Value() = default;
    explicit Value(bool v) { assignBoolean(v); }
    explicit Value(uint8_t v) { assignNumber(v); }
    explicit Value(int32_t v) { assignNumber(v); }
    explicit Value(uint32_t v) { assignNumber(v); }
    explicit Value(uint64_t v) { assignNumber(static_cast<double>(v)); }
    explicit Value(float v) { assignNumber(v); }
    explicit Value(double v) { assignNumber(v); }
    explicit Value(const char* v) { assignString(v); }
    explicit Value(const std::string& v) { assignString(v); }
    Value(Object* object, bool autoRoot) { assignObject(object, autoRoot); }
    Value(const ObjectHolder& holder, bool autoRoot);
    Value(const Value& other) { *this = other; }
    Value(Value&& other) noexcept { *this = std::move(other); }
    ~Value()
    {
        if (_type >= Type::String)
            releasePayload();
    }

    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    void assignUndefined() { retype(Type::Undefined); }
    void assignNull() { retype(Type::Null); }
    void assignBoolean(bool v)
    {
        retype(Type::Boolean);
        _u.boolean = v;
    }
    void assignInt8(int8_t v) { assignNumber(v); }
    void assignUint8(uint8_t v) { assignNumber(v); }
    void assignInt16(int16_t v) { assignNumber(v); }
    void assignUint16(uint16_t v) { assignNumber(v); }
    void assignInt32(int32_t v) { assignNumber(v); }
    void assignUint32(uint32_t v) { assignNumber(v); }
    void assignInt64(int64_t v) { assignNumber(static_cast<double>(v)); }
    void assignUint64(uint64_t v) { assignNumber(static_cast<double>(v)); }
    void assignFloat(float v) { assignNumber(v); }
    void assignNumber(double v)
    {
        retype(Type::Number);
        _u.number = v;
    }
    // A null pointer gives Null.
    void assignString(const char* v);
    void assignString(const std::string& v);
    // Adopts the characters (the argument is left empty).
    void assignString(std::string&& v);
    // A null object gives Null. The new object is referenced (and rooted when
    // autoRoot is set) before the previous one is let go.
    void assignObject(Object* object, bool autoRoot);
    void assignObject(const ObjectHolder& holder, bool autoRoot);

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return _type <= Type::Null; }
    bool isNumber() const { return _type == Type::Number; }
    bool isBoolean() const { return _type == Type::Boolean; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }
    bool isAutoRooted() const { return _autoRoot; }

    // Number getters are defined for Number and Boolean values only.
    double asNumber() const { return _type == Type::Boolean ? (_u.boolean ? 1.0 : 0.0) : _u.number; }
    // Toward zero, saturating at the 32-bit limits, NaN gives 0; the narrow
    // forms keep the low bits of that integer.
    int32_t asInt32() const;
    int8_t asInt8() const { return static_cast<int8_t>(asInt32()); }
    uint8_t asUint8() const { return static_cast<uint8_t>(asInt32()); }
    int16_t asInt16() const { return static_cast<int16_t>(asInt32()); }
    uint16_t asUint16() const { return static_cast<uint16_t>(asInt32()); }
    uint32_t asUint32() const;
    int64_t asInt64() const;
    uint64_t asUint64() const;
    float asFloat() const { return static_cast<float>(asNumber()); }
    bool asBoolean() const { return _u.boolean; }
    // String values only.
    const std::string& asString() const { return *_u.string; }
    // The object without a reference taken; null unless the value is an Object.
    Object* asObject() const { return _type == Type::Object ? _u.object : nullptr; }
    // Text for any type: "undefined", "null", "%.17g", "true"/"false", the
    // string, or the object's description.
    std::string asDisplayString() const;

private:
    friend class jsglue::CallArguments;

    // Leaves the current type (releasing string or object) unless it is
    // already `type`; entering String allocates an empty string.
    void retype(Type type)
    {
        if (type == _type)
            return;
        retypeSlow(type);
    }
    void retypeSlow(Type type);
    void releasePayload();

    union {
        double number;
        bool boolean;
        std::string* string;
        Object* object;
    } _u{0.0};
    Type _type = Type::Undefined;
    bool _autoRoot = false;
};

using ValueList = std::vector<Value>;

// Returned by se::State::arguments for a call without an argument list.
extern const ValueList emptyValueList;

} // namespace se
