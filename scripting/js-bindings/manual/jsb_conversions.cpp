// Conversions between script values and native types (see the header).
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdio>
#include <string>

namespace {

// Nesting depth of the container being unpacked on this (the main) thread.
int gUnpackDepth = 0;

// Counts nesting across the mutually recursive unpackers: each map or vector call holds one guard
// for its whole body, so an object that contains itself fails at the 257th level instead of
// recursing without end, and that failure clears every enclosing level on its way out.
class DepthGuard {
public:
    DepthGuard() { ++gUnpackDepth; }
    ~DepthGuard() { --gUnpackDepth; }
    bool tooDeep() const { return gUnpackDepth > kJsbMaxUnpackDepth; }
};

// A property that cannot be read or is not a Number fails the read, so a string such as "3" is
// refused.
bool readNumberProperty(se::Object* object, const char* name, se::Value* out)
{
    return object->readProperty(name, out) && out->isNumber();
}

} // namespace

bool jsb_unpack_bool(const se::Value& value, bool* out)
{
    // Only the type picks the truth value: -2 gives true through its 32-bit integer, and any
    // object, even an empty array, gives true.
    switch (value.getType()) {
    case se::Value::Type::Number:
        *out = value.asInt32() != 0;
        break;
    case se::Value::Type::Boolean:
        *out = value.asBoolean();
        break;
    case se::Value::Type::String:
        *out = !value.asString().empty();
        break;
    case se::Value::Type::Object:
        *out = true;
        break;
    // Undefined, null and every other type give false.
    default:
        *out = false;
        break;
    }
    return true;
}

bool jsb_unpack_string(const se::Value& value, std::string* out)
{
    if (value.isString())
        *out = value.asString();
    else
        *out = value.asDisplayString();
    return true;
}

// Out is reset first so it stays defined on every failure; y is not read once x has failed.
bool jsb_unpack_vec2(const se::Value& value, engine::Float2* out)
{
    *out = engine::Float2(0, 0);
    se::Object* object = value.asObject();
    if (!object)
        return false;
    se::Value x, y;
    if (!readNumberProperty(object, "x", &x) || !readNumberProperty(object, "y", &y))
        return false;
    *out = engine::Float2(x.asFloat(), y.asFloat());
    return true;
}

bool jsb_unpack_color4b(const se::Value& value, engine::ByteColor4* out)
{
    *out = engine::ByteColor4(0, 0, 0, 255);
    se::Object* object = value.asObject();
    if (!object)
        return false;
    // Each channel goes through asUint16 and keeps its low 8 bits, so 300 gives 44 and 256 gives
    // 0; if any of the four is not a Number the result stays opaque black.
    se::Value r, g, b, a;
    if (!readNumberProperty(object, "r", &r) || !readNumberProperty(object, "g", &g) ||
        !readNumberProperty(object, "b", &b) || !readNumberProperty(object, "a", &a))
        return false;
    *out = engine::ByteColor4(static_cast<uint8_t>(r.asUint16()), static_cast<uint8_t>(g.asUint16()),
                              static_cast<uint8_t>(b.asUint16()), static_cast<uint8_t>(a.asUint16()));
    return true;
}

bool jsb_unpack_value(const se::Value& value, engine::Value* out)
{
    switch (value.getType()) {
    case se::Value::Type::Number:
        out->setDouble(value.asNumber());
        return true;
    case se::Value::Type::Boolean:
        out->setBool(value.asBoolean());
        return true;
    case se::Value::Type::String:
        out->setString(value.asString());
        return true;
    case se::Value::Type::Object: {
        // Arrays are tested before other objects because both report Object; the value recurses
        // through the vector or map unpacker, which counts the nesting depth.
        if (value.asObject()->isArrayObject()) {
            engine::ValueList list;
            if (!jsb_unpack_value_vector(value, &list)) {
                *out = engine::Value::emptyValue;
                return false;
            }
            *out = engine::Value(std::move(list));
            return true;
        }
        engine::ValueDict dict;
        if (!jsb_unpack_value_map(value, &dict)) {
            *out = engine::Value::emptyValue;
            return false;
        }
        *out = engine::Value(std::move(dict));
        return true;
    }
    // Undefined, null and any other type become Empty and still count as success.
    default:
        *out = engine::Value::emptyValue;
        return true;
    }
}

