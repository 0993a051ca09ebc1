// Value conversions: one table of unpack cases (edge rows included), the
// pack family read back through JSON, and native-object wrapping with its
// three keeping modes and the class check of unwrapping.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "JsbTestSupport.h"
#include "base/Log.h"
#include "base/Ref.h"

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

// Renders an engine::Value as a compact tag string so a whole nested value can be compared as one
// string: E for empty, D plus the %g number, B plus true or false, S plus the text, brackets for
// lists and braces for dicts. Dict entries go through a std::map first, so keys come out sorted
// whatever order the dictionary holds them in; for example {b: null, a: [1]} gives "{a:[D1],b:E}".
std::string describe(const engine::Value& v)
{
    switch (v.type()) {
    case engine::Value::Type::Empty:
        return "E";
    case engine::Value::Type::Double:
        return "D" + engine::formatToString("%g", v.doubleValue());
    case engine::Value::Type::Bool:
        return v.boolValue() ? "Btrue" : "Bfalse";
    case engine::Value::Type::String:
        return "S" + v.stringValue();
    case engine::Value::Type::List: {
        std::string s = "[";
        for (const auto& item : v.listRef())
            s += (s.size() > 1 ? "," : "") + describe(item);
        return s + "]";
    }
    case engine::Value::Type::Dict: {
        std::map<std::string, std::string> sorted;
        for (const auto& entry : v.dictRef())
            sorted[entry.first] = describe(entry.second);
        std::string s = "{";
        for (const auto& entry : sorted)
            s += (s.size() > 1 ? "," : "") + entry.first + ":" + entry.second;
        return s + "}";
    }
    default:
        // Any other type, such as the byte type used in ByteValueIsNotConverted, prints "?" and
        // the enum's integer, so a mismatch is still readable.
        return "?" + std::to_string(static_cast<int>(v.type()));
    }
}

using Convert = std::function<bool(const se::Value&, std::string*)>;

// Adapts a jsb_unpack_* function into a Convert. The output starts value-initialised, the unpacker
// fills it, and format turns it into text even when unpacking failed, so a row also checks what is
// left in the output after a failure, such as "0" or "0,0".
template <class T, class Format>
Convert unpackWith(bool (*fn)(const se::Value&, T*), Format format)
{
    return [fn, format](const se::Value& v, std::string* text) {
        T out{};
        bool ok = fn(v, &out);
        *text = format(out);
        return ok;
    };
}

template <class T>
Convert unpackNumber(bool (*fn)(const se::Value&, T*))
{
    // Every numeric type goes through double with %.10g, so 4294967295 prints in full rather than
    // as 4.294967295e+09. Ten significant digits cover any uint32 but not 2 ** 53 (16 digits),
    // which is why kLong and kUlong use std::to_string instead.
    return unpackWith(fn, [](T n) { return engine::formatToString("%.10g", static_cast<double>(n)); });
}

const Convert kInt32 = unpackNumber(jsb_unpack_int32);
const Convert kUint32 = unpackNumber(jsb_unpack_uint32);
const Convert kUint16 = unpackNumber(jsb_unpack_uint16);
const Convert kFloat = unpackNumber(jsb_unpack_float);
const Convert kDouble = unpackNumber(jsb_unpack_double);
const Convert kLong = unpackWith(jsb_unpack_long, [](int64_t n) { return std::to_string(n); });
const Convert kUlong = unpackWith(jsb_unpack_ulong, [](uint64_t n) { return std::to_string(n); });
const Convert kBool = unpackWith(jsb_unpack_bool, [](bool b) { return std::string(b ? "true" : "false"); });
const Convert kString = unpackWith(jsb_unpack_string, [](const std::string& s) { return s; });
const Convert kVec2 =
    unpackWith(jsb_unpack_vec2, [](engine::Float2 f) { return engine::formatToString("%g,%g", f.x, f.y); });
const Convert kColor = unpackWith(jsb_unpack_color4b, [](engine::ByteColor4 c) {
    return engine::formatToString("%d,%d,%d,%d", c.r, c.g, c.b, c.a);
});
const Convert kValue = unpackWith(jsb_unpack_value, [](const engine::Value& v) { return describe(v); });
const Convert kValueMap =
    unpackWith(jsb_unpack_value_map, [](const engine::ValueDict& d) { return describe(engine::Value(d)); });
