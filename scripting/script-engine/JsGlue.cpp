// Conversions between JavaScriptCore values and se::Value; native pointers
// on script objects (private slot or "__PrivateData" holder); accessors
// defined through the script's Object.defineProperty.
#include "scripting/script-engine/JsGlue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/Utf.h"

namespace se {

namespace {

JSGlobalContextRef gContext = nullptr;

// Holder records allocated and not yet freed, over all contexts. While there
// is none, no object can carry a holder, and an object without private data
// has no native pointer: the common case skips the property lookup.
size_t gLiveHolders = 0;

// {native pointer, finalizer}: the private data of a "__PrivateData" holder.
struct HolderRecord {
    void* nativePointer;
    JSObjectFinalizeCallback finalizer;
};

JSStringRef privateDataKey()
{
    // Strings are not tied to a context; this one lives for the process.
    static JSStringRef key = JSStringCreateWithUTF8CString("__engine_private_data");
    return key;
}

void report(JSValueRef exception)
{
    if (exception)
        ScriptEngine::shared()->reportException(exception);
}

JSStringRef emptyString()
{
    static JSStringRef empty = JSStringCreateWithCharacters(nullptr, 0);
    return empty;
}

// The holder object stored under "__engine_private_data", or null. Only an
// instance of the hidden class counts: a script may put anything there, and
// the private data of another class is not a holder record.
JSObjectRef findHolder(JSContextRef ctx, JSObjectRef object)
{
    if (gLiveHolders == 0)
        return nullptr;
    // A missing property reads as undefined, which is no holder either.
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx, object, privateDataKey(), &exception);
    if (exception) {
        report(exception);
        return nullptr;
    }
    Class* holderClass = ScriptEngine::shared()->privateDataClass();
    if (!value || !holderClass || !JSValueIsObjectOfClass(ctx, value, holderClass->jsClass()))
        return nullptr;
    return JSValueToObject(ctx, value, nullptr);
}

void freeHolderRecord(void* record)
{
    if (!record)
        return;
    free(record);
    --gLiveHolders;
}

// The wrapper for a script object, with one reference for the caller: the
// registered wrapper of its native pointer, else a new one of no class.
Object* wrapperFor(JSObjectRef object)
{
    void* nativePointer = jsglue::readNativePointer(object);
    Object* wrapper = nullptr;
    if (nativePointer && nativePointer != prototypeSentinel)
        wrapper = Object::findByNative(nativePointer);
    if (!wrapper)
        wrapper = Object::wrapJsObject(nullptr, object);
    return wrapper;
}

} // namespace

} // namespace se

// Finalizer of the hidden holder class: puts the native pointer where a bound
// instance would have it and runs the stored finalizer with the holder.
void privateDataFinalizer(JSObjectRef holder)
{
    auto* record = static_cast<se::HolderRecord*>(JSObjectGetPrivate(holder));
    if (!record)
        return;
    JSObjectSetPrivate(holder, record->nativePointer);
    if (record->finalizer)
        record->finalizer(holder);
    JSObjectSetPrivate(holder, nullptr);
    se::freeHolderRecord(record);
}

// Constructor of the hidden holder class: scripts cannot construct it.
JSObjectRef privateDataConstructor(JSContextRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    return nullptr;
}

