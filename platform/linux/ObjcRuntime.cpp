// Registry of the class methods scripts may reach, and the value model the
// bridge converts through.
#include "platform/linux/ObjcRuntime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace objc {

namespace {

// A number's description: the shortest text that reads back as the same
// value ("30", "4.5", "1e+21").
std::string numberDescription(double value)
{
    // NaN and infinities get fixed words, since the round-trip loop below could never match NaN.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[32];
    // Whole numbers print in full; %g would turn 30 into "3e+01".
    if (value == std::trunc(value) && std::fabs(value) < 1e17) {
        std::snprintf(text, sizeof text, "%.0f", value);
        // Negative zero also prints as "0", not "-0".
        return value == 0 ? "0" : text;
    }
    // Tries one significant digit, then more, until the text reads back as the same double: 0.1
    // stops at precision 1 as "0.1". Past 1e17 whole numbers land here, so 1e21 gives "1e+21".
    // Seventeen digits always round-trip, so the loop ends with exact text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

} // namespace

std::string objectDescription(const char* className, const void* object)
{
    char text[160];
    // A class name too long for the buffer is cut short by snprintf.
    std::snprintf(text, sizeof text, "<%s: %p>", className, object);
    return text;
}

Id Id::number(double value, char typeCode)
{
    Id id;
    id._kind = Kind::Number;
    id._number = value;
    id._typeCode = typeCode;
    // The description is computed once here, so text() needs no work at each read.
    id._text = numberDescription(value);
    return id;
}

Id Id::withText(Kind kind, std::string text)
{
    // Kinds made from text keep a number of 0 and type code 'd'.
    Id id;
    id._kind = kind;
    id._text = std::move(text);
    return id;
}

Id Id::string(std::string text) { return withText(Kind::String, std::move(text)); }
Id Id::dictionary(std::string description) { return withText(Kind::Dictionary, std::move(description)); }
Id Id::array(std::string description) { return withText(Kind::Array, std::move(description)); }
Id Id::other(std::string description) { return withText(Kind::Other, std::move(description)); }

size_t MethodSignature::methodReturnLength() const
{
    // Only the first character counts: "q", "Q", "d" and "@" all fall to the default of 8 bytes.
    if (returnType.empty() || returnType == "v")
        return 0;
    switch (returnType[0]) {
    case 'c': case 'C': case 'B': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 8;
    }
}

// One slot per parameter, each Zero until set, so an unset argument reads as 0, false or nullopt.
Invocation::Invocation(const MethodSignature& signature)
    : _signature(signature), _arguments(signature.argumentTypes.size())
{
}

std::optional<std::string> Invocation::stringArgument(size_t position) const
{
    // Position 0 is the first parameter, unlike setArgument's index 2; a position past the
    // parameters throws std::out_of_range.
    const Slot& slot = _arguments.at(position);
    // A script number given for a text parameter reads as its description,
    // so a level or an amount passed as a number is not lost.
    if (slot.kind == Slot::Kind::Object &&
        (slot.object.kind() == Id::Kind::String || slot.object.kind() == Id::Kind::Number))
        return slot.object.text();
    return std::nullopt;
}

bool Invocation::boolArgument(size_t position) const
{
    const Slot& slot = _arguments.at(position);
    // Only a Boolean slot counts; a Signed 1 reads as false.
    return slot.kind == Slot::Kind::Boolean ? slot.b : false;
}

double Invocation::doubleArgument(size_t position) const
{
    const Slot& slot = _arguments.at(position);
    // An Object slot, even one holding a number Id, reads as 0.
    switch (slot.kind) {
    case Slot::Kind::Double:
    case Slot::Kind::Float: return slot.d;
    case Slot::Kind::Signed: return static_cast<double>(slot.i);
    case Slot::Kind::Unsigned: return static_cast<double>(slot.u);
    case Slot::Kind::Boolean: return slot.b ? 1.0 : 0.0;
    default: return 0.0;
    }
}

float Invocation::floatArgument(size_t position) const
{
    return static_cast<float>(doubleArgument(position));
}

int64_t Invocation::integerArgument(size_t position) const
{
    const Slot& slot = _arguments.at(position);
    // A Float or Double slot reads as 0 rather than being truncated, so 2.7 passed as a double
    // gives 0. Unsigned values above INT64_MAX wrap negative.
    switch (slot.kind) {
    case Slot::Kind::Signed: return slot.i;
    case Slot::Kind::Unsigned: return static_cast<int64_t>(slot.u);
    case Slot::Kind::Boolean: return slot.b ? 1 : 0;
    default: return 0;
    }
}

void Invocation::setReturnObject(Id object)
{
    // Resets the slot first so fields from an earlier return value do not linger.
    _return = Slot();
    _return.kind = Slot::Kind::Object;
    _return.object = std::move(object);
}

void Invocation::setReturnBool(bool value)
{
    _return = Slot();
    _return.kind = Slot::Kind::Boolean;
    _return.b = value;
}

void Invocation::setReturnDouble(double value)
{
    _return = Slot();
    _return.kind = Slot::Kind::Double;
    _return.d = value;
}

Runtime& Runtime::shared()
{
    static Runtime runtime;
    return runtime;
}

void Runtime::addClassMethod(const std::string& className, const std::string& selector, const std::string& typeCodes,
                             Implementation implementation)
{
    // One character per code: the platform's type codes used here are all
    // single characters.
    if (typeCodes.empty())
        throw std::invalid_argument("type codes need at least the return code");
    // "v@@f" gives return "v" and parameters "@", "@", "f". An existing selector of the class is
    // overwritten.
    Method method;
    method.signature.returnType = typeCodes.substr(0, 1);
    for (size_t i = 1; i < typeCodes.size(); ++i)
        method.signature.argumentTypes.emplace_back(1, typeCodes[i]);
    method.implementation = std::move(implementation);
    _classes[className][selector] = std::move(method);
}

std::vector<std::string> Runtime::listMethods() const
{
    std::vector<std::string> methods;
    // std::map iteration gives the order by class, then selector.
    for (const auto& cls : _classes) {
        for (const auto& method : cls.second) {
            std::string codes = method.second.signature.returnType;
            for (const std::string& code : method.second.signature.argumentTypes)
                codes += code;
            methods.push_back(cls.first + " " + method.first + " " + codes);
        }
    }
    return methods;
}

bool Runtime::classExists(const std::string& className) const
{
    return _classes.count(className) != 0;
}

const MethodSignature* Runtime::methodSignature(const std::string& className, const std::string& selector) const
{
    auto cls = _classes.find(className);
    if (cls == _classes.end())
        return nullptr;
    auto method = cls->second.find(selector);
    // The pointer is into the registry; reset invalidates it.
    return method == cls->second.end() ? nullptr : &method->second.signature;
}

void Runtime::invoke(const std::string& className, const std::string& selector, Invocation& invocation) const
{
    auto cls = _classes.find(className);
    // An unknown class, selector or empty implementation does nothing and leaves the invocation's
    // return slot as it was.
    if (cls == _classes.end())
        return;
    auto method = cls->second.find(selector);
    if (method == cls->second.end() || !method->second.implementation)
        return;
    // A copy: the method may add to the registry while it runs.
    Implementation implementation = method->second.implementation;
    implementation(invocation);
}

} // namespace objc