const Convert kValueVector =
    unpackWith(jsb_unpack_value_vector, [](const engine::ValueList& l) { return describe(engine::Value(l)); });
const Convert kStringVector = unpackWith(jsb_unpack_string_vector, [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& item : v)
        s += (s.empty() ? "" : "|") + item;
    return s;
});
// Each byte prints as two lowercase hex digits in memory order, so a Uint16Array holding 0x0102
// shows its byte layout: "0201" on a little-endian host, as the table expects.
const Convert kData = [](const se::Value& v, std::string* text) {
    engine::Data data;
    bool ok = jsb_unpack_data(v, &data);
    text->clear();
    for (int64_t i = 0; i < data.byteCount(); ++i)
        *text += engine::formatToString("%02x", data.bytes()[i]);
    return ok;
};

// The same, lending the bytes: the same answers, and the bytes read where
// the script keeps them.
const Convert kLent = [](const se::Value& v, std::string* text) {
    engine::Data data;
    bool ok = jsb_lend_data(v, &data);
    text->clear();
    uint8_t* own = nullptr;
    size_t length = 0;
    se::Object* object = v.asObject();
    // When lending succeeds with bytes, the script object's own storage is fetched, through the
    // view for typed arrays and directly for ArrayBuffers; if that fetch fails, the row fails.
    if (ok && data.byteCount() > 0 && object &&
        !(object->isTypedArrayObject() ? object->typedArrayBytes(&own, &length)
                                       : object->arrayBufferBytes(&own, &length))) {
        return false;
    }
    // The lent pointer must equal the script's storage address, which shows the bytes were not
    // copied. For the subarray row this means both point past the one-byte view offset. Empty
    // results skip the check because there is no byte to compare.
    if (data.byteCount() > 0 && data.bytes() != own)
        return false;
    for (int64_t i = 0; i < data.byteCount(); ++i)
        *text += engine::formatToString("%02x", data.bytes()[i]);
    return ok;
};

using ConversionsTest = JsbTest;

