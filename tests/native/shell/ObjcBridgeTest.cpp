// The script bridge: resolution through the method registry, error codes,
// argument and return conversions by type code.
#include "ShellTestSupport.h"

#include "platform/linux/ObjcRuntime.h"

#include <stdexcept>

namespace {

// What the `record` handler saw: the arguments of the latest call only, and how many calls reached
// any counting handler.
struct Recorded {
    std::vector<objc::Slot> args;
    int calls = 0;
};

class ObjcBridgeTest : public ScriptedShellTest {
protected:
    // The runtime's registry is process-wide, so it is emptied before the Probe methods are
    // registered; each type string is the return code followed by one code per argument, e.g.
    // `"viqsIQSfdcC"` returns void and takes the ten arguments of `numbers:...`.
    void SetUp() override
    {
        ScriptedShellTest::SetUp();
        auto& rt = objc::Runtime::shared();
        rt.reset();
        // Script arguments start at invocation index 2, so `rec.args[0]` is the first argument the
        // script passed.
        auto record = [this](objc::Invocation& inv) {
            ++rec.calls;
            // Cleared on every call, so a test reads only the arguments of its last call.
            rec.args.clear();
            for (size_t i = 0; i < inv.signature().argumentTypes.size(); ++i)
                rec.args.push_back(inv.argument(i + 2));
        };
        rt.addClassMethod("Probe", "nothing", "v", record);
        rt.addClassMethod("Probe", "takeInt:", "vi", record);
        rt.addClassMethod("Probe", "takeBool:", "vB", record);
        rt.addClassMethod("Probe", "takeObject:", "v@", record);
        rt.addClassMethod("Probe", "numbers:q:s:I:Q:S:f:d:c:C:", "viqsIQSfdcC", record);
        rt.addClassMethod("Probe", "concat:with:", "@@@", [](objc::Invocation& inv) {
            inv.setReturnObject(objc::Id::string(inv.stringArgument(0).value_or("nil") + "|" +
                                                 inv.stringArgument(1).value_or("nil")));
        });
        rt.addClassMethod("Probe", "half:", "dd", [](objc::Invocation& inv) { inv.setReturnDouble(inv.doubleArgument(0) / 2); });
        rt.addClassMethod("Probe", "yes", "B", [](objc::Invocation& inv) { inv.setReturnBool(true); });
        rt.addClassMethod("Probe", "dict", "@", [](objc::Invocation& inv) { inv.setReturnObject(objc::Id::dictionary()); });
        rt.addClassMethod("Probe", "array", "@", [](objc::Invocation& inv) { inv.setReturnObject(objc::Id::array("(\n    1\n)")); });
        rt.addClassMethod("Probe", "boolNumber", "@", [](objc::Invocation& inv) { inv.setReturnObject(objc::Id::boolean(true)); });
        rt.addClassMethod("Probe", "charNumber", "@", [](objc::Invocation& inv) { inv.setReturnObject(objc::Id::number(65, 'c')); });
        rt.addClassMethod("Probe", "nilObject", "@", [](objc::Invocation& inv) { inv.setReturnObject(objc::Id::nil()); });
        // Its return code `:` is one the bridge cannot hand back, so the handler runs and the call
        // still fails with -1.
        rt.addClassMethod("Probe", "selector", ":", [this](objc::Invocation&) { ++rec.calls; });
        // Counts before throwing, so a test can tell the handler ran and the bridge caught the
        // exception (code -4).
        rt.addClassMethod("Probe", "throws", "@", [this](objc::Invocation&) -> void {
            ++rec.calls;
            throw std::runtime_error("boom");
        });
        // The global `b` is the bridge every test's script uses.
        evalText("var b = new JavaScriptObjCBridge();");
    }
    // Reset again so no Probe method outlives this test in the shared runtime.
    void TearDown() override
    {
        objc::Runtime::shared().reset();
        ScriptedShellTest::TearDown();
    }

    Recorded rec;
};

// Every failure makes the call evaluate to undefined; the code is read from stderr, and `invoked`
// says whether the handler ran before the failure.
TEST_F(ObjcBridgeTest, FailuresGiveTheirCodesAndUndefined)
{
    struct Case {
        const char* call;
        int code;
        bool invoked;
    } cases[] = {
        {"b.callStaticMethod('NoSuchClass', 'nothing')", -5, false},
        {"b.callStaticMethod('Probe', 'missing:')", -3, false},
        {"b.callStaticMethod('Probe', 'nothing', 1)", -2, false},
        {"b.callStaticMethod('Probe', 'takeInt:')", -2, false},
        {"b.callStaticMethod('Probe', 'takeInt:', true)", -1, false},
        {"b.callStaticMethod('Probe', 'takeBool:', 1)", -1, false},
        {"b.callStaticMethod('Probe', 'takeInt:', 'text')", -1, false},
        {"b.callStaticMethod('Probe', 'takeObject:', {})", -1, false},
        {"b.callStaticMethod('Probe', 'selector')", -1, true},  // unsupported return code, after the call
        {"b.callStaticMethod('Probe', '')", -3, false},
        {"b.callStaticMethod('Probe', 'throws')", -4, true},  // contained at the script boundary
    };
    for (const Case& c : cases) {
        rec.calls = 0;
        // Stderr is captured for each call separately, so each case sees only its own result code
        // and error line.
        testing::internal::CaptureStderr();
        // `String(...)` turns an undefined result into the text `"undefined"` that `evalText`
        // answers.
        EXPECT_EQ(evalText(std::string("String(") + c.call + ")"), "undefined") << c.call;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("result code: " + std::to_string(c.code) + "\n"), std::string::npos) << c.call << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke JavaScriptObjCBridge_callStaticMethod, location: "
                           "scripting/js-bindings/manual/JavaScriptObjCBridge:427\n"),
                  std::string::npos);
        // With `rec.calls` reset first, this separates failures found before the call (arity,
        // lookup, conversion) from those after it.
        EXPECT_EQ(rec.calls, c.invoked ? 1 : 0) << c.call;
    }
}

