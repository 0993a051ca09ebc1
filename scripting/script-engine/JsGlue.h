// Conversions between JavaScriptCore values and se::Value, and where a
// script object keeps its native pointer: the private slot of bound-class
// instances, or a hidden "__PrivateData" holder under the non-enumerable
// property "__engine_private_data" for objects without private storage.
// Uses the context handed to useContext at engine set-up. Main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <string>
#include <vector>

#include "scripting/script-engine/Value.h"

namespace se {

class Object;

// The native pointer of every class prototype (all bits set): bound
// functions called on a prototype answer undefined without running.
inline void* const prototypeSentinel = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));

namespace jsglue {

void useContext(JSGlobalContextRef context);
JSGlobalContextRef context();

void toSeValue(JSContextRef ctx, JSValueRef value, Value* out);
// Appends one converted value per argument, in order.
void toSeArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out);
// The same for the argument array of the callback that is running, into a
// list that is let go before it returns (the binding entries): object
// arguments are auto-rooted values as above, but their roots protect nothing
// while the call frame keeps the objects alive. Copies of such a value are
// rooted and protected as usual.
void toSeCallArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out);
// The same, leaving each text of more than maxTextUnits UTF-16 units
// unconverted (undefined): bit i of the answer is set for argument i (the
// first 32), so that a call can refuse a text over its limit without
// converting it.
uint32_t toSeCallArgumentsWithin(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out,
                                 size_t maxTextUnits);
void toJsValue(JSContextRef ctx, const Value& value, JSValueRef* out);
inline JSValueRef toJsValue(JSContextRef ctx, const Value& value)
{
    JSValueRef ret;
    toJsValue(ctx, value, &ret);
    return ret;
}
// out must have room for args.size() values.
void toJsArguments(JSContextRef ctx, const ValueList& args, JSValueRef* out);

// The script's own string conversion, in UTF-8. On an exception the string
// is emptied and, unless silent, the exception is reported.
void jsValueToUtf8(JSContextRef ctx, JSValueRef value, std::string* out, bool silent = false);
void jsStringToUtf8(JSContextRef ctx, JSStringRef string, std::string* out);
// A new JavaScriptCore string (caller releases) from UTF-8 of that length.
JSStringRef utf8ToJsString(const char* text, size_t length);
// A script string value from UTF-8 of that length, made without a copy of
// the text's size on the native side: a long text is made piece by piece
// (ASCII pieces 8-bit) and joined by the script engine.
JSValueRef makeString(JSContextRef ctx, const char* text, size_t length);
inline JSStringRef utf8ToJsString(const std::string& text) { return utf8ToJsString(text.data(), text.size()); }

// The script string makeString makes of a UTF-8 text, for a text that
// arrives part by part (a file read a piece at a time): no native copy of
// the whole text is ever made. The parts are written into the room the
// builder lends, then made pieces as they fill up.
class StringFromParts {
public:
    // With countOnly, no string is made: the pieces are only counted (see
    // units), so a text can be measured before it is made.
    explicit StringFromParts(JSContextRef ctx, bool countOnly = false);
    ~StringFromParts();
    StringFromParts(const StringFromParts&) = delete;
    StringFromParts& operator=(const StringFromParts&) = delete;

    // Where the next bytes go; *length gets how many fit (always some).
    char* room(size_t* length);
    // The first `length` bytes of the last room were written.
    void wrote(size_t length);
    // The whole text so far as a script string (the empty string when the
    // engine refuses it, as makeString answers); null when counting. Once.
    JSValueRef finish();
    // When counting: the UTF-16 units of the pieces counted so far (the
    // last bytes are counted by finish, after which this is the text's).
    uint64_t units() const { return _units; }

private:
    void emitPieces(bool all);

    JSContextRef _ctx;
    char* _buffer;
    bool _ownBuffer;
    size_t _filled = 0;
    size_t _total = 0;
    uint64_t _units = 0;
    bool _countOnly;
    std::vector<JSValueRef> _pieces;
};

// The longest script string the engine makes, in UTF-16 units.
constexpr uint64_t kMaxStringUnits = 0x7fffffff;

// The UTF-8 of a script value's string (what jsValueToUtf8 gives of the
// whole, lone surrogates as U+FFFD) a part at a time, with no native copy of
// the whole text: an 8-bit string is read piece by piece through
// substrings, a 16-bit one converted from its own units. The value must stay
// alive meanwhile (an argument of the running call does).
class Utf8Parts {
public:
    Utf8Parts(JSContextRef ctx, JSValueRef value);
    ~Utf8Parts();
    Utf8Parts(const Utf8Parts&) = delete;
    Utf8Parts& operator=(const Utf8Parts&) = delete;

    // The next part (valid until the next call), or null at the end and
    // after a failure (an exception, reported).
    const char* next(size_t* length);
    bool failed() const { return _failed; }

private:
    const char* unitsPart(const char16_t* units, size_t count, size_t* length);
    bool fail(JSValueRef exception);

    JSContextRef _ctx;
    JSValueRef _value;
    JSStringRef _string = nullptr;
    size_t _length = 0;
    size_t _at = 0;
    // The string's own units (a string that is not ASCII at its start), or
    // null: substrings are read instead.
    const char16_t* _units = nullptr;
    JSObjectRef _substring = nullptr;
    std::string _part;
    bool _failed = false;
};

// The native pointer, prototypeSentinel, or null.
void* readNativePointer(JSObjectRef object);
void writeNativePointer(JSObjectRef object, void* nativePointer, JSObjectFinalizeCallback finalizer);
void eraseNativePointer(JSObjectRef object);

// Defines a non-enumerable, non-configurable accessor through the script's
// Object.defineProperty. Either callback may be null.
bool defineAccessorViaScript(Object* target, const char* name, JSObjectCallAsFunctionCallback getter,
                             JSObjectCallAsFunctionCallback setter);

} // namespace jsglue
} // namespace se