TEST_F(ConversionsTest, UnpackTable)
{
    // For each row the script is evaluated and converted, and both the returned flag and the
    // output text are compared, so a row pins down the value left behind on failure as well as on
    // success.
    struct Row {
        const char* script;
        const Convert* convert;
        bool ok;
        const char* expected;
    };
    // Worked cases: 1e12 saturates to 2147483647; 65537 as uint16 wraps to 65537 - 65536 = 1;
    // colour channels wrap modulo 256 (256 gives 0, -1 and 511 give 255); booleans truncate
    // numbers toward zero, so 0.9 and 0.5 give false while -1 gives true; a self-referencing
    // object fails as a variant.
    const Row rows[] = {
        // integers: booleans count, strings are not parsed, doubles truncate and saturate
        {"true", &kInt32, true, "1"},
        {"'12'", &kInt32, false, "0"},
        {"-3.9", &kInt32, true, "-3"},
        {"1e12", &kInt32, true, "2147483647"},
        {"NaN", &kInt32, true, "0"},
        {"undefined", &kInt32, false, "0"},
        {"({})", &kInt32, false, "0"},
        {"false", &kUint32, true, "0"},
        {"4294967295", &kUint32, true, "4294967295"},
        {"null", &kUint32, false, "0"},
        {"65537", &kUint16, true, "1"},
        {"'1'", &kUint16, false, "0"},
        {"2 ** 40", &kLong, true, "1099511627776"},
        {"true", &kLong, false, "0"},
        {"2 ** 53", &kUlong, true, "9007199254740992"},
        {"true", &kUlong, false, "0"},
        // booleans never fail
        {"0.9", &kBool, true, "false"},
        {"0.5", &kBool, true, "false"},
        {"-1", &kBool, true, "true"},
        {"''", &kBool, true, "false"},
        {"'false'", &kBool, true, "true"},
        {"({})", &kBool, true, "true"},
        {"null", &kBool, true, "false"},
        {"undefined", &kBool, true, "false"},
        // floating point: NaN and non-numbers fail with 0
        {"1.5", &kFloat, true, "1.5"},
        {"NaN", &kFloat, false, "0"},
        {"true", &kFloat, false, "0"},
        {"0.1", &kDouble, true, "0.1"},
        {"NaN", &kDouble, false, "0"},
        {"'1'", &kDouble, false, "0"},
        // strings: display text of anything
        {"null", &kString, true, "null"},
        {"undefined", &kString, true, "undefined"},
        {"3", &kString, true, "3"},
        {"0.1", &kString, true, "0.10000000000000001"},
        {"'h\\u00e9'", &kString, true, "h\xc3\xa9"},
        // points and colours
        {"({x: 1, y: 2.5})", &kVec2, true, "1,2.5"},
        {"({x: 1})", &kVec2, false, "0,0"},
        {"({x: '1', y: 2})", &kVec2, false, "0,0"},
        {"5", &kVec2, false, "0,0"},
        {"({r: 255, g: 0, b: 0})", &kColor, false, "0,0,0,255"},
        {"({r: 256, g: 1, b: 2, a: 3})", &kColor, true, "0,1,2,3"},
        {"({r: -1, g: 511, b: 0, a: 255})", &kColor, true, "255,255,0,255"},
        {"'red'", &kColor, false, "0,0,0,255"},
        // variant values, nested
        {"({a: [1, 'x', true], b: null})", &kValue, true, "{a:[D1,Sx,Btrue],b:E}"},
        {"({n: {m: {k: [[]]}}})", &kValue, true, "{n:{m:{k:[[]]}}}"},
        {"7", &kValue, true, "D7"},
        {"undefined", &kValue, true, "E"},
        {"(function(){ var o = {}; o.self = o; return o; })()", &kValue, false, "E"},
        {"null", &kValueMap, true, "{}"},
        {"undefined", &kValueMap, true, "{}"},
        {"5", &kValueMap, false, "{}"},
        {"({a: {b: 'c'}})", &kValueMap, true, "{a:{b:Sc}}"},
        {"[1, , 3]", &kValueVector, true, "[D1,E,D3]"},
        {"({length: 1, 0: 'x'})", &kValueVector, false, "[]"},
        {"'abc'", &kValueVector, false, "[]"},
        {"['a', 'b']", &kStringVector, true, "a|b"},
        {"['a', 1]", &kStringVector, false, ""},
        {"'ab'", &kStringVector, false, ""},
        // byte buffers: typed arrays (view offset honoured) and ArrayBuffers only
        {"new Uint8Array([1, 2, 3])", &kData, true, "010203"},
        {"new Uint8Array([9, 1, 2, 3]).subarray(1)", &kData, true, "010203"},
        {"new Uint16Array([0x0102])", &kData, true, "0201"},
        {"new Uint8Array([5, 6]).buffer", &kData, true, "0506"},
        {"new Uint8Array(0)", &kData, true, ""},
        {"[1, 2]", &kData, false, ""},
        {"'x'", &kData, false, ""},
        {"new Uint8Array([9, 1, 2, 3]).subarray(1)", &kLent, true, "010203"},
        {"new Uint16Array([0x0102])", &kLent, true, "0201"},
        {"new Uint8Array([5, 6]).buffer", &kLent, true, "0506"},
        {"new Uint8Array(0)", &kLent, true, ""},
        {"new ArrayBuffer(0)", &kLent, true, ""},
        {"[1, 2]", &kLent, false, ""},
        {"'x'", &kLent, false, ""},
    };
    for (const Row& row : rows) {
        se::Value v;
        // Wrapping the script in parentheses makes object literals such as {x: 1} parse as
        // expressions rather than blocks; rows that already have parentheses just get a second
        // pair.
        ASSERT_TRUE(eval(std::string("(") + row.script + ")", &v)) << row.script;
        std::string text;
        bool ok = (*row.convert)(v, &text);
        EXPECT_EQ(ok, row.ok) << row.script;
        EXPECT_EQ(text, row.expected) << row.script;
    }
}

// A getter that throws while the map is read makes the unpack return false, and the dictionary,
// preloaded with "keep", ends up empty, so a failed read leaves neither partial nor earlier
// entries. Stderr is captured only to keep the engine's error log out of the test output; its text
// is not checked.
TEST_F(ConversionsTest, ThrowingGetterFailsTheRead)
{
    se::Value v;
    ASSERT_TRUE(eval("({a: 1, get b() { throw new Error('no'); }})", &v));
    engine::ValueDict dict{{"keep", engine::Value(1)}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jsb_unpack_value_map(v, &dict));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(dict.empty());
}

