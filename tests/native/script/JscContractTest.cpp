// What the runtime relies on from JavaScriptCore itself, checked on the bare
// C API so that a library update that changes one of these fails here first
// (and not as a leak or a crash somewhere in the bindings).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <JavaScriptCore/JavaScript.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Declared by hand with C linkage so the tests can call the library's exported debugging
// collector. The first test checks that the symbol resolves at run time.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

// Finalizers are plain callbacks with no user-data argument, so they reach the current test's
// vector through this pointer. Each test sets it before making objects and clears it at the end.
std::vector<std::string>* gFinalized = nullptr;

// Records whether the private pointer is still set when the parent class's finalizer runs.
void finalizeParent(JSObjectRef o)
{
    gFinalized->push_back(std::string("parent:") + (JSObjectGetPrivate(o) ? "set" : "null"));
}
// Clears the private pointer after recording it. The expected 'parent:null' therefore proves that
// the parent finalizer runs after this one on the same object.
void finalizeChild(JSObjectRef o)
{
    gFinalized->push_back(std::string("child:") + (JSObjectGetPrivate(o) ? "set" : "null"));
    JSObjectSetPrivate(o, nullptr);
}
// A constructor callback that returns null without setting an exception.
JSObjectRef nullConstructor(JSContextRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) { return nullptr; }

// Each test gets a fresh global context, which is released in TearDown.
class JscContract : public ::testing::Test {
protected:
    void SetUp() override { ctx = JSGlobalContextCreate(nullptr); }
    void TearDown() override { JSGlobalContextRelease(ctx); }

    JSValueRef eval(const char* source, JSValueRef* exception = nullptr)
    {
        JSStringRef s = JSStringCreateWithUTF8CString(source);
        JSStringRef url = JSStringCreateWithUTF8CString("contract.js");
        JSValueRef r = JSEvaluateScript(ctx, s, nullptr, url, 1, exception);
        JSStringRelease(url);
        JSStringRelease(s);
        return r;
    }
    // The buffer is sized for the worst case. JSStringGetUTF8CString returns the bytes written
    // including the NUL, so subtracting 1 trims to the text: 'true' writes 5 and leaves 4.
    std::string text(JSValueRef v)
    {
        JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
        std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
        out.resize(JSStringGetUTF8CString(s, &out[0], out.size()) - 1);
        JSStringRelease(s);
        return out;
    }
    // Attributes 0 make a plain writable property. Any exception from the set is ignored.
    void setGlobal(const char* name, JSValueRef v)
    {
        JSStringRef n = JSStringCreateWithUTF8CString(name);
        JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), n, v, 0, nullptr);
        JSStringRelease(n);
    }

    JSGlobalContextRef ctx = nullptr;
};

