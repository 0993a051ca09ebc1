// se::Object: typed arrays and buffers, properties and elements, calls,
// rooting, detaching, native binding and the hidden holder.
#include <cstring>

#include "ScriptTestSupport.h"
#include "base/Ref.h"
#include "scripting/script-engine/JsGlue.h"

namespace {

using ObjectTest = ScriptTest;

// The smallest native callback, used as the function kind in makeOutOfSight.
JSValueRef returnUndefined(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    return JSValueMakeUndefined(ctx);
}

// Makes an object natively and keeps it only in its wrapper on the C++ heap,
// then wipes the stack this frame used, so the collector's stack scan cannot
// find the script object: the state between a maker and its caller's root.
__attribute__((noinline)) se::Object* makeOutOfSight(int kind)
{
    se::Object* made = nullptr;
    // Kinds 0 to 4 pick a maker, and any other value makes a function. The function case is kind
    // 5.
    switch (kind) {
    case 0: made = se::Object::makePlainObject(); break;
    case 1: made = se::Object::makeArrayObject(3); break;
    case 2: made = se::Object::makeArrayBufferObject("abc", 3); break;
    case 3: made = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32_ARRAY, nullptr, 8); break;
    case 4: made = se::Object::makeFromJson("{\"a\": 1}"); break;
    default: made = se::Object::makeFunction(returnUndefined); break;
    }
    // Lets the test ask isAlive after a collection, while this wrapper is still held.
    made->watchLiveness();
    return made;
}

// Zeroes 64 KiB below the caller's frame so that no stale pointer left by makeOutOfSight is seen
// by the conservative stack scan. volatile keeps the writes from being removed.
__attribute__((noinline)) void wipeStack()
{
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); ++i)
        area[i] = 0;
}

// Sixteen bytes 1 to 16 go into each kind. The element count is 16 / elementSize, so Float64Array
// has 2. A script view at byte 8 has 8 bytes, and its first byte is bytes[8], which is 9.
TEST_F(ObjectTest, TypedArraysOfEveryKindRoundTrip)
{
    struct Case {
        se::Object::TypedArrayType type;
        const char* ctor;
        uint8_t kind;
        size_t elementSize;
    };
    const Case cases[] = {
        {se::Object::TypedArrayType::INT8_ARRAY, "Int8Array", 4, 1},
        {se::Object::TypedArrayType::INT16_ARRAY, "Int16Array", 5, 2},
        {se::Object::TypedArrayType::INT32_ARRAY, "Int32Array", 6, 4},
        {se::Object::TypedArrayType::UINT8_ARRAY, "Uint8Array", 7, 1},
        {se::Object::TypedArrayType::UINT16_ARRAY, "Uint16Array", 9, 2},
        {se::Object::TypedArrayType::UINT32_ARRAY, "Uint32Array", 10, 4},
        {se::Object::TypedArrayType::FLOAT32_ARRAY, "Float32Array", 11, 4},
        {se::Object::TypedArrayType::FLOAT64_ARRAY, "Float64Array", 12, 8},
    };
    for (const Case& c : cases) {
        uint8_t bytes[16];
        for (int i = 0; i < 16; ++i)
            bytes[i] = static_cast<uint8_t>(i + 1);
        se::ObjectHolder array(se::Object::createTypedArray(c.type, bytes, sizeof(bytes)));
        ASSERT_TRUE(array) << c.ctor;
        EXPECT_EQ(array->kind(), c.kind);
        EXPECT_TRUE(array->isTypedArrayObject());
        global()->writeProperty("t", se::Value(array.get(), false));
        EXPECT_EQ(evalText(std::string("t instanceof ") + c.ctor), "true") << c.ctor;
        EXPECT_EQ(evalText("t.length"), std::to_string(16 / c.elementSize));
        uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(array->typedArrayBytes(&data, &length));
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(memcmp(data, bytes, 16), 0);
        // A view made by the script: the kind is found by asking the engine.
        se::Value view;
        // This view's kind is not set natively, so kind() must get the same code from the engine.
        ASSERT_TRUE(eval(std::string("new ") + c.ctor + "(t.buffer, 8)", &view));
        ASSERT_TRUE(view.isObject());
        EXPECT_TRUE(view.asObject()->isTypedArrayObject());
        EXPECT_EQ(view.asObject()->kind(), c.kind);
        ASSERT_TRUE(view.asObject()->typedArrayBytes(&data, &length));
        EXPECT_EQ(length, 8u);
        EXPECT_EQ(data[0], 9) << "sub-view must start at its byte offset";
    }
}

TEST_F(ObjectTest, TypedArrayRefusalsAndZeroFill)
{
    testing::internal::CaptureStderr();
    // NONE and the clamped kind both return null and explain why on stderr.
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::NONE, nullptr, 4), nullptr);
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_CLAMPED_ARRAY, nullptr, 4), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n"), std::string::npos);
    EXPECT_NE(err.find("Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!\n"),
              std::string::npos);

    // With null data the array is filled with zeros.
    se::ObjectHolder zeros(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_ARRAY, nullptr, 5));
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(zeros->typedArrayBytes(&data, &length));
    EXPECT_EQ(length, 5u);
    for (size_t i = 0; i < length; ++i)
        EXPECT_EQ(data[i], 0);
    // A zero-length array is still made, and its bytes query succeeds with length 0.
    se::ObjectHolder empty(se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32_ARRAY, nullptr, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->typedArrayBytes(&data, &length));
    EXPECT_EQ(length, 0u);
}