// Successful unpacks add to the containers without clearing them. In the dict an existing key
// keeps its old value ("a" stays "earlier" while b: 3 is added), and in the list 4 is appended
// after true.
TEST_F(ConversionsTest, UnpackIntoFilledContainers)
{
    se::Value v;
    ASSERT_TRUE(eval("({a: 2, b: 3})", &v));
    engine::ValueDict dict{{"a", engine::Value("earlier")}};
    ASSERT_TRUE(jsb_unpack_value_map(v, &dict));
    EXPECT_EQ(describe(engine::Value(dict)), "{a:Searlier,b:D3}");

    ASSERT_TRUE(eval("[4]", &v));
    engine::ValueList list{engine::Value(true)};
    ASSERT_TRUE(jsb_unpack_value_vector(v, &list));
    EXPECT_EQ(describe(engine::Value(list)), "[Btrue,D4]");
}

// The NUL stays in the string, which is why the expected value gives an explicit length of 7, and
// a lone high surrogate becomes the three-byte replacement character. The "c" is a separate
// literal so the compiler does not read it as part of the \xbd hex escape.
TEST_F(ConversionsTest, StringsKeepNulAndReplaceLoneSurrogates)
{
    se::Value v;
    ASSERT_TRUE(eval("'a\\u0000b\\ud800c'", &v));
    std::string text;
    ASSERT_TRUE(jsb_unpack_string(v, &text));
    EXPECT_EQ(text, std::string("a\0b\xef\xbf\xbd" "c", 7));
}

// --- pack ---------------------------------------------------------------------

class PackTest : public JsbTest {
protected:
    // JSON text of the packed value, read back by the script.
    std::string json(const se::Value& v)
    {
        // Stores v on the global "packed" for the script to read; each call overwrites the
        // previous value.
        global()->writeProperty("packed", v);
        return evalText("JSON.stringify(packed)");
    }
};

// Each packed value is read back as JSON text. This checks that numbers keep their full width
// (uint32 max and -2^40) and that each shape uses its own property names: x/y, x/y/z/w and
// width/height.
TEST_F(PackTest, NumbersStringsAndRecords)
{
    se::Value v;
    ASSERT_TRUE(jsb_pack_int32(-5, &v));
    EXPECT_EQ(json(v), "-5");
    ASSERT_TRUE(jsb_pack_uint32(4294967295u, &v));
    EXPECT_EQ(json(v), "4294967295");
    ASSERT_TRUE(jsb_pack_int64(-(int64_t(1) << 40), &v));
    EXPECT_EQ(json(v), "-1099511627776");
    ASSERT_TRUE(jsb_pack_long(7, &v));
    EXPECT_EQ(json(v), "7");
    ASSERT_TRUE(jsb_pack_float(0.5f, &v));
    EXPECT_EQ(json(v), "0.5");
    ASSERT_TRUE(jsb_pack_string(std::string("q\"\0", 3), &v));
    // The explicit length 3 makes the packer receive the NUL; JSON.stringify escapes both the
    // quote and the NUL.
    EXPECT_EQ(json(v), "\"q\\\"\\u0000\"");
    ASSERT_TRUE(jsb_pack_vec2(engine::Float2(1, 2), &v));
    EXPECT_EQ(json(v), "{\"x\":1,\"y\":2}");
    ASSERT_TRUE(jsb_pack_vec4(engine::Float4(1, 2, 3, 4), &v));
    EXPECT_EQ(json(v), "{\"x\":1,\"y\":2,\"z\":3,\"w\":4}");
    ASSERT_TRUE(jsb_pack_size(engine::Float2(3, 4), &v));
    EXPECT_EQ(json(v), "{\"width\":3,\"height\":4}");
    // A packed object stays rooted by its value until the script holds it:
    // packing the next argument may run the collector.
    EXPECT_TRUE(v.isAutoRooted());

    // Packing the same vector twice gives two distinct script objects; the comparison uses the
    // underlying jsObject handles.
    se::Value again;
    jsb_pack_vec2(engine::Float2(1, 2), &again);
    se::Value first;
    jsb_pack_vec2(engine::Float2(1, 2), &first);
    EXPECT_NE(first.asObject()->jsObject(), again.asObject()->jsObject()) << "a new object on every call";
}

