// The part of the Objective-C runtime and Foundation that the script bridge
// relies on, as an explicit registry: the shell adds every class method it
// lets scripts call, with its type codes ("v" nothing, "@" object, "B" BOOL,
// "i", "q", "s", "I", "Q", "S", "f", "d", "c", "C"), and the bridge looks
// classes and selectors up here by name. Nothing is found by reflection, so
// the registry is the allow-list of what scripts can reach.
//
// Platform objects cross as objc::Id values (nil, number with its own type
// code, string, dictionary, array or any other object with its
// description). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace objc {

class Id {
public:
    enum class Kind : uint8_t { Nil, Number, String, Dictionary, Array, Other };

    Id() = default;
    static Id nil() { return Id(); }
    // A number object holding value, answering typeCode as its own type.
    static Id number(double value, char typeCode = 'd');
    static Id boolean(bool value) { return number(value ? 1.0 : 0.0, 'B'); }
    static Id string(std::string text);
    // A dictionary or an array, with the text its description gives.
    static Id dictionary(std::string description = "{}");
    static Id array(std::string description);
    static Id other(std::string description);

    Kind kind() const { return _kind; }
    bool isNil() const { return _kind == Kind::Nil; }
    double doubleValue() const { return _number; }
    bool boolValue() const { return _number != 0.0; }
    // The number's own type code ("d", "B", ...), one character.
    std::string objCType() const { return std::string(1, _typeCode); }
    // The UTF-8 text of a string, or the description of any other object
    // (a number's is its shortest decimal text, "1" or "0" for a boolean).
    const std::string& text() const { return _text; }

private:
    static Id withText(Kind kind, std::string text);

    Kind _kind = Kind::Nil;
    char _typeCode = 'd';
    double _number = 0.0;
    std::string _text;
};

// The description an object without one of its own gives: "<Class: 0x...>".
std::string objectDescription(const char* className, const void* object);

// One argument or return slot of an invocation. A slot that was never set
// reads as zero or nil.
struct Slot {
    enum class Kind : uint8_t { Zero, Signed, Unsigned, Float, Double, Boolean, Object };
    Kind kind = Kind::Zero;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
    bool b = false;
    Id object;
};

struct MethodSignature {
    std::string returnType;                 // "v" for a method returning nothing
    std::vector<std::string> argumentTypes;  // the method's own parameters

    // Receiver and selector included, as the runtime counts them.
    size_t numberOfArguments() const { return argumentTypes.size() + 2; }
    // The type code of argument index (2 is the first parameter).
    const std::string& argumentTypeAtIndex(size_t index) const { return argumentTypes.at(index - 2); }
    // Bytes of the return value; 0 for "v".
    size_t methodReturnLength() const;
};

class Invocation {
public:
    explicit Invocation(const MethodSignature& signature);

    const MethodSignature& signature() const { return _signature; }
    void setArgument(size_t index, Slot slot) { _arguments.at(index - 2) = std::move(slot); }
    const Slot& argument(size_t index) const { return _arguments.at(index - 2); }

    // What implementations read, by parameter position (0 is the first):
    // the text of a string object or the description of a number object
    // ("30", "4.5"), nullopt for nil or any other value.
    std::optional<std::string> stringArgument(size_t position) const;
    bool boolArgument(size_t position) const;
    double doubleArgument(size_t position) const;
    float floatArgument(size_t position) const;
    int64_t integerArgument(size_t position) const;

    void setReturnValue(Slot slot) { _return = std::move(slot); }
    void setReturnObject(Id object);
    void setReturnBool(bool value);
    void setReturnDouble(double value);
    const Slot& returnValue() const { return _return; }

private:
    MethodSignature _signature;
    std::vector<Slot> _arguments;
    Slot _return;
};

using Implementation = std::function<void(Invocation&)>;

class Runtime {
public:
    static Runtime& shared();

    // Adds (or replaces) a class method. The type codes are given as the
    // return code followed by the parameter codes, e.g. "@", "v@@f".
    void addClassMethod(const std::string& className, const std::string& selector, const std::string& typeCodes,
                        Implementation implementation);
    // Drops every class (tests).
    void reset() { _classes.clear(); }

    // Every class method, as "Class selector typeCodes" with the codes as
    // given to addClassMethod, ordered by class and selector.
    std::vector<std::string> listMethods() const;

    bool classExists(const std::string& className) const;
    // Null when the class has no class method of that selector.
    const MethodSignature* methodSignature(const std::string& className, const std::string& selector) const;
    // Runs the method the invocation's signature belongs to.
    void invoke(const std::string& className, const std::string& selector, Invocation& invocation) const;

private:
    struct Method {
        MethodSignature signature;
        Implementation implementation;
    };
    std::map<std::string, std::map<std::string, Method>> _classes;
};

} // namespace objc