namespace se {
namespace jsglue {

// Keeps a script reference live in a register or the frame up to this point.
inline void keepInFrame(JSValueRef value) { asm volatile("" : : "g"(value) : "memory"); }

void useContext(JSGlobalContextRef context) { gContext = context; }
JSGlobalContextRef context() { return gContext; }

namespace {

// Texts up to this many bytes convert in one piece through the shared
// buffers below; longer ones piece by piece (see makeString). A little
// under 64 KiB: a string of 64 KiB and its header take the allocator's next
// size class up, 7% more memory for every piece.
constexpr size_t kPieceBytes = 64 * 1024 - 64;
// The pieces of a longer text: fewer pieces make fewer script strings and
// calls to join them (with 64 KiB pieces, joining 256 MiB ran its loop
// often enough for the engine to optimise it, which cost 3 MB of memory
// while the text and its pieces were both held). Under 256 KiB with the
// header, for the same reason as above; from 512 KiB the engine's allocator
// keeps a third more memory than the pieces hold.
constexpr size_t kLongPieceBytes = 256 * 1024 - 64;
// The script engine is main-thread only, and so are these.
char16_t gPieceUnits[kLongPieceBytes];
char gPieceBytes[kLongPieceBytes + 1];

// One piece of text (at most kLongPieceBytes) as a new JavaScriptCore string.
// ASCII without NUL becomes an 8-bit string (JSStringCreateWithUTF8CString
// makes one only for such text); anything else goes through UTF-16.
JSStringRef pieceString(const char* text, size_t length, bool narrow)
{
    if (narrow && isAsciiWithoutNul(text, length)) {
        std::memcpy(gPieceBytes, text, length);
        gPieceBytes[length] = '\0';
        return JSStringCreateWithUTF8CString(gPieceBytes);
    }
    const size_t units = utf8ToUtf16Units(text, length, gPieceUnits);
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(gPieceUnits), units);
}

JSValueRef pieceValue(JSContextRef ctx, const char* text, size_t length, bool narrow)
{
    JSStringRef string = pieceString(text, length, narrow);
    JSValueRef value = JSValueMakeString(ctx, string);
    JSStringRelease(string);
    return value;
}

// The concatenation of the pieces as one script string (a rope, which the
// engine flattens at its first use). Null on an exception.
JSValueRef joinPieces(JSContextRef ctx, std::vector<JSValueRef>& pieces)
{
    static JSStringRef body = JSStringCreateWithUTF8CString(
        "var s = ''; for (var i = 0; i < arguments.length; i++) s += arguments[i]; return s;");
    JSValueRef exception = nullptr;
    JSObjectRef join = JSObjectMakeFunction(ctx, nullptr, 0, nullptr, body, nullptr, 1, &exception);
    if (!join) {
        report(exception);
        return nullptr;
    }
    JSValueProtect(ctx, join);
    // A call takes at most this many pieces: the arguments go on the
    // script's stack.
    constexpr size_t kPiecesPerCall = 1024;
    while (pieces.size() > 1) {
        std::vector<JSValueRef> joined;
        bool failed = false;
        for (size_t at = 0; at < pieces.size() && !failed; at += kPiecesPerCall) {
            const size_t count = std::min(kPiecesPerCall, pieces.size() - at);
            JSValueRef value = JSObjectCallAsFunction(ctx, join, nullptr, count, &pieces[at], &exception);
            if (value) {
                JSValueProtect(ctx, value);
                joined.push_back(value);
            } else {
                failed = true;
            }
        }
        for (JSValueRef piece : pieces)
            JSValueUnprotect(ctx, piece);
        pieces.swap(joined);
        if (failed) {
            report(exception);
            for (JSValueRef piece : pieces)
                JSValueUnprotect(ctx, piece);
            pieces.clear();
        }
    }
    JSValueUnprotect(ctx, join);
    if (pieces.empty())
        return nullptr;
    // The caller holds it on its stack from here, as any new value.
    JSValueRef whole = pieces[0];
    JSValueUnprotect(ctx, whole);
    return whole;
}

} // namespace

JSValueRef makeString(JSContextRef ctx, const char* text, size_t length)
{
    // Short texts stay in UTF-16, whose conversion is the faster one.
    if (length <= kPieceBytes)
        return pieceValue(ctx, text, length, false);
    // Piece by piece: no buffer of the text's size besides the script's own
    // strings, and ASCII stays 8-bit (half the memory, and what the parser
    // and JSON.parse read fastest). Each piece is protected until joined.
    std::vector<JSValueRef> pieces;
    pieces.reserve(length / kLongPieceBytes + 1);
    for (size_t at = 0; at < length;) {
        const size_t end = utf8PieceEnd(text, length, at, kLongPieceBytes);
        JSValueRef piece = pieceValue(ctx, text + at, end - at, true);
        JSValueProtect(ctx, piece);
        pieces.push_back(piece);
        at = end;
    }
    JSValueRef whole = joinPieces(ctx, pieces);
    if (!whole) {
        std::fprintf(stderr, "se: a text of %zu bytes could not be made a script string; it becomes empty\n", length);
        return JSValueMakeString(ctx, emptyString());
    }
    return whole;
}

namespace {

// The room of StringFromParts: a piece and what may follow it before the
// piece is cut. One builder at a time uses the shared one; another (made
// while the first runs) gets its own.
constexpr size_t kPartsRoom = 2 * kLongPieceBytes;
char gPartsBuffer[kPartsRoom];
bool gPartsBufferTaken = false;

void unprotectAll(JSContextRef ctx, std::vector<JSValueRef>& pieces)
{
    for (JSValueRef piece : pieces)
        JSValueUnprotect(ctx, piece);
    pieces.clear();
}

} // namespace

StringFromParts::StringFromParts(JSContextRef ctx, bool countOnly)
    : _ctx(ctx), _ownBuffer(gPartsBufferTaken), _countOnly(countOnly)
{
    _buffer = _ownBuffer ? new char[kPartsRoom] : gPartsBuffer;
    gPartsBufferTaken = true;
}

StringFromParts::~StringFromParts()
{
    unprotectAll(_ctx, _pieces);
    if (_ownBuffer)
        delete[] _buffer;
    else
        gPartsBufferTaken = false;
}

char* StringFromParts::room(size_t* length)
{
    *length = kPartsRoom - _filled;
    return _buffer + _filled;
}

void StringFromParts::wrote(size_t length)
{
    length = std::min(length, kPartsRoom - _filled);
    _filled += length;
    _total += length;
    // A piece is cut only with a byte after it at hand, as makeString cuts
    // them from the whole text, so that the pieces are the same.
    if (_filled > kLongPieceBytes && _filled == kPartsRoom)
        emitPieces(false);
}

void StringFromParts::emitPieces(bool all)
{
    size_t at = 0;
    while (at < _filled && (all || _filled - at > kLongPieceBytes)) {
        const size_t end = utf8PieceEnd(_buffer, _filled, at, kLongPieceBytes);
        // A piece's units are those of its UTF-16 form, which an 8-bit
        // piece has as many of as it has bytes.
        if (_countOnly) {
            _units += utf8ToUtf16Units(_buffer + at, end - at, gPieceUnits);
        } else {
            JSValueRef piece = pieceValue(_ctx, _buffer + at, end - at, true);
            JSValueProtect(_ctx, piece);
            _pieces.push_back(piece);
        }
        at = end;
    }
    std::memmove(_buffer, _buffer + at, _filled - at);
    _filled -= at;
}

JSValueRef StringFromParts::finish()
{
    if (_countOnly) {
        emitPieces(true);
        return nullptr;
    }
    // A short text is one piece in UTF-16, as makeString makes it.
    if (_total <= kPieceBytes)
        return pieceValue(_ctx, _buffer, _filled, false);
    emitPieces(true);
    JSValueRef whole = joinPieces(_ctx, _pieces);
    _pieces.clear(); // joined: none is protected any longer
    if (!whole) {
        std::fprintf(stderr, "se: a text of %zu bytes could not be made a script string; it becomes empty\n", _total);
        return JSValueMakeString(_ctx, emptyString());
    }
    return whole;
}

JSStringRef utf8ToJsString(const char* text, size_t length)
{
    if (length > kPieceBytes && gContext) {
        // The pieces' string, flattened once into the one it hands back.
        JSValueRef value = makeString(gContext, text, length);
        JSValueRef exception = nullptr;
        if (JSStringRef string = JSValueToStringCopy(gContext, value, &exception))
            return string;
        report(exception);
        return JSStringCreateWithCharacters(nullptr, 0);
    }
    if (length <= kPieceBytes)
        return pieceString(text, length, false);
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[length]);
    if (!buffer) {
        std::fprintf(stderr, "se: a text of %zu bytes does not fit in memory; it becomes empty\n", length);
        return JSStringCreateWithCharacters(nullptr, 0);
    }
    const size_t units = utf8ToUtf16Units(text, length, buffer.get());
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(buffer.get()), units);
}