TEST_F(PackTest, ValuesListsAndDictionaries)
{
    engine::ValueDict dict;
    dict["list"] = engine::Value(engine::ValueList{engine::Value(1), engine::Value(2.5), engine::Value("s"),
                                                   engine::Value(), engine::Value(false), engine::Value(7u)});
    // The empty key is dropped when packing, so the JSON shows only "list". In the list,
    // engine::Value() becomes null and the unsigned 7u becomes a plain number.
    dict[""] = engine::Value("skipped");
    se::Value v;
    ASSERT_TRUE(jsb_pack_value(engine::Value(dict), &v));
    EXPECT_EQ(json(v), "{\"list\":[1,2.5,\"s\",null,false,7]}");

    engine::ValueIntDict intDict{{7, engine::Value("seven")}, {-2, engine::Value("minus two")}};
    ASSERT_TRUE(jsb_pack_value_map_int_key(intDict, &v));
    // The script clears its old "packed" before the int-keyed map is stored. Integer keys come
    // back as string property names, so -2 is read as packed['-2'] and sort() orders the keys as
    // text.
    EXPECT_EQ(evalText("(function(){ packed = undefined; return 1; })()"), "1");
    global()->writeProperty("packed", v);
    EXPECT_EQ(evalText("Object.keys(packed).sort().join(',') + ':' + packed['-2']"), "-2,7:minus two");

    ASSERT_TRUE(jsb_pack_string_vector({"a", "", "c"}, &v));
    EXPECT_EQ(json(v), "[\"a\",\"\",\"c\"]");
    ASSERT_TRUE(jsb_pack_value_vector({}, &v));
    EXPECT_EQ(json(v), "[]");
}

// A byte-typed engine::Value has no script counterpart. pack_value returns false, logs the type
// number and leaves the output untouched, still 9. After the failing list and map packs the output
// is undefined.
TEST_F(PackTest, ByteValueIsNotConverted)
{
    se::Value v(int32_t(9));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jsb_pack_value(engine::Value(static_cast<unsigned char>(3)), &v));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not the way to convert engine::Value::Type (1) type!");
    EXPECT_EQ(v.asInt32(), 9) << "out unchanged";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(jsb_pack_value_vector({engine::Value(1), engine::Value(static_cast<unsigned char>(3))}, &v));
    EXPECT_FALSE(jsb_pack_value_map({{"b", engine::Value(static_cast<unsigned char>(3))}}, &v));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(v.isUndefined());
}

// Empty Data packs to null rather than to an empty array. Non-empty Data becomes a Uint8Array
// holding a copy, so writing 9 into data afterwards does not show in packed[0].
TEST_F(PackTest, DataBecomesUint8ArrayOrNull)
{
    se::Value v;
    engine::Data empty;
    ASSERT_TRUE(jsb_pack_data(empty, &v));
    EXPECT_TRUE(v.isNull());
    engine::Data data;
    const unsigned char bytes[] = {0, 255, 7};
    data.copyBytes(bytes, 3);
    ASSERT_TRUE(jsb_pack_data(data, &v));
    global()->writeProperty("packed", v);
    EXPECT_EQ(evalText("packed instanceof Uint8Array && Array.from(packed).join(',')"), "0,255,7");
    data.bytes()[0] = 9;
    EXPECT_EQ(evalText("packed[0]"), "0") << "the array holds a copy";
}

// Passing Data as an rvalue hands its block over: the array's storage pointer equals the old
// data.bytes(), and the source has no bytes afterwards. Moved empty Data still gives null.
TEST_F(PackTest, DataHandedOverIsTheArraysOwnBlock)
{
    se::Value v;
    engine::Data data;
    const unsigned char bytes[] = {4, 5, 6};
    data.copyBytes(bytes, 3);
    const unsigned char* block = data.bytes();
    ASSERT_TRUE(jsb_pack_data(std::move(data), &v));
    EXPECT_TRUE(data.hasNoBytes());
    uint8_t* seen = nullptr;
    size_t length = 0;
    ASSERT_TRUE(v.isObject() && v.asObject()->typedArrayBytes(&seen, &length));
    EXPECT_EQ(seen, block);
    EXPECT_EQ(length, 3u);
    global()->writeProperty("handed", v);
    EXPECT_EQ(evalText("handed instanceof Uint8Array && Array.from(handed).join(',')"), "4,5,6");

    engine::Data empty;
    ASSERT_TRUE(jsb_pack_data(std::move(empty), &v));
    EXPECT_TRUE(v.isNull());
}

