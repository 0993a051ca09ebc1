// Tagged variant with deep-copied heap payloads.
#include "base/Value.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/Log.h"
#include "base/Utils.h"

namespace engine {

const Value Value::emptyValue;

namespace {

// Applied to every map that newMap creates, and to a copy made from a null source.
constexpr float kMaxLoadFactor = 1.0f;

// Truncates toward zero and saturates at the limits of int32; NaN gives 0.
int32_t saturatingInt(double number) {
    // For example, 3e9 gives INT32_MAX and -2.7 gives -2. The bounds are compared as doubles
    // before the cast, because converting a value outside the range is undefined behaviour.
    if (std::isnan(number))
        return 0;
    if (number >= 2147483647.0)
        return INT32_MAX;
    if (number <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

// Truncates toward zero and saturates at the limits of uint32, so negative
// numbers give 0; NaN gives 0.
uint32_t saturatingUnsigned(double number) {
    // For example, -5.0 gives 0, 4294967295.5 gives UINT32_MAX and 7.9 gives 7.
    if (std::isnan(number) || number <= 0.0)
        return 0;
    if (number >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(number);
}

// atoi without its undefined behaviour on overflow: saturates at int32.
int32_t textToInt(const std::string& text) {
    // strtoll reads the leading digits after optional spaces and a sign. It stops at the first
    // other character and clamps at the long long limits, so "12abc" gives 12, "abc" gives 0 and
    // "99999999999" gives INT32_MAX.
    long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

template <typename Map>
Map* newMap() {
    // The allocation is nothrow: on failure the null pointer is returned and stored as the
    // payload, and the accessors then treat it as a missing container.
    Map* map = new (std::nothrow) Map();
    if (map != nullptr)
        map->max_load_factor(kMaxLoadFactor);
    return map;
}

template <typename Map>
Map* copyMap(const Map* source) {
    // The load factor is taken from the source before its elements are copied in. A null source
    // yields an empty map with kMaxLoadFactor.
    Map* map = new (std::nothrow) Map();
    if (map != nullptr && source != nullptr) {
        map->max_load_factor(source->max_load_factor());
        *map = *source;
    } else if (map != nullptr) {
        map->max_load_factor(kMaxLoadFactor);
    }
    return map;
}

// Where the mutable container accessors point when the value holds no such
// container: writes through them go nowhere instead of into foreign memory.
template <typename Container>
Container& scratch(const char* accessor) {
    // There is one container per thread, and it is cleared and logged on each fallback call, so
    // whatever a caller wrote into the previous fallback is gone.
    static thread_local Container container;
    printLog("Value::%s: value does not hold this container", accessor);
    container.clear();
    return container;
}

template <typename Container>
const Container& emptyContainer() {
    // This is a function-local static built on first use, so the const accessors can return a
    // reference without touching the value.
    static const Container container;
    return container;
}

// The container behind a mutable accessor: the held one (null when the value
// holds another type) or the scratch one.
template <typename Container>
Container& heldOrScratch(Container* held, const char* accessor) {
    return held != nullptr ? *held : scratch<Container>(accessor);
}

template <typename Container>
const Container& heldOrEmpty(const Container* held) {
    return held != nullptr ? *held : emptyContainer<Container>();
}

} // namespace

Value::Value(unsigned char value) : Value() {
    _type = Type::Byte;
    _payload.byteValue = value;
}

Value::Value(int value) : Value() {
    _type = Type::Int;
    _payload.intValue = value;
}

Value::Value(unsigned int value) : Value() {
    _type = Type::Unsigned;
    _payload.uintValue = value;
}

Value::Value(float value) : Value() {
    _type = Type::Float;
    _payload.floatValue = value;
}

Value::Value(double value) : Value() {
    _type = Type::Double;
    _payload.doubleValue = value;
}

Value::Value(bool value) : Value() {
    _type = Type::Bool;
    _payload.boolValue = value;
}

Value::Value(const char* text) : Value() {
    setString(text);
}

Value::Value(const std::string& text) : Value() {
    setString(text);
}

// A failed allocation leaves a List with a null payload, which listRef treats as holding no list.
Value::Value(const ValueList& list) : Value() {
    _type = Type::List;
    _payload.list = new (std::nothrow) ValueList(list);
}

Value::Value(ValueList&& list) : Value() {
    _type = Type::List;
    _payload.list = new (std::nothrow) ValueList(std::move(list));
}

Value::Value(const ValueDict& dict) : Value() {
    _type = Type::Dict;
    _payload.dict = copyMap(&dict);
}

Value::Value(ValueDict&& dict) : Value() {
    _type = Type::Dict;
    // The map is made with kMaxLoadFactor and then takes the source's elements by move assignment.
    _payload.dict = newMap<ValueDict>();
    if (_payload.dict != nullptr)
        *_payload.dict = std::move(dict);
}

Value::Value(const ValueIntDict& dict) : Value() {
    _type = Type::IntDict;
    _payload.intDict = copyMap(&dict);
}

Value::Value(ValueIntDict&& dict) : Value() {
    _type = Type::IntDict;
    _payload.intDict = newMap<ValueIntDict>();
    if (_payload.intDict != nullptr)
        *_payload.intDict = std::move(dict);
}

Value::Value(const Value& other) : Value() {
    // Delegating to Value() first leaves this value Empty. copyPayloadFrom needs that, because it
    // overwrites the payload without releasing it.
    copyPayloadFrom(other);
}

// The value starts Empty, so the clear inside the move assignment has nothing to release.
Value::Value(Value&& other) noexcept : Value() {
    *this = std::move(other);
}

Value::~Value() {
    clear();
}

void Value::copyPayloadFrom(const Value& other) {
    // A null source payload of a heap type gives a fresh empty container rather than a null one,
    // as long as the allocation succeeds.
    switch (other._type) {
    case Type::String:
        _payload.string = other._payload.string != nullptr
                              ? new (std::nothrow) std::string(*other._payload.string)
                              : new (std::nothrow) std::string();
        break;
    case Type::List:
        _payload.list = other._payload.list != nullptr
                            ? new (std::nothrow) ValueList(*other._payload.list)
                            : new (std::nothrow) ValueList();
        break;
    case Type::Dict:
        _payload.dict = copyMap(other._payload.dict);
        break;
    case Type::IntDict:
        _payload.intDict = copyMap(other._payload.intDict);
        break;
    default:
        // Scalars are copied as the whole eight-byte union, whichever member is in use.
        _payload.raw = other._payload.raw;
        break;
    }
    _type = other._type;
}

Value& Value::operator=(const Value& other) {
    if (this == &other)
        return *this;
    // When both values hold the same scalar type, copying the raw union is enough, since there is
    // no payload to release.
    if (_type == other._type && !holdsHeapPayload()) {
        _payload.raw = other._payload.raw;
        return *this;
    }
    // A string assigned to a string reuses the existing buffer through assign, with no new
    // allocation.
    if (_type == Type::String && other._type == Type::String && _payload.string != nullptr &&
        other._payload.string != nullptr) {
        _payload.string->assign(*other._payload.string);
        return *this;
    }
    // The copy is complete before this value's payload is released: the
    // source may live inside it (a value assigned one of its own elements).
    Value copy;
    copy.copyPayloadFrom(other);
    *this = std::move(copy);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other)
        return *this;
    // Taken before this value's payload is released, which may own the source.
    Payload payload = other._payload;
    Type type = other._type;
    // The source is left Empty with a zero payload, so its destructor frees nothing that is now
    // owned here.
    other._payload.raw = 0;
    other._type = Type::Empty;
    clear();
    _payload = payload;
    _type = type;
    return *this;
}

void Value::setDouble(double value) {
    // Any other payload, including a heap one, is released before the double is written over the
    // union.
    if (_type != Type::Double)
        clear();
    _type = Type::Double;
    _payload.doubleValue = value;
}

void Value::setBool(bool value) {
    if (_type != Type::Bool)
        clear();
    _type = Type::Bool;
    _payload.boolValue = value;
}

void Value::setString(const std::string& text) {
    if (_type == Type::String && _payload.string != nullptr) {
        _payload.string->assign(text);
        return;
    }
    // The copy is made before clear, because text may be a string inside this value's own list or
    // dictionary, which clear would destroy. A failed allocation leaves a String with a null
    // payload, which reads as the empty string.
    std::string* copy = new (std::nothrow) std::string(text);
    clear();
    _type = Type::String;
    _payload.string = copy;
}

void Value::setString(const char* text) {
    setString(std::string(text != nullptr ? text : ""));
}

void Value::clear() {
    switch (_type) {
    case Type::String:
        delete _payload.string;
        break;
    case Type::List:
        delete _payload.list;
        break;
    case Type::Dict:
        delete _payload.dict;
        break;
    case Type::IntDict:
        delete _payload.intDict;
        break;
    default:
        break;
    }
    // Zeroing the payload keeps a later raw copy or scalar read from seeing a freed pointer.
    _payload.raw = 0;
    _type = Type::Empty;
}

void Value::resetToType(Type type) {
    // Returning early keeps the current contents, so resetting a List to List keeps its elements.
    if (_type == type)
        return;
    // A failed allocation leaves the new type with a null payload. Empty and the scalar types keep
    // the zero payload that clear wrote.
    clear();
    switch (type) {
    case Type::String:
        _payload.string = new (std::nothrow) std::string();
        break;
    case Type::List:
        _payload.list = new (std::nothrow) ValueList();
        break;
    case Type::Dict:
        _payload.dict = newMap<ValueDict>();
        break;
    case Type::IntDict:
        _payload.intDict = newMap<ValueIntDict>();
        break;
    default:
        break;
    }
    _type = type;
}

ValueList& Value::listRef() {
    // A List whose payload is null also passes null here, so it lands on the scratch list too.
    return heldOrScratch(_type == Type::List ? _payload.list : nullptr, "listRef");
}

const ValueList& Value::listRef() const {
    // Reading another type gives the shared empty list, never a null reference.
    return heldOrEmpty(_type == Type::List ? _payload.list : nullptr);
}

ValueDict& Value::dictRef() {
    return heldOrScratch(_type == Type::Dict ? _payload.dict : nullptr, "dictRef");
}

const ValueDict& Value::dictRef() const {
    return heldOrEmpty(_type == Type::Dict ? _payload.dict : nullptr);
}

ValueIntDict& Value::intDictRef() {
    return heldOrScratch(_type == Type::IntDict ? _payload.intDict : nullptr, "intDictRef");
}

const ValueIntDict& Value::intDictRef() const {
    return heldOrEmpty(_type == Type::IntDict ? _payload.intDict : nullptr);
}

// The low byte of the int conversion, whatever the source kind.
unsigned char Value::byteValue() const {
    // For example, a Double of 300.7 converts to 300 and gives 44, and an Int of -1 gives 255.
    return static_cast<unsigned char>(intValue());
}

int Value::intValue() const {
    switch (_type) {
    case Type::Byte:
        return _payload.byteValue;
    case Type::Int:
        return _payload.intValue;
    case Type::Unsigned:
        return static_cast<int>(_payload.uintValue);
    case Type::Float:
        return saturatingInt(_payload.floatValue);
    case Type::Double:
        return saturatingInt(_payload.doubleValue);
    case Type::Bool:
        return _payload.boolValue ? 1 : 0;
    case Type::String:
        // Strings go through textToInt, so "42px" gives 42 and text with no leading digits gives
        // 0.
        return _payload.string != nullptr ? textToInt(*_payload.string) : 0;
    default:
        return 0;
    }
}

unsigned int Value::uintValue() const {
    switch (_type) {
    case Type::Byte:
        return _payload.byteValue;
    case Type::Int:
        // Negative ints wrap modulo 2^32, so -1 gives 4294967295, whereas a negative Double or
        // Float gives 0.
        return static_cast<unsigned int>(_payload.intValue);
    case Type::Unsigned:
        return _payload.uintValue;
    case Type::Float:
        return saturatingUnsigned(_payload.floatValue);
    case Type::Double:
        return saturatingUnsigned(_payload.doubleValue);
    case Type::Bool:
        return _payload.boolValue ? 1 : 0;
    case Type::String:
        return _payload.string != nullptr
                   ? static_cast<unsigned int>(std::strtoul(_payload.string->c_str(), nullptr, 10))
                   : 0;
    default:
        return 0;
    }
}

float Value::floatValue() const {
    // A Float is returned as stored, without the round trip through double.
    if (_type == Type::Float)
        return _payload.floatValue;
    return static_cast<float>(doubleValue());
}

double Value::doubleValue() const {
    switch (_type) {
    case Type::Byte:
        return _payload.byteValue;
    case Type::Int:
        return _payload.intValue;
    case Type::Unsigned:
        return _payload.uintValue;
    case Type::Float:
        return _payload.floatValue;
    case Type::Double:
        return _payload.doubleValue;
    case Type::Bool:
        return _payload.boolValue ? 1.0 : 0.0;
    case Type::String:
        // parseDecimal keeps seven digits after the point and ignores the locale, so "3.141592653"
        // reads as 3.1415926 and "1,5" as 1.
        return _payload.string != nullptr ? parseDecimal(_payload.string->c_str()) : 0.0;
    default:
        return 0.0;
    }
}

bool Value::boolValue() const {
    switch (_type) {
    case Type::Byte:
        return _payload.byteValue != 0;
    case Type::Int:
        return _payload.intValue != 0;
    case Type::Unsigned:
        return _payload.uintValue != 0;
    case Type::Float:
        return _payload.floatValue != 0.0f;
    case Type::Double:
        return _payload.doubleValue != 0.0;
    case Type::Bool:
        return _payload.boolValue;
    case Type::String:
        // Only the exact texts "0" and "false" are false; "", "False" and "0.0" all give true.
        return _payload.string != nullptr && *_payload.string != "0" && *_payload.string != "false";
    default:
        return false;
    }
}

std::string Value::stringValue() const {
    switch (_type) {
    case Type::Byte:
        // A Byte becomes one character with that code, not its decimal digits, so 65 gives "A".
        return std::string(1, static_cast<char>(_payload.byteValue));
    case Type::Int:
        return std::to_string(_payload.intValue);
    case Type::Unsigned:
        return std::to_string(_payload.uintValue);
    case Type::Float:
        // With these printf-style formats, a Float shows seven decimals and a Double sixteen, both
        // in fixed notation.
        return formatToString("%.7f", static_cast<double>(_payload.floatValue));
    case Type::Double:
        return formatToString("%.16f", _payload.doubleValue);
    case Type::Bool:
        return _payload.boolValue ? "true" : "false";
    case Type::String:
        return _payload.string != nullptr ? *_payload.string : std::string();
    default:
        return std::string();
    }
}

} // namespace engine