bool jsb_unpack_value_map(const se::Value& value, engine::ValueDict* out)
{
    // Undefined and null are accepted as an empty dictionary before the depth guard is taken, so
    // they never count towards the nesting limit.
    if (value.isNullOrUndefined()) {
        out->clear();
        return true;
    }
    se::Object* object = value.asObject();
    DepthGuard depth;
    std::vector<std::string> keys;
    // A non-object, too deep a nesting or an unreadable key list fail alike, with *out cleared.
    if (!object || depth.tooDeep() || !object->listKeys(&keys)) {
        out->clear();
        return false;
    }
    se::Value property;
    for (const std::string& key : keys) {
        engine::Value converted;
        if (!object->readProperty(key.c_str(), &property) || !jsb_unpack_value(property, &converted)) {
            out->clear();
            return false;
        }
        // emplace leaves an existing entry untouched, so a key already present in *out before the
        // call keeps its old value.
        out->emplace(key, std::move(converted));
    }
    return true;
}

bool jsb_unpack_value_vector(const se::Value& value, engine::ValueList* out)
{
    se::Object* object = value.asObject();
    DepthGuard depth;
    // Only array objects pass; a plain object with a length property is refused.
    if (!object || depth.tooDeep() || !object->isArrayObject()) {
        out->clear();
        return false;
    }
    uint32_t length = 0;
    // An unreadable length is taken as 0, so the array counts as empty and the call succeeds.
    if (!object->arrayLength(&length))
        length = 0;
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        // An element that cannot be read is skipped, so the list can come out shorter than the
        // array.
        if (!object->readElement(i, &element))
            continue;
        engine::Value converted;
        if (!jsb_unpack_value(element, &converted)) {
            out->clear();
            return false;
        }
        out->push_back(std::move(converted));
    }
    return true;
}

bool jsb_unpack_string_vector(const se::Value& value, std::vector<std::string>* out)
{
    out->clear();
    se::Object* object = value.asObject();
    uint32_t length = 0;
    if (!object || !object->arrayLength(&length))
        return false;
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        // Unlike the value vector, any unreadable or non-string element fails the whole
        // conversion.
        if (!object->readElement(i, &element) || !element.isString()) {
            out->clear();
            return false;
        }
        out->push_back(element.asString());
    }
    return true;
}

namespace {

// The bytes a typed array views, or an ArrayBuffer's; reading them pins the
// buffer. False for any other value; an empty one gives null and 0.
bool scriptBytes(const se::Value& value, uint8_t** bytes, size_t* length)
{
    *bytes = nullptr;
    *length = 0;
    se::Object* object = value.asObject();
    if (!object)
        return false;
    if (object->isTypedArrayObject()) {
        // An empty view may have no storage at all: that is no bytes, not a failure.
        if (!object->typedArrayBytes(bytes, length)) {
            uint32_t elements = 0;
            return object->arrayLength(&elements) && elements == 0;
        }
        return true;
    }
    if (object->isArrayBufferObject())
        return object->arrayBufferBytes(bytes, length) || *length == 0;
    return false;
}

// Releaser given to adoptBuffer: doing nothing leaves the bytes to the script buffer that owns
// them.
void keepLentBytes(unsigned char*, int64_t) {}

} // namespace

bool jsb_unpack_data(const se::Value& value, engine::Data* out)
{
    out->reset();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!scriptBytes(value, &bytes, &length))
        return false;
    out->copyBytes(bytes, static_cast<int64_t>(length));
    return true;
}

bool jsb_lend_data(const se::Value& value, engine::Data* out)
{
    out->reset();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!scriptBytes(value, &bytes, &length))
        return false;
    // An empty buffer leaves *out reset but still succeeds, so a zero-length array lends nothing.
    if (bytes && length > 0)
        out->adoptBuffer(bytes, static_cast<int64_t>(length), keepLentBytes);
    return true;
}

// --- pack ---------------------------------------------------------------------

namespace {

// Hands a newly made object or array to fill(); when both succeed *out holds
// it, otherwise *out is undefined. The object is rooted from its creation
// and *out keeps it rooted (auto-root) until the value is let go: nothing
// else reaches it before the script holds it, and any allocation (the next
// property, the next argument packed) may run the collector.
template <class Fill>
bool packNewObject(se::Object* made, se::Value* out, Fill fill)
{
    // When made is null or fill() fails, the partly filled object is left to the holder and *out
    // becomes undefined.
    se::ObjectHolder object(made);
    if (object && fill(object.get())) {
        out->assignObject(object, true);
        return true;
    }
    out->assignUndefined();
    return false;
}

// Names and values pair by index, and count must not exceed either array; the first property that
// cannot be written fails the whole object.
bool packFloatProperties(const char* const* names, const float* values, int count, se::Value* out)
{
    return packNewObject(se::Object::makePlainObject(), out, [&](se::Object* object) {
        for (int i = 0; i < count; ++i) {
            if (!object->writeProperty(names[i], se::Value(values[i])))
                return false;
        }
        return true;
    });
}

} // namespace