// --- native objects ------------------------------------------------------------

struct Widget {
    // The virtual destructor makes Widget polymorphic, so typeid through a Widget pointer can
    // report FancyWidget; DynamicTypeChoosesTheClass relies on this.
    virtual ~Widget() = default;
    int id = 0;
};
struct FancyWidget : Widget {};
struct Gadget {
    int id = 0;
};
// Reference counted; RetainingHoldsARefUntilFinalized shows that wrapping it adds one reference
// and that its finalizer takes that reference back.
struct Counted : engine::Ref {};
struct Record {
    int id = 0;
};

// Set by registerTestClasses and compared against in the tests. gCountedFinalized counts how many
// times the Counted finalizer has run.
se::Class* gWidgetClass = nullptr;
se::Class* gFancyClass = nullptr;
se::Class* gGadgetClass = nullptr;
se::Class* gCountedClass = nullptr;
se::Class* gRecordClass = nullptr;
int gCountedFinalized = 0;

// Runs when the collector frees a Counted wrapper. It counts the run and drops the reference the
// wrapper held, which is why refCount falls from 2 to 1 after collection.
bool js_test_Counted_finalize(se::State& s)
{
    ++gCountedFinalized;
    static_cast<Counted*>(s.nativeThis())->dropRef();
    return true;
}
SE_FINALIZER(js_test_Counted_finalize)

bool registerTestClasses(se::Object* global)
{
    // Creates and publishes a class, then registers it under the C++ type's typeid name. Widget is
    // made before FancyWidget because FancyWidget's parent is Widget's prototype, which lets a
    // FancyWidget pass the Widget check when unwrapped. Only Counted gets a finalizer.
    auto make = [&](const char* name, se::Object* parentProto, const std::type_info& type) {
        se::Class* cls = se::Class::make(name, global, parentProto, nullptr);
        if (std::string(name) == "Counted")
            cls->setFinalizer(SE_ENTRY(js_test_Counted_finalize));
        cls->publish();
        jsb_class_registry_insert(type.name(), cls);
        return cls;
    };
    gWidgetClass = make("Widget", nullptr, typeid(Widget));
    gFancyClass = make("FancyWidget", gWidgetClass->prototypeObject(), typeid(FancyWidget));
    gGadgetClass = make("Gadget", nullptr, typeid(Gadget));
    gCountedClass = make("Counted", nullptr, typeid(Counted));
    gRecordClass = make("Record", nullptr, typeid(Record));
    return true;
}

} // namespace

// Chooses the keeping mode for Record: its wrapper stays rooted after the se::Value that produced
// it is gone.
template <>
struct jsb_wrap_mode<Record> {
    static constexpr JsbWrapMode value = JsbWrapMode::PermanentlyRooted;
};

