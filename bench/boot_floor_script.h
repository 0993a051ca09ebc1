// Small JavaScriptCore helpers of the boot benchmark's floor programs.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace floorscript {

// The screen the host simulates by default: 375 x 812 points at scale 3.
constexpr int kScreenWidth = 1125;
constexpr int kScreenHeight = 2436;

// Converts any value through JavaScript's own string conversion; if that conversion throws, the
// exception is dropped and the result is empty.
inline std::string toString(JSContextRef ctx, JSValueRef value)
{
    JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
    if (!text)
        return std::string();
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    const size_t n = JSStringGetUTF8CString(text, &out[0], out.size());
    // The byte count includes the terminating NUL, so the worst-case buffer is trimmed to n - 1
    // bytes: "abc" gives n = 4 and a length of 3.
    out.resize(n > 0 ? n - 1 : 0);
    JSStringRelease(text);
    return out;
}

inline void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    // No attributes, so the property stays writable, enumerable and deletable.
    JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(key);
}

inline void addFunction(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback call)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    // The function is named by the same key string, which is released only after both uses.
    JSObjectSetProperty(ctx, object, key, JSObjectMakeFunctionWithCallback(ctx, key, call), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(key);
}

} // namespace floorscript