bool jsb_pack_vec2(const engine::Float2& native, se::Value* out)
{
    static const char* const names[] = {"x", "y"};
    const float values[] = {native.x, native.y};
    return packFloatProperties(names, values, 2, out);
}

bool jsb_pack_vec4(const engine::Float4& native, se::Value* out)
{
    static const char* const names[] = {"x", "y", "z", "w"};
    const float values[] = {native.x, native.y, native.z, native.w};
    return packFloatProperties(names, values, 4, out);
}

// The same Float2 as a vector, but named width and height.
bool jsb_pack_size(const engine::Float2& native, se::Value* out)
{
    static const char* const names[] = {"width", "height"};
    const float values[] = {native.x, native.y};
    return packFloatProperties(names, values, 2, out);
}

bool jsb_pack_value(const engine::Value& native, se::Value* out)
{
    switch (native.type()) {
    case engine::Value::Type::Empty:
        out->assignNull();
        return true;
    case engine::Value::Type::Int:
        out->assignInt32(native.intValue());
        return true;
    case engine::Value::Type::Unsigned:
        out->assignUint32(native.uintValue());
        return true;
    case engine::Value::Type::Float:
    // Float and Double both go through doubleValue and become a script Number.
    case engine::Value::Type::Double:
        out->assignNumber(native.doubleValue());
        return true;
    case engine::Value::Type::Bool:
        out->assignBoolean(native.boolValue());
        return true;
    case engine::Value::Type::String:
        out->assignString(native.stringValue());
        return true;
    case engine::Value::Type::List:
        return jsb_pack_value_vector(native.listRef(), out);
    case engine::Value::Type::Dict:
        return jsb_pack_value_map(native.dictRef(), out);
    case engine::Value::Type::IntDict:
        return jsb_pack_value_map_int_key(native.intDictRef(), out);
    // Any other type prints a message and fails with *out untouched.
    default:
        fprintf(stderr, "Could not the way to convert engine::Value::Type (%d) type!", static_cast<int>(native.type()));
        fflush(stderr);
        return false;
    }
}

bool jsb_pack_value_vector(const engine::ValueList& native, se::Value* out)
{
    // The array is created at the list's size, then each element is packed into one reused value
    // and written at its index; a failure in any nested value discards the whole array.
    se::Object* made = se::Object::makeArrayObject(static_cast<uint32_t>(native.size()));
    return packNewObject(made, out, [&](se::Object* array) {
        se::Value element;
        for (size_t i = 0; i < native.size(); ++i) {
            if (!jsb_pack_value(native[i], &element) || !array->writeElement(static_cast<uint32_t>(i), element))
                return false;
        }
        return true;
    });
}

bool jsb_pack_value_map(const engine::ValueDict& native, se::Value* out)
{
    return packNewObject(se::Object::makePlainObject(), out, [&](se::Object* object) {
        se::Value property;
        for (const auto& entry : native) {
            // An entry with an empty name is skipped rather than written.
            if (entry.first.empty())
                continue;
            if (!jsb_pack_value(entry.second, &property) || !object->writeProperty(entry.first.c_str(), property))
                return false;
        }
        return true;
    });
}

bool jsb_pack_value_map_int_key(const engine::ValueIntDict& native, se::Value* out)
{
    return packNewObject(se::Object::makePlainObject(), out, [&](se::Object* object) {
        se::Value property;
        for (const auto& entry : native) {
            if (!jsb_pack_value(entry.second, &property) ||
                !object->writeProperty(std::to_string(entry.first).c_str(), property))
                return false;
        }
        return true;
    });
}

bool jsb_pack_string_vector(const std::vector<std::string>& native, se::Value* out)
{
    se::Object* made = se::Object::makeArrayObject(static_cast<uint32_t>(native.size()));
    return packNewObject(made, out, [&](se::Object* array) {
        se::Value element;
        for (size_t i = 0; i < native.size(); ++i) {
            element.assignString(native[i]);
            if (!array->writeElement(static_cast<uint32_t>(i), element))
                return false;
        }
        return true;
    });
}