TEST_F(ObjectTest, ArrayBufferBytesAreShared)
{
    const char text[] = "abcdef";
    se::ObjectHolder buffer(se::Object::makeArrayBufferObject(text, 6));
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->isArrayBufferObject());
    EXPECT_EQ(buffer->describe(), "[object ArrayBuffer]");
    uint8_t* data = nullptr;
    size_t length = 0;
    // The pointer is the script buffer's own memory, not a copy. Writing 'z' here changes what the
    // script reads.
    ASSERT_TRUE(buffer->arrayBufferBytes(&data, &length));
    ASSERT_EQ(length, 6u);
    global()->writeProperty("b", se::Value(buffer.get(), false));
    data[0] = 'z'; // writes land in the script's buffer
    EXPECT_EQ(evalText("String.fromCharCode(new Uint8Array(b)[0], new Uint8Array(b)[5])"), "zf");
}

TEST_F(ObjectTest, PropertiesElementsKeysAndCalls)
{
    se::ObjectHolder obj(se::Object::makePlainObject());
    se::Value v(5);
    // A missing property returns false and resets the out value to undefined, even though it held
    // 5.
    EXPECT_FALSE(obj->readProperty("missing", &v));
    EXPECT_TRUE(v.isUndefined());
    obj->writeProperty("a", se::Value(1));
    obj->writeProperty("b", se::Value("two"));
    std::vector<std::string> keys{"before"};
    // listKeys appends to what the vector already holds, keeping the insertion order a then b.
    EXPECT_TRUE(obj->listKeys(&keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"before", "a", "b"}));
    EXPECT_EQ(obj->describe(), "[object Object]");

    se::ObjectHolder array(se::Object::makeArrayObject(3));
    uint32_t length = 0;
    EXPECT_TRUE(array->arrayLength(&length));
    EXPECT_EQ(length, 3u);
    array->writeElement(0, se::Value(7));
    array->writeElement(1, se::Value("x"));
    EXPECT_TRUE(array->isArrayObject());
    // The third slot was never written, so join shows it as empty after the last comma.
    EXPECT_EQ(array->describe(), "7,x,");

    se::Value fn;
    ASSERT_TRUE(eval("(function(a, b) { if (a === 0) return undefined; return this.k + a + b; })", &fn));
    ASSERT_TRUE(fn.asObject()->isCallable());
    obj->writeProperty("k", se::Value(100));
    se::Value result(std::string("untouched"));
    // When the function returns undefined, the out value is left as it was.
    EXPECT_TRUE(fn.asObject()->invoke({se::Value(0), se::Value(0)}, obj.get(), &result));
    EXPECT_EQ(result.asString(), "untouched");
    // this is obj, so 100 + 1 + 2 gives 103.
    EXPECT_TRUE(fn.asObject()->invoke({se::Value(1), se::Value(2)}, obj.get(), &result));
    EXPECT_EQ(result.asNumber(), 103);

    testing::internal::CaptureStderr();
    se::Value thrower;
    eval("(function() { throw new Error('boom'); })", &thrower);
    // A throwing call returns false and is reported on stderr.
    EXPECT_FALSE(thrower.asObject()->invoke({}, nullptr, &result));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: Error: boom"), std::string::npos);
}

TEST_F(ObjectTest, JsonAndUnicodeStrings)
{
    se::ObjectHolder parsed(se::Object::makeFromJson("{\"k\":\"v\\u0000w\"}"));
    ASSERT_TRUE(parsed);
    se::Value v;
    ASSERT_TRUE(parsed->readProperty("k", &v));
    // The escaped NUL stays inside the value, so the string is 3 bytes long.
    EXPECT_EQ(v.asString(), std::string("v\0w", 3));
    EXPECT_EQ(se::Object::makeFromJson("{oops"), nullptr);

    // A lone surrogate comes out as U+FFFD, not as a cut string.
    EXPECT_EQ(evalText("'a\\uD800b'"), "a\xEF\xBF\xBD" "b");
    // Invalid UTF-8 goes in as U+FFFD, and NUL survives both ways.
    global()->writeProperty("s", se::Value(std::string("x\xFFy\0z", 5)));
    // Each of the 5 input bytes becomes one code unit. The bad byte reads 65533, and the NUL at
    // index 3 reads 0.
    EXPECT_EQ(evalText("s.length + ':' + s.charCodeAt(1) + ':' + s.charCodeAt(3)"), "5:65533:0");
    // A code point outside the basic plane is two code units in script, but comes back as one
    // 4-byte UTF-8 sequence.
    EXPECT_EQ(evalText("'\\u{1F600}'"), "\xF0\x9F\x98\x80");
}