namespace {

class NativeObjectTest : public JsbTest {
protected:
    void SetUp() override
    {
        extraRegistrars.push_back(registerTestClasses);
        JsbTest::SetUp();
    }
    void collect() { engine->collectGarbage(); }
};

// The first wrap creates the object, reports fromCache false and auto-roots the value. The second
// wrap returns the same object from the cache without auto-rooting. A null pointer gives a null
// value with fromCache false.
TEST_F(NativeObjectTest, WrapTwiceGivesTheSameObject)
{
    Widget widget;
    se::Value first, second;
    bool fromCache = true;
    ASSERT_TRUE(jsb_wrap_native(&widget, &first, &fromCache));
    EXPECT_FALSE(fromCache);
    EXPECT_TRUE(first.isAutoRooted());
    ASSERT_TRUE(first.asObject()->isInstanceOf(gWidgetClass));
    ASSERT_TRUE(jsb_wrap_native(&widget, &second, &fromCache));
    EXPECT_TRUE(fromCache);
    EXPECT_FALSE(second.isAutoRooted());
    EXPECT_EQ(first.asObject(), second.asObject());

    Widget* null = nullptr;
    ASSERT_TRUE(jsb_wrap_native(null, &second, &fromCache));
    EXPECT_TRUE(second.isNull());
    EXPECT_FALSE(fromCache);
}

// The class comes from the object's dynamic type, not from the pointer's static type, and
// unwrapping into the base pointer returns the same address.
TEST_F(NativeObjectTest, DynamicTypeChoosesTheClass)
{
    FancyWidget fancy;
    Widget* asBase = &fancy;
    se::Value v;
    ASSERT_TRUE(jsb_wrap_native(asBase, &v));
    EXPECT_EQ(v.asObject()->ownerClass(), gFancyClass);
    Widget* back = nullptr;
    EXPECT_TRUE(jsb_unwrap_native(v, &back)) << "a derived class passes the check";
    EXPECT_EQ(back, asBase);
}

TEST_F(NativeObjectTest, UnwrapChecksTypeAndPointer)
{
    Widget widget;
    Gadget gadget;
    se::Value widgetValue, gadgetValue;
    ASSERT_TRUE(jsb_wrap_native(&widget, &widgetValue));
    ASSERT_TRUE(jsb_wrap_native(&gadget, &gadgetValue));

    // w starts out pointing at a Gadget, so the test can show that a successful unwrap overwrites
    // it with the Widget's address.
    Widget* w = reinterpret_cast<Widget*>(&gadget);
    EXPECT_TRUE(jsb_unwrap_native(widgetValue, &w));
    EXPECT_EQ(w, &widget);
    // Every failed unwrap sets the output to nullptr. Numbers and plain objects fail; undefined
    // and null succeed with nullptr.
    EXPECT_FALSE(jsb_unwrap_native(gadgetValue, &w)) << "another class's object";
    EXPECT_EQ(w, nullptr);

    se::Value v;
    ASSERT_TRUE(eval("42", &v));
    w = &widget;
    EXPECT_FALSE(jsb_unwrap_native(v, &w));
    EXPECT_EQ(w, nullptr);
    ASSERT_TRUE(eval("({})", &v));
    EXPECT_FALSE(jsb_unwrap_native(v, &w));
    w = &widget;
    EXPECT_TRUE(jsb_unwrap_native(se::Value::undefinedValue, &w));
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(jsb_unwrap_native(se::Value::nullValue, &w));

    // Once the native side is unbound, the object still has the Widget class, but unwrap fails
    // because its pointer is cleared.
    widgetValue.asObject()->unbindNative(false);
    w = &widget;
    EXPECT_FALSE(jsb_unwrap_native(widgetValue, &w)) << "native pointer cleared";
    EXPECT_EQ(w, nullptr);
}

// Wrapping takes one extra reference (1 to 2), and a second wrap served from the cache adds none.
// Once both values leave scope, collection runs the finalizer exactly once and the count returns
// to 1; the test then drops the last reference.
TEST_F(NativeObjectTest, RetainingHoldsARefUntilFinalized)
{
    auto* counted = new Counted();
    gCountedFinalized = 0;
    {
        se::Value v;
        ASSERT_TRUE(jsb_wrap_native(counted, &v));
        EXPECT_EQ(counted->refCount(), 2);
        se::Value again;
        ASSERT_TRUE(jsb_wrap_native(counted, &again));
        EXPECT_EQ(counted->refCount(), 2) << "a cached object takes no further claim";
    }
    collect();
    EXPECT_EQ(gCountedFinalized, 1);
    EXPECT_EQ(counted->refCount(), 1);
    counted->dropRef();
}

// The permanently rooted wrapper is rooted on the object rather than auto-rooted on the value. It
// survives collection and can still be found by its native pointer, so the test unroots and
// releases it itself.
TEST_F(NativeObjectTest, PermanentlyRootedOutlivesItsValue)
{
    Record record;
    {
        se::Value v;
        ASSERT_TRUE(jsb_wrap_native(&record, &v));
        EXPECT_FALSE(v.isAutoRooted());
        EXPECT_TRUE(v.asObject()->isRooted());
    }
    collect();
    se::Object* object = se::Object::findByNative(&record);
    ASSERT_NE(object, nullptr) << "still alive and mapped";
    object->unroot();
    object->releaseRef();
}

// A type with no registered class cannot be wrapped; the call fails and resets the output from 1
// to undefined.
TEST_F(NativeObjectTest, WrapWithoutRegisteredClassFails)
{
    struct Unregistered {
    } unregistered;
    se::Value v(int32_t(1));
    EXPECT_FALSE(jsb_wrap_native(&unregistered, &v));
    EXPECT_TRUE(v.isUndefined());
}

} // namespace