void jsStringToUtf8(JSContextRef, JSStringRef string, std::string* out)
{
    out->clear();
    if (!string)
        return;
    const size_t length = JSStringGetLength(string);
    if (length == 0)
        return;
    if (length > kPieceBytes) {
        // JavaScriptCore's own conversion reads an 8-bit string where it
        // lies; our own needs its UTF-16 form, which for such a string is a
        // new copy of twice its size. Its conversion stops at a lone
        // surrogate, and says nothing: what it gives counts only when it
        // is ASCII of the string's full length. A look at the start first,
        // so that text that is not ASCII does not pay for both.
        char probe[1025];
        const size_t probed = JSStringGetUTF8CString(string, probe, sizeof probe);
        if (probed == sizeof probe && isAscii(probe, sizeof probe - 1)) {
            out->resize(length);
            const size_t written = JSStringGetUTF8CString(string, &(*out)[0], length + 1);
            if (written == length + 1 && isAscii(out->data(), length))
                return;
            std::string().swap(*out);
        }
    }
    utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), length, out);
}

void jsValueToUtf8(JSContextRef ctx, JSValueRef value, std::string* out, bool silent)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
    if (!string) {
        out->clear();
        if (!silent)
            report(exception);
        return;
    }
    jsStringToUtf8(ctx, string, out);
    JSStringRelease(string);
}