TEST_F(ObjectTest, RootingIsCounted)
{
    se::Object* obj = se::Object::makePlainObject();
    // Two roots need two unroots before isRooted turns false.
    obj->takeRoot();
    obj->takeRoot();
    obj->unroot();
    EXPECT_TRUE(obj->isRooted());
    obj->unroot();
    EXPECT_FALSE(obj->isRooted());
    // An extra unroot leaves the count at 0 instead of going below it.
    obj->unroot(); // nothing to lift
    EXPECT_EQ(obj->rootCount(), 0u);
    obj->takeRoot();
    engine->markCollectingGarbage(true);
    obj->unroot(); // protection stays while collecting; the count is 0
    engine->markCollectingGarbage(false);
    EXPECT_EQ(obj->rootCount(), 0u);
    // _cleanup detaches the wrapper. The second call must be harmless.
    obj->_cleanup();
    obj->_cleanup(); // second detach does nothing
    EXPECT_TRUE(obj->isCleaned());
    obj->releaseRef();
}

// A collection between the making and the caller's root finds the object
// nowhere but in the wrapper: it must survive until the pool clears.
TEST_F(ObjectTest, MadeObjectsSurviveACollectionBeforeTheirRoot)
{
    // Covers all six maker kinds, including the function kind 5.
    for (int kind = 0; kind < 6; ++kind) {
        se::Object* made = makeOutOfSight(kind);
        wipeStack();
        JSSynchronousGarbageCollectForDebugging(se::jsglue::context());
        EXPECT_TRUE(made->isAlive()) << kind;
        // Drops the test's reference to the wrapper after the check.
        made->releaseRef();
    }
    // Once the pool clears, an object nobody holds is collected as before.
    se::Object* dropped = makeOutOfSight(0);
    // Draining the current pool ends the protection that the maker gave.
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    wipeStack();
    JSSynchronousGarbageCollectForDebugging(se::jsglue::context());
    // The script object is gone, but the wrapper is still held, so it can be queried and then
    // released.
    EXPECT_FALSE(dropped->isAlive());
    dropped->releaseRef();
}

TEST_F(ObjectTest, NativeBindingAndHolderOnPlainObjects)
{
    int native = 0;
    se::ObjectHolder obj(se::Object::makePlainObject());
    // Binding puts a hidden __engine_private_data holder on the script object. It is readable but
    // left out of Object.keys.
    obj->bindNative(&native);
    global()->writeProperty("p", se::Value(obj.get(), false));
    EXPECT_EQ(evalText("typeof p.__engine_private_data"), "object");
    EXPECT_EQ(evalText("Object.keys(p).indexOf('__engine_private_data')"), "-1");
    EXPECT_EQ(se::jsglue::readNativePointer(obj->jsObject()), &native);
    // findByNative hands back a reference that the caller must release.
    se::Object* found = se::Object::findByNative(&native);
    EXPECT_EQ(found, obj.get());
    found->releaseRef();

    // A second wrapper for the same pointer keeps the first mapping.
    se::Object* second = se::Object::makePlainObject();
    second->bindNative(&native);
    found = se::Object::findByNative(&native);
    EXPECT_EQ(found, obj.get());
    found->releaseRef();
    // Unbinding the second wrapper does not remove the first wrapper's entry.
    second->unbindNative(true);
    EXPECT_NE(se::NativePtrToSeObjectMap::lookup(&native), se::NativePtrToSeObjectMap::noEntry());
    second->releaseRef();

    // A script cannot plant a fake holder, also while real holders exist.
    EXPECT_EQ(evalText("var r = {}; r.__engine_private_data = {}; 1"), "1");
    se::Value r;
    global()->readProperty("r", &r);
    // A holder assigned by script is not taken as a native pointer.
    EXPECT_EQ(se::jsglue::readNativePointer(r.asObject()->jsObject()), nullptr);

    // Unbinding removes the holder property and the map entry.
    obj->unbindNative(true);
    EXPECT_EQ(evalText("'__engine_private_data' in p"), "false");
    EXPECT_EQ(se::NativePtrToSeObjectMap::lookup(&native), se::NativePtrToSeObjectMap::noEntry());

    // A script cannot plant a fake holder: another class's object is no record.
    EXPECT_EQ(evalText("var q = {}; q.__engine_private_data = {}; 1"), "1");
    se::Value q;
    global()->readProperty("q", &q);
    EXPECT_EQ(se::jsglue::readNativePointer(q.asObject()->jsObject()), nullptr);
}

// With no native bound, each evaluation wraps the same script object in a new wrapper. Values
// returned by eval are auto-rooted.
TEST_F(ObjectTest, ArgumentObjectsWithoutNativeGiveDistinctWrappers)
{
    se::Value a;
    se::Value b;
    eval("var o = {}; o", &a);
    eval("o", &b);
    EXPECT_NE(a.asObject(), b.asObject());
    EXPECT_EQ(a.asObject()->jsObject(), b.asObject()->jsObject());
    EXPECT_TRUE(a.isAutoRooted());
}

} // namespace
