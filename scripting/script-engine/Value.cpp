// se::Value: type switching, copy/move with reference and root bookkeeping,
// number conversions and display text.
#include "scripting/script-engine/Value.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/Utils.h"
#include "scripting/script-engine/Object.h"

namespace se {

// A default Value is Undefined, so the shared null value is built by switching a fresh one to Null
// inside the initializer.
const Value Value::nullValue = [] {
    Value v;
    v.assignNull();
    return v;
}();
// Default-constructed, so its type is Undefined and it holds no payload.
const Value Value::undefinedValue;
const ValueList emptyValueList;

Value::Value(const ObjectHolder& holder, bool autoRoot) { assignObject(holder.get(), autoRoot); }

// Leaves _type as it is; callers set the new type. The slot is cleared before unroot and
// releaseRef run, so the value no longer points at the object when those calls run; the root is
// dropped before the reference. Numbers, booleans, Undefined and Null fall through untouched.
void Value::releasePayload()
{
    if (_type == Type::Object) {
        Object* object = _u.object;
        bool rooted = _autoRoot;
        _u.object = nullptr;
        _autoRoot = false;
        if (object) {
            if (rooted)
                object->unroot();
            object->releaseRef();
        }
    } else if (_type == Type::String) {
        delete _u.string;
        _u.string = nullptr;
    }
}

// Zeroing the union means a value entering Number or Boolean starts at 0; leaving String deletes
// the old string, and entering String always gets a fresh empty one.
void Value::retypeSlow(Type type)
{
    releasePayload();
    _u.number = 0.0;
    if (type == Type::String)
        _u.string = new std::string();
    _type = type;
}

// Goes through the assign setters, so a same-type target reuses its payload: String into String
// copies into the existing buffer. For Object, both values then hold the object, and this one
// takes its own reference and, if the source is auto-rooted, its own root.
Value& Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    switch (other._type) {
    case Type::Undefined:
        assignUndefined();
        break;
    case Type::Null:
        assignNull();
        break;
    case Type::Number:
        assignNumber(other._u.number);
        break;
    case Type::Boolean:
        assignBoolean(other._u.boolean);
        break;
    case Type::String:
        assignString(*other._u.string);
        break;
    case Type::Object:
        assignObject(other._u.object, other._autoRoot);
        break;
    }
    return *this;
}

// Unlike the copy, nothing is referenced or rooted again here: the reference and root move with
// the pointer, and the source is emptied so they are not released twice.
Value& Value::operator=(Value&& other) noexcept
{
    if (this == &other)
        return *this;
    switch (other._type) {
    case Type::String:
        retype(Type::String);
        // Swapping leaves this value's old characters in the source, which are then cleared and
        // deleted when the source becomes Undefined below.
        _u.string->swap(*other._u.string);
        other._u.string->clear();
        break;
    case Type::Object:
        // Let go of what this value holds, then take the source's object with
        // its reference and root as they are.
        releasePayload();
        _type = Type::Object;
        _u.object = other._u.object;
        _autoRoot = other._autoRoot;
        other._u.object = nullptr;
        other._autoRoot = false;
        break;
    default:
        // Undefined, null, numbers and booleans hold nothing to take over.
        *this = static_cast<const Value&>(other);
        break;
    }
    // Every branch leaves the source Undefined, whatever type it had.
    other.assignUndefined();
    return *this;
}

void Value::assignString(const char* v)
{
    if (!v) {
        assignNull();
        return;
    }
    retype(Type::String);
    _u.string->assign(v);
}

void Value::assignString(const std::string& v)
{
    retype(Type::String);
    _u.string->assign(v);
}

// The swap hands the previous characters to v, and clear() leaves it empty.
void Value::assignString(std::string&& v)
{
    retype(Type::String);
    _u.string->swap(v);
    v.clear();
}

// When a different type is replaced, retypeSlow has already zeroed the union, so old is null and
// nothing is released. If old is the same object, only the root changes and the reference count
// stays. Example: a value holding A rooted, assigned A with autoRoot false, unroots A once and
// keeps its one reference.
void Value::assignObject(Object* object, bool autoRoot)
{
    if (!object) {
        assignNull();
        return;
    }
    retype(Type::Object);
    Object* old = _u.object;
    if (old == object) {
        if (autoRoot && !_autoRoot)
            object->takeRoot();
        else if (!autoRoot && _autoRoot)
            object->unroot();
        _autoRoot = autoRoot;
        return;
    }
    object->addRef();
    if (autoRoot)
        object->takeRoot();
    bool oldRooted = _autoRoot;
    _u.object = object;
    _autoRoot = autoRoot;
    if (old) {
        if (oldRooted)
            old->unroot();
        old->releaseRef();
    }
}

void Value::assignObject(const ObjectHolder& holder, bool autoRoot) { assignObject(holder.get(), autoRoot); }

using engine::saturatingCast;

// All four read through asNumber, so a Boolean converts as 1 or 0.
int32_t Value::asInt32() const { return saturatingCast<int32_t>(asNumber()); }

uint32_t Value::asUint32() const { return saturatingCast<uint32_t>(asNumber()); }

int64_t Value::asInt64() const { return saturatingCast<int64_t>(asNumber()); }

uint64_t Value::asUint64() const { return saturatingCast<uint64_t>(asNumber()); }

std::string Value::asDisplayString() const
{
    switch (_type) {
    case Type::Undefined:
        return "undefined";
    case Type::Null:
        return "null";
    case Type::Number: {
        char buf[50];
        // %.17g prints enough significant digits to read back the same double; 0.1 shows as
        // 0.10000000000000001.
        snprintf(buf, sizeof(buf), "%.17g", _u.number);
        return buf;
    }
    case Type::Boolean:
        return _u.boolean ? "true" : "false";
    case Type::String:
        return *_u.string;
    case Type::Object:
        // An Object value whose pointer is null gives empty text.
        return _u.object ? _u.object->describe() : std::string();
    }
    // Reached only for a _type outside the enumerators.
    return std::string();
}

} // namespace se