namespace {

// Units of a script string read per part by Utf8Parts.
constexpr size_t kPartUnits = kLongPieceBytes;

inline bool isHighSurrogateUnit(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

} // namespace

Utf8Parts::Utf8Parts(JSContextRef ctx, JSValueRef value) : _ctx(ctx), _value(value)
{
    JSValueRef exception = nullptr;
    _string = JSValueToStringCopy(ctx, value, &exception);
    if (!_string) {
        fail(exception);
        return;
    }
    _length = JSStringGetLength(_string);
    if (_length == 0)
        return;
    // A string that starts with ASCII is likely 8-bit, whose units the
    // engine would widen into a new 16-bit copy of it: it is read through
    // substrings instead. Any other goes from its units (a 16-bit string
    // hands them over as they lie).
    char probe[1025];
    const size_t probed = std::min<size_t>(_length, sizeof probe - 1);
    if (JSStringGetUTF8CString(_string, probe, probed + 1) == probed + 1 && isAscii(probe, probed)) {
        static JSStringRef body = JSStringCreateWithUTF8CString("return arguments[0].substring(arguments[1], arguments[2]);");
        _substring = JSObjectMakeFunction(ctx, nullptr, 0, nullptr, body, nullptr, 1, &exception);
        if (!_substring) {
            fail(exception);
            return;
        }
        JSValueProtect(ctx, _substring);
    } else {
        _units = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(_string));
    }
}

Utf8Parts::~Utf8Parts()
{
    if (_substring)
        JSValueUnprotect(_ctx, _substring);
    if (_string)
        JSStringRelease(_string);
}

bool Utf8Parts::fail(JSValueRef exception)
{
    report(exception);
    _failed = true;
    return false;
}

const char* Utf8Parts::unitsPart(const char16_t* units, size_t count, size_t* length)
{
    // A surrogate pair is never split between two parts (each half alone
    // would become U+FFFD).
    size_t take = count;
    if (_at + count < _length && count > 1 && isHighSurrogateUnit(units[count - 1]))
        --take;
    _part.clear();
    utf16ToUtf8(units, take, &_part);
    _at += take;
    *length = _part.size();
    return _part.data();
}

const char* Utf8Parts::next(size_t* length)
{
    *length = 0;
    if (_failed || _at >= _length)
        return nullptr;
    const size_t count = std::min(kPartUnits, _length - _at);
    if (_units)
        return unitsPart(_units + _at, count, length);
    JSValueRef args[3] = {_value, JSValueMakeNumber(_ctx, static_cast<double>(_at)),
                          JSValueMakeNumber(_ctx, static_cast<double>(_at + count))};
    JSValueRef exception = nullptr;
    JSValueRef piece = JSObjectCallAsFunction(_ctx, _substring, nullptr, 3, args, &exception);
    JSStringRef string = piece && JSValueIsString(_ctx, piece) ? JSValueToStringCopy(_ctx, piece, &exception) : nullptr;
    keepInFrame(piece);
    if (!string || JSStringGetLength(string) != count) {
        if (string)
            JSStringRelease(string);
        else if (!exception)
            std::fprintf(stderr, "se: a text could not be read in parts: its substring is not what it should be\n");
        fail(exception);
        return nullptr;
    }
    const char* part = nullptr;
    // Room for the piece's UTF-8 (a piece made from units left less).
    if (_part.size() < 3 * count + 1)
        _part.resize(3 * count + 1);
    const size_t written = JSStringGetUTF8CString(string, &_part[0], 3 * count + 1);
    if (written == count + 1 && isAscii(_part.data(), count)) {
        _at += count;
        *length = count;
        part = _part.data();
    } else {
        // Not ASCII: this piece goes from its units (the engine widens an
        // 8-bit piece, not the whole string).
        part = unitsPart(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), count, length);
    }
    JSStringRelease(string);
    return part;
}

