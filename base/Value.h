// engine::Value, the engine's tagged variant: empty, a number of one of five
// kinds, a boolean, a string, a list, a string-keyed or an integer-keyed
// dictionary. Property lists, the configuration and the script conversions
// carry their data in it.
//
// A value owns its string or container exclusively and copies it deeply.
// Conversions between kinds never fail: a value that does not convert gives
// 0, false or the empty string, and floating-point numbers outside the range
// of an integer kind saturate at its limits.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class Value;
using ValueList = std::vector<Value>;
using ValueDict = std::unordered_map<std::string, Value>;
using ValueIntDict = std::unordered_map<int32_t, Value>;

class Value {
public:
    enum class Type : int32_t {
        Empty = 0,
        Byte,
        Int,
        Unsigned,
        Float,
        Double,
        Bool,
        String,
        List,
        Dict,
        IntDict,
    };

    // A value that holds nothing, for where a reference to one is needed.
    static const Value emptyValue;

    constexpr Value() : _payload{0}, _type(Type::Empty) {}
    explicit Value(unsigned char value);
    Value(int value);
    explicit Value(unsigned int value);
    Value(float value);
    Value(double value);
    Value(bool value);
    // A null pointer gives an empty string.
    Value(const char* text);
    Value(const std::string& text);
    Value(const ValueList& list);
    Value(ValueList&& list);
    Value(const ValueDict& dict);
    Value(ValueDict&& dict);
    Value(const ValueIntDict& dict);
    Value(ValueIntDict&& dict);

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const { return _type; }
    bool isEmpty() const { return _type == Type::Empty; }

    void setDouble(double value);
    void setBool(bool value);
    // Becomes a String (keeping an existing string) holding a copy of text.
    void setString(const std::string& text);
    void setString(const char* text);
    // Releases the payload and becomes Empty.
    void clear();
    // Becomes an empty value of the given type; does nothing when the value
    // already has it.
    void resetToType(Type type);

    // The container payload. The caller checks the type first: on any other
    // type the read-only forms give an empty container and the mutable forms
    // a scratch container whose contents are dropped on the next such call.
    ValueList& listRef();
    const ValueList& listRef() const;
    ValueDict& dictRef();
    const ValueDict& dictRef() const;
    ValueIntDict& intDictRef();
    const ValueIntDict& intDictRef() const;

    unsigned char byteValue() const;
    int intValue() const;
    unsigned int uintValue() const;
    float floatValue() const;
    double doubleValue() const;
    bool boolValue() const;
    std::string stringValue() const;

private:
    union Payload {
        uint64_t raw;
        unsigned char byteValue;
        int32_t intValue;
        uint32_t uintValue;
        float floatValue;
        double doubleValue;
        bool boolValue;
        std::string* string;
        ValueList* list;
        ValueDict* dict;
        ValueIntDict* intDict;
    };

    bool holdsHeapPayload() const { return _type >= Type::String; }
    // Builds a deep copy of other's payload into this Empty value.
    void copyPayloadFrom(const Value& other);

    Payload _payload;
    Type _type;
};

} // namespace engine
