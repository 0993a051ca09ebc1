// Conversions between JavaScriptCore values and se::Value, and where a
// script object keeps its native pointer: the private slot of bound-class
// instances, or a hidden "__PrivateData" holder under the non-enumerable
// property "__engine_private_data" for objects without private storage.
// Uses the context handed to useContext at engine set-up. Main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <string>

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