namespace {

// Whether a script string holds more than maxUnits UTF-16 units, read from
// the length of a String object over it: the engine knows a concatenation's
// length without making it one string, as asking for its characters would.
bool lengthOver(JSContextRef ctx, JSValueRef string, size_t maxUnits)
{
    static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSObjectRef object = JSValueToObject(ctx, string, nullptr);
    if (!object)
        return false;
    JSValueRef length = JSObjectGetProperty(ctx, object, lengthName, nullptr);
    keepInFrame(object);
    const double units = length ? JSValueToNumber(ctx, length, nullptr) : 0;
    return units > static_cast<double>(maxUnits);
}

} // namespace

// The conversion of one script value, shared by toSeValue and the call
// arguments (friend of se::Value and se::Object for the latter's roots).
class CallArguments {
public:
    // A text of more than maxTextUnits units is left unconverted, and
    // answers false.
    static bool convert(JSContextRef ctx, JSValueRef value, Value* out, bool callRoot,
                        size_t maxTextUnits = SIZE_MAX)
    {
        switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
            out->assignUndefined();
            break;
        case kJSTypeNull:
            out->assignNull();
            break;
        case kJSTypeBoolean:
            out->assignBoolean(JSValueToBoolean(ctx, value));
            break;
        case kJSTypeNumber: {
            JSValueRef exception = nullptr;
            double number = JSValueToNumber(ctx, value, &exception);
            if (exception)
                report(exception);
            else
                out->assignNumber(number);
            break;
        }
        case kJSTypeString: {
            // A string built by concatenation is made whole by the engine
            // when its characters are asked for; its length is known
            // without that, through a String object over it.
            if (maxTextUnits != SIZE_MAX && lengthOver(ctx, value, maxTextUnits))
                return false;
            JSValueRef exception = nullptr;
            JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
            if (!string) {
                report(exception);
                break;
            }
            if (JSStringGetLength(string) > maxTextUnits) {
                JSStringRelease(string);
                return false;
            }
            std::string text;
            jsStringToUtf8(ctx, string, &text);
            JSStringRelease(string);
            out->assignString(std::move(text));
            break;
        }
        case kJSTypeObject: {
            // A value of object type is its object reference (JSObjectRef is
            // the object form of JSValueRef): no conversion call is needed.
            JSObjectRef object = const_cast<JSObjectRef>(value);
            Object* wrapper = wrapperFor(object);
            if (callRoot && out->_type == Value::Type::Undefined) {
                // A fresh value takes over the lookup's or the creation's
                // reference and counts a root that protects nothing.
                out->_u.object = wrapper;
                out->_type = Value::Type::Object;
                out->_autoRoot = true;
                wrapper->takeCallRoot();
                break;
            }
            out->assignObject(wrapper, true);
            wrapper->releaseRef();
            // A fresh result (of a call, of parsing) is reachable from
            // nowhere: keep the reference in this frame, where the stack scan
            // sees it, until the value's root protects it.
            keepInFrame(object);
            break;
        }
        default:
            // Symbols and BigInts have no se::Value form.
            break;
        }
        return true;
    }
};

void toSeValue(JSContextRef ctx, JSValueRef value, Value* out) { CallArguments::convert(ctx, value, out, false); }

void toSeArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out)
{
    out->reserve(out->size() + argc);
    for (size_t i = 0; i < argc; ++i) {
        out->emplace_back();
        toSeValue(ctx, argv[i], &out->back());
    }
}

void toSeCallArguments(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out)
{
    out->reserve(out->size() + argc);
    for (size_t i = 0; i < argc; ++i) {
        out->emplace_back();
        CallArguments::convert(ctx, argv[i], &out->back(), true);
    }
}

uint32_t toSeCallArgumentsWithin(JSContextRef ctx, size_t argc, const JSValueRef argv[], ValueList* out,
                                 size_t maxTextUnits)
{
    uint32_t overLimit = 0;
    out->reserve(out->size() + argc);
    for (size_t i = 0; i < argc; ++i) {
        out->emplace_back();
        const size_t limit = i < 32 ? maxTextUnits : SIZE_MAX;
        if (!CallArguments::convert(ctx, argv[i], &out->back(), true, limit))
            overLimit |= 1u << i;
    }
    return overLimit;
}