// Twenty class objects with a non-null private pointer are made and dropped, then the heap is
// churned with 1000 objects. JSGarbageCollect only asks for a collection, so afterScheduled must
// be smaller than the count after the synchronous collection.
TEST_F(JscContract, SynchronousCollectionIsExportedAndFinalizesNow)
{
    EXPECT_NE(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"), nullptr);
    std::vector<std::string> finalized;
    gFinalized = &finalized;
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.finalize = finalizeParent;
    JSClassRef cls = JSClassCreate(&def);
    for (int i = 0; i < 20; ++i)
        JSObjectMake(ctx, cls, reinterpret_cast<void*>(1));
    eval("(function(){ var a = []; for (var i = 0; i < 1000; ++i) a.push({}); })()");
    JSGarbageCollect(ctx);
    size_t afterScheduled = finalized.size();
    JSSynchronousGarbageCollectForDebugging(ctx);
    // At least 19 of the 20 must be finalized, allowing one that the conservative scan still sees.
    EXPECT_GE(finalized.size(), 19u); // one may sit in a register
    EXPECT_LT(afterScheduled, finalized.size()) << "JSGarbageCollect now finalizes by itself";
    JSClassRelease(cls);
    gFinalized = nullptr;
}

// Checks that a derived object's finalizers run derived first, then parent. It also checks that a
// constructor's prototype can hold a private pointer while a classless object and the global
// object cannot.
TEST_F(JscContract, FinalizerChainRunsDerivedFirstAndPrototypeSlotWorks)
{
    std::vector<std::string> finalized;
    gFinalized = &finalized;
    JSClassDefinition parentDef = kJSClassDefinitionEmpty;
    parentDef.className = "P";
    parentDef.finalize = finalizeParent;
    JSClassRef parent = JSClassCreate(&parentDef);
    JSClassDefinition childDef = kJSClassDefinitionEmpty;
    childDef.className = "C";
    childDef.parentClass = parent;
    childDef.finalize = finalizeChild;
    JSClassRef child = JSClassCreate(&childDef);

    JSObjectRef ctor = JSObjectMakeConstructor(ctx, child, nullptr);
    JSStringRef protoName = JSStringCreateWithUTF8CString("prototype");
    JSObjectRef proto = JSValueToObject(ctx, JSObjectGetProperty(ctx, ctor, protoName, nullptr), nullptr);
    JSStringRelease(protoName);
    // An all-ones pointer is used as a marker value that no real object has.
    EXPECT_TRUE(JSObjectSetPrivate(proto, reinterpret_cast<void*>(~uintptr_t(0))));
    EXPECT_FALSE(JSObjectSetPrivate(JSObjectMake(ctx, nullptr, nullptr), reinterpret_cast<void*>(1)));
    EXPECT_FALSE(JSObjectSetPrivate(JSContextGetGlobalObject(ctx), reinterpret_cast<void*>(1)));

    // The object is made inside a lambda's frame so that no reference to it stays in this frame's
    // variables during the collection.
    [&] { JSObjectMake(ctx, child, reinterpret_cast<void*>(1)); }();
    JSSynchronousGarbageCollectForDebugging(ctx);
    EXPECT_EQ(finalized, (std::vector<std::string>{"child:set", "parent:null"}));
    JSClassRelease(child);
    JSClassRelease(parent);
    gFinalized = nullptr;
}

TEST_F(JscContract, ErrorDetailsAreNotEnumerableButReadable)
{
    JSValueRef exception = nullptr;
    eval("\nthrow new Error('x')", &exception);
    ASSERT_NE(exception, nullptr);
    setGlobal("e", exception);
    // for-in lists none of the error's own details.
    EXPECT_EQ(text(eval("var k = []; for (var n in e) k.push(n); k.join()")), "");
    EXPECT_EQ(text(eval("e.line + ':' + typeof e.column + ':' + typeof e.stack + ':' + typeof e.sourceURL")),
              "2:number:string:string");
    exception = nullptr;
    eval("var = 1", &exception); // a SyntaxError has a line only
    setGlobal("s", exception);
    EXPECT_EQ(text(eval("s.line + ':' + typeof s.column")), "1:undefined");
}

// Makes a Uint16Array of 4 elements at byte offset 8 in a 32-byte buffer. The bytes pointer equals
// the buffer start, not start plus 8, so callers must add the offset themselves. The byte length
// is 4 × 2 = 8.
TEST_F(JscContract, TypedArrayBytesPointerIsTheBufferStart)
{
    JSObjectRef view = JSValueToObject(ctx, eval("new Uint16Array(new ArrayBuffer(32), 8, 4)"), nullptr);
    char* bytes = static_cast<char*>(JSObjectGetTypedArrayBytesPtr(ctx, view, nullptr));
    JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, view, nullptr);
    EXPECT_EQ(bytes, JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
    EXPECT_EQ(JSObjectGetTypedArrayByteOffset(ctx, view, nullptr), 8u);
    EXPECT_EQ(JSObjectGetTypedArrayByteLength(ctx, view, nullptr), 8u);
    EXPECT_EQ(JSValueGetTypedArrayType(ctx, eval("new BigInt64Array(1)"), nullptr), 11);
    EXPECT_EQ(JSValueGetTypedArrayType(ctx, eval("new BigUint64Array(1)"), nullptr), 12);
}

// A typed array made over native memory moves its block on transfer() unless its bytes pointer was
// taken first. Taking the pointer pins the block, so transfer must copy it.
TEST_F(JscContract, NativeMadeArraysMoveOnTransferUnlessPinned)
{
    if (text(eval("typeof ArrayBuffer.prototype.transfer")) != "function")
        GTEST_SKIP() << "no ArrayBuffer.prototype.transfer";
    // Allocates 16 zeroed bytes that the array owns through a free() deallocator. It then
    // transfers the array's buffer from script and returns the new buffer.
    auto make = [&](bool pin, void** block) {
        *block = calloc(16, 1);
        JSObjectRef a = JSObjectMakeTypedArrayWithBytesNoCopy(
            ctx, kJSTypedArrayTypeUint8Array, *block, 16, [](void* b, void*) { free(b); }, nullptr, nullptr);
        if (pin)
            JSObjectGetTypedArrayBytesPtr(ctx, a, nullptr);
        setGlobal("t", a);
        return JSValueToObject(ctx, eval("t.buffer.transfer()"), nullptr);
    };
    void* unpinnedBlock = nullptr;
    JSObjectRef moved = make(false, &unpinnedBlock);
    // Unpinned: the transferred buffer still uses the very same block.
    EXPECT_EQ(JSObjectGetArrayBufferBytesPtr(ctx, moved, nullptr), unpinnedBlock);
    void* pinnedBlock = nullptr;
    JSObjectRef copied = make(true, &pinnedBlock);
    // Pinned: the transferred buffer received a copy in another block.
    EXPECT_NE(JSObjectGetArrayBufferBytesPtr(ctx, copied, nullptr), pinnedBlock);

    // A null block of length 0 is refused.
    JSValueRef exception = nullptr;
    JSObjectRef none = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, nullptr, 0, nullptr,
                                                             nullptr, &exception);
    // Either outcome counts as a refusal: a null result or a set exception.
    EXPECT_TRUE(none == nullptr || exception != nullptr);
}

// A native constructor that returns null must surface in script as a TypeError, not as a null
// object.
TEST_F(JscContract, ConstructorReturningNullThrowsTypeError)
{
    JSObjectRef ctor = JSObjectMakeConstructor(ctx, nullptr, nullConstructor);
    setGlobal("K", ctor);
    JSValueRef exception = nullptr;
    eval("new K()", &exception);
    ASSERT_NE(exception, nullptr);
    setGlobal("ex", exception);
    EXPECT_EQ(text(eval("ex instanceof TypeError")), "true");
}

TEST_F(JscContract, Utf8EdgeCasesOfTheLibrary)
{
    // A lone surrogate cuts JavaScriptCore's own UTF-8 output.
    JSStringRef lone = JSValueToStringCopy(ctx, eval("'ab\\uD800cd'"), nullptr);
    char buf[64];
    size_t written = JSStringGetUTF8CString(lone, buf, sizeof(buf));
    JSStringRelease(lone);
    // 'ab', U+FFFD and 'cd' would take 2 + 3 + 2 = 7 bytes. Fewer than 7 means the library stopped
    // at the surrogate.
    EXPECT_LT(written - 1, 7u) << "lone surrogates now convert: the own converter may be simplified";
    // Invalid UTF-8 in becomes the empty string.
    JSStringRef bad = JSStringCreateWithUTF8CString("a\xFF" "b");
    EXPECT_EQ(JSStringGetLength(bad), 0u);
    JSStringRelease(bad);
}

} // namespace