bool jsb_pack_data(const engine::Data& native, se::Value* out)
{
    // A buffer with no bytes becomes null, not an empty Uint8Array.
    if (native.hasNoBytes()) {
        out->assignNull();
        return true;
    }
    se::ObjectHolder array(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_ARRAY, native.bytes(),
                                                        static_cast<size_t>(native.byteCount())));
    if (!array) {
        out->assignUndefined();
        return false;
    }
    out->assignObject(array, true); // rooted until the script holds it (see packNewObject)
    return true;
}

bool jsb_pack_data(engine::Data&& native, se::Value* out)
{
    if (native.hasNoBytes()) {
        // The buffer is reset here too, so it is left empty on every path that succeeds.
        native.reset();
        out->assignNull();
        return true;
    }
    int64_t size = 0;
    // Takes the block and its size out of native so the array can use them without a copy.
    unsigned char* block = native.releaseBuffer(&size);
    se::ObjectHolder array(
        se::Object::createTypedArrayWithBlock(se::Object::TypedArrayType::UINT8_ARRAY, block, static_cast<size_t>(size)));
    if (!array) {
        out->assignUndefined();
        return false;
    }
    // Reading the bytes pins the buffer.
    uint8_t* bytes = nullptr;
    size_t length = 0;
    array->typedArrayBytes(&bytes, &length);
    out->assignObject(array, true); // rooted until the script holds it (see packNewObject)
    return true;
}

// --- native objects -------------------------------------------------------------

namespace jsb_detail {

bool wrapNew(void* native, se::Class* cls, JsbWrapMode mode, se::Value* out)
{
    if (!cls) {
        out->assignUndefined();
        return false;
    }
    // The creation reference stays with the object: its finalizer drops it.
    se::Object* object = se::Object::makeInstance(cls);
    // A permanently rooted object takes its own root and goes into *out without auto-root; the
    // other modes let the auto-root of *out keep it. Either way the object is rooted before
    // bindNative runs, so it cannot be collected meanwhile.
    if (mode == JsbWrapMode::PermanentlyRooted) {
        object->takeRoot();
        object->bindNative(native);
        out->assignObject(object, false);
    } else {
        out->assignObject(object, true);
        object->bindNative(native);
    }
    return true;
}

se::Class* classForType(const char* typeName, se::Class** cached, uint32_t* cachedVmId)
{
    // The cache is keyed by the engine's vmId: after a restart the id differs and the class is
    // looked up again, because the old pointer belongs to the previous engine.
    uint32_t vmId = se::ScriptEngine::shared()->vmId();
    if (*cached && *cachedVmId == vmId)
        return *cached;
    // A missing registry or an unregistered name gives null and is not cached, so a class
    // registered later is still found.
    se::Class* cls = jsb_class_registry ? jsb_class_registry_lookup(typeName) : nullptr;
    if (cls) {
        *cached = cls;
        *cachedVmId = vmId;
    }
    return cls;
}

se::Object* mappedObject(void* native)
{
    auto entry = se::NativePtrToSeObjectMap::lookup(native);
    return entry == se::NativePtrToSeObjectMap::noEntry() ? nullptr : entry->second;
}

namespace {

std::vector<InterfaceCast>& interfaceCasts()
{
    static std::vector<InterfaceCast>* casts = new std::vector<InterfaceCast>(); // outlives static destructors
    return *casts;
}

} // namespace

// Entries are only appended, never removed; duplicates stay, and in castToInterface the first
// match wins.
void addInterfaceCast(const InterfaceCast& entry) { interfaceCasts().push_back(entry); }

void* castToInterface(se::Object* object, void* native, const std::type_info& interfaceType)
{
    uint32_t vmId = se::ScriptEngine::shared()->vmId();
    for (const InterfaceCast& entry : interfaceCasts()) {
        // Only entries for the requested interface whose implementing class was registered under
        // the current engine's vmId are considered; entries from an earlier engine are skipped.
        if (*entry.interfaceType != interfaceType || *entry.implementingVmId != vmId)
            continue;
        se::Class* cls = *entry.implementingClass;
        // The first entry whose class the object is an instance of converts the pointer; an entry
        // whose class pointer is still null is skipped.
        if (cls && object->isInstanceOf(cls))
            return entry.cast(native);
    }
    return nullptr;
}

} // namespace jsb_detail