void toJsValue(JSContextRef ctx, const Value& value, JSValueRef* out)
{
    switch (value.getType()) {
    case Value::Type::Null:
        *out = JSValueMakeNull(ctx);
        break;
    case Value::Type::Number:
        *out = JSValueMakeNumber(ctx, value.asNumber());
        break;
    case Value::Type::Boolean:
        *out = JSValueMakeBoolean(ctx, value.asBoolean());
        break;
    case Value::Type::String:
        *out = makeString(ctx, value.asString().data(), value.asString().size());
        break;
    case Value::Type::Object:
        *out = value.asObject()->jsObject();
        break;
    default:
        *out = JSValueMakeUndefined(ctx);
        break;
    }
}

void toJsArguments(JSContextRef ctx, const ValueList& args, JSValueRef* out)
{
    for (size_t i = 0; i < args.size(); ++i)
        toJsValue(ctx, args[i], &out[i]);
}

void* readNativePointer(JSObjectRef object)
{
    void* data = JSObjectGetPrivate(object);
    if (data)
        return data;
    if (!gContext)
        return nullptr;
    JSObjectRef holder = findHolder(gContext, object);
    if (!holder)
        return nullptr;
    auto* record = static_cast<HolderRecord*>(JSObjectGetPrivate(holder));
    return record ? record->nativePointer : nullptr;
}

void writeNativePointer(JSObjectRef object, void* nativePointer, JSObjectFinalizeCallback finalizer)
{
    noteNativeBindingChange();
    if (JSObjectSetPrivate(object, nativePointer))
        return;
    ScriptEngine* engine = ScriptEngine::shared();
    Class* holderClass = engine->privateDataClass();
    if (!gContext || !holderClass)
        return;
    // Rebinding updates the existing record: a second holder would run the
    // old finalizer for a pointer that is no longer bound.
    if (JSObjectRef existing = findHolder(gContext, object)) {
        auto* record = static_cast<HolderRecord*>(JSObjectGetPrivate(existing));
        if (record) {
            record->nativePointer = nativePointer;
            record->finalizer = finalizer;
            return;
        }
    }
    auto* record = static_cast<HolderRecord*>(malloc(sizeof(HolderRecord)));
    if (!record)
        return;
    ++gLiveHolders;
    record->nativePointer = nativePointer;
    record->finalizer = finalizer;
    Object* holder = Object::makeInstance(holderClass);
    holder->takeRoot();
    JSObjectSetPrivate(holder->jsObject(), record);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(gContext, object, privateDataKey(), holder->jsObject(), kJSPropertyAttributeDontEnum,
                        &exception);
    report(exception);
    holder->unroot();
    holder->releaseRef();
}

void eraseNativePointer(JSObjectRef object)
{
    noteNativeBindingChange();
    if (JSObjectGetPrivate(object)) {
        JSObjectSetPrivate(object, nullptr);
        return;
    }
    if (!gContext)
        return;
    JSObjectRef holder = findHolder(gContext, object);
    if (!holder)
        return;
    freeHolderRecord(JSObjectGetPrivate(holder));
    JSObjectSetPrivate(holder, nullptr);
    JSValueRef exception = nullptr;
    JSObjectDeleteProperty(gContext, object, privateDataKey(), &exception);
    report(exception);
}

bool defineAccessorViaScript(Object* target, const char* name, JSObjectCallAsFunctionCallback getter,
                             JSObjectCallAsFunctionCallback setter)
{
    Object* global = ScriptEngine::shared()->globalObject();
    Value objectCtor;
    if (!global || !global->readProperty("Object", &objectCtor) || !objectCtor.isObject()) {
        printf("ERROR: couldn't find Object\n");
        return false;
    }
    Value defineProperty;
    if (!objectCtor.asObject()->readProperty("defineProperty", &defineProperty) || !defineProperty.isObject()) {
        printf("ERROR: couldn't find Object.defineProperty\n");
        return false;
    }
    ObjectHolder descriptor(Object::makePlainObject());
    if (getter) {
        Object* fn = Object::makeFunction(getter);
        descriptor->writeProperty("get", Value(fn, true));
        fn->releaseRef();
    }
    if (setter) {
        Object* fn = Object::makeFunction(setter);
        descriptor->writeProperty("set", Value(fn, true));
        fn->releaseRef();
    }
    ValueList args;
    args.reserve(3);
    args.emplace_back(target, false);
    args.emplace_back(name);
    args.emplace_back(descriptor.get(), false);
    defineProperty.asObject()->invoke(args, objectCtor.asObject());
    return true;
}

} // namespace jsglue
} // namespace se