// The stderr lines must match character for character; the other messages go to the engine log,
// which `LogRecorder` collects.
TEST_F(ObjcBridgeTest, FailureLinesReadAsTheSystemPrintsThem)
{
    shelltest::LogRecorder log;
    testing::internal::CaptureStderr();
    // With only a class name the bridge refuses by arity before looking anything up.
    evalText("b.callStaticMethod('Probe')");
    evalText("b.callStaticMethod('Probe', 'missing:')");
    evalText("b.callStaticMethod('Probe', 'takeObject:', [])");
    evalText("b.callStaticMethod('Probe', 'takeInt:', false)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] (scripting/js-bindings/manual/JavaScriptObjCBridge, 424): wrong number of "
                       "arguments: 1, was expecting >=2\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ERROR] (scripting/js-bindings/manual/JavaScriptObjCBridge, 418): call "
                       "(Probe.missing:) failed, result code: -3\n"),
              std::string::npos);
    EXPECT_TRUE(log.contains("Probe.missing: method isn't found!"));
    EXPECT_TRUE(log.contains("Unsupported argument type, se::Value::Type: 5"));
    EXPECT_TRUE(log.contains("Unsupported argument type: i"));
}

TEST_F(ObjcBridgeTest, ArgumentsConvertByTypeCode)
{
    // Conversions follow each type code: -7.9 as `i` truncates to -7, 70000 as `s` keeps its low
    // 16 bits (4464), 65537 as `S` gives 1, 300 as `c` gives 44, and 257 as `C` gives 1.
    evalText("b.callStaticMethod('Probe', 'numbers:q:s:I:Q:S:f:d:c:C:', -7.9, 2**40, 70000, 4000000000, 5, 65537, 1.5, 2.25, 300, 257)");
    ASSERT_EQ(rec.calls, 1);
    using K = objc::Slot::Kind;
    EXPECT_EQ(rec.args[0].kind, K::Signed);
    EXPECT_EQ(rec.args[0].i, -7);
    EXPECT_EQ(rec.args[1].i, int64_t(1) << 40);
    EXPECT_EQ(rec.args[2].i, int16_t(70000 & 0xffff));
    EXPECT_EQ(rec.args[3].kind, K::Unsigned);
    EXPECT_EQ(rec.args[3].u, 4000000000u);
    EXPECT_EQ(rec.args[4].u, 5u);
    EXPECT_EQ(rec.args[5].u, 1u);
    EXPECT_EQ(rec.args[6].kind, K::Float);
    EXPECT_EQ(rec.args[6].d, 1.5);
    EXPECT_EQ(rec.args[7].d, 2.25);
    EXPECT_EQ(rec.args[8].i, int8_t(300 & 0xff));
    EXPECT_EQ(rec.args[9].u, 1u);

    evalText("b.callStaticMethod('Probe', 'takeBool:', true)");
    EXPECT_EQ(rec.args[0].kind, K::Boolean);
    EXPECT_TRUE(rec.args[0].b);

    // A number passed for an object parameter arrives as a Number object holding 3.0.
    evalText("b.callStaticMethod('Probe', 'takeObject:', 3)");
    EXPECT_EQ(rec.args[0].object.kind(), objc::Id::Kind::Number);
    EXPECT_EQ(rec.args[0].object.doubleValue(), 3.0);

    // Null and undefined both arrive as a Zero slot, even for an int parameter; five calls in all
    // reached the handler in this test.
    evalText("b.callStaticMethod('Probe', 'takeObject:', null)");
    EXPECT_EQ(rec.args[0].kind, K::Zero);
    evalText("b.callStaticMethod('Probe', 'takeInt:', undefined)");
    EXPECT_EQ(rec.args[0].kind, K::Zero);
    EXPECT_EQ(rec.calls, 5);
}

TEST_F(ObjcBridgeTest, ResultsConvertByReturnCode)
{
    // The escaped quote reaches the handler intact, and null arrives as no string, which the
    // handler prints as "nil".
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'concat:with:', 'a\\'b', null)"), "a'b|nil");
    // A number for a text parameter reads as its description.
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'concat:with:', 30, 4.5)"), "30|4.5");
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'half:', 5)"), "2.5");
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'yes') === true"), "true");
    EXPECT_EQ(evalText("typeof b.callStaticMethod('Probe', 'nothing')"), "undefined");
    // A dictionary result comes back as undefined, while an array comes back as its description
    // text.
    EXPECT_EQ(evalText("typeof b.callStaticMethod('Probe', 'dict')"), "undefined");
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'array')"), "(\n    1\n)");
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'boolNumber') === true"), "true");
    EXPECT_EQ(evalText("b.callStaticMethod('Probe', 'charNumber')"), "65");
    EXPECT_EQ(evalText("typeof b.callStaticMethod('Probe', 'nilObject')"), "undefined");
    // The class and method names are the display text of any value.
    objc::Runtime::shared().addClassMethod("undefined", "null", "B", [](objc::Invocation& inv) { inv.setReturnBool(false); });
    EXPECT_EQ(evalText("b.callStaticMethod(undefined, null)"), "false");
}

} // namespace
