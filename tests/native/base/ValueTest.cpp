// engine::Value: the conversion matrix, saturation, deep copies and moves.
#include "base/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace engine {
namespace {

// One row of the conversion matrix: a stored Value and what each accessor must return for it.
// floatValue has no column of its own; it is checked against doubleValue narrowed to float.
struct ConversionCase {
    const char* label;
    Value value;
    unsigned char byteValue;
    int intValue;
    unsigned int uintValue;
    double doubleValue;
    bool boolValue;
    std::string stringValue;
};

// gtest prints a parameter with this when a row fails, so the message shows only the label, not
// the whole Value.
std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
    return out << c.label;
}

class ValueConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Every accessor runs on every row, so each stored type is checked against each target type in a
// single pass.
TEST_P(ValueConversionTest, ConvertsByStoredType) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(c.value.byteValue(), c.byteValue);
    EXPECT_EQ(c.value.intValue(), c.intValue);
    EXPECT_EQ(c.value.uintValue(), c.uintValue);
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.doubleValue);
    EXPECT_FLOAT_EQ(c.value.floatValue(), static_cast<float>(c.doubleValue));
    EXPECT_EQ(c.value.boolValue(), c.boolValue);
    EXPECT_EQ(c.value.stringValue(), c.stringValue);
}

// 1e20 is far beyond both the int32 and uint32 ranges, so it drives the saturation rows.
const double kHuge = 1e20;

// Worked rows: int 257 gives byte 1, since 257 mod 256 is 1; -3 as unsigned is 2^32 - 3 =
// 4294967293, with byte 253. Floats and doubles truncate toward zero (-2.7 to -2), but a negative
// one gives 0 as unsigned, and 300.9 gives byte 44 (300 mod 256). Strings print floats with 7
// decimals and doubles with 16. "99999999999" saturates as int but wraps as unsigned: 99999999999
// - 23 * 2^32 = 1215752191. Lists and dicts convert to zero, false and "".
INSTANTIATE_TEST_SUITE_P(
    Matrix, ValueConversionTest,
    ::testing::Values(
        ConversionCase{"empty", Value(), 0, 0, 0, 0, false, ""},
        ConversionCase{"byte", Value(static_cast<unsigned char>(65)), 65, 65, 65, 65, true, "A"},
        ConversionCase{"byteZero", Value(static_cast<unsigned char>(0)), 0, 0, 0, 0, false,
                       std::string(1, '\0')},
        ConversionCase{"int257", Value(257), 1, 257, 257, 257, true, "257"},
        ConversionCase{"intMinus3", Value(-3), 253, -3, 4294967293u, -3, true, "-3"},
        ConversionCase{"intMinus1", Value(-1), 255, -1, 4294967295u, -1, true, "-1"},
        ConversionCase{"unsignedTop", Value(4294967295u), 255, -1, 4294967295u, 4294967295.0, true,
                       "4294967295"},
        ConversionCase{"float1.5", Value(1.5f), 1, 1, 1, 1.5, true, "1.5000000"},
        ConversionCase{"floatMinus2.7", Value(-2.7f), 254, -2, 0, static_cast<double>(-2.7f), true,
                       "-2.7000000"},
        ConversionCase{"floatZero", Value(0.0f), 0, 0, 0, 0, false, "0.0000000"},
        ConversionCase{"double0.25", Value(0.25), 0, 0, 0, 0.25, true, "0.2500000000000000"},
        ConversionCase{"doubleMinus1", Value(-1.0), 255, -1, 0, -1, true, "-1.0000000000000000"},
        ConversionCase{"double300", Value(300.9), 44, 300, 300, 300.9, true, "300.8999999999999773"},
        // Out of the integer range: saturated at the limits, low 8 bits for the byte.
        ConversionCase{"doubleHuge", Value(kHuge), 255, INT32_MAX, UINT32_MAX, kHuge, true,
                       "100000000000000000000.0000000000000000"},
        ConversionCase{"doubleMinusHuge", Value(-kHuge), 0, INT32_MIN, 0, -kHuge, true,
                       "-100000000000000000000.0000000000000000"},
        ConversionCase{"floatHuge", Value(3e9f), 255, INT32_MAX, 3000000000u, 3e9, true,
                       "3000000000.0000000"},
        ConversionCase{"boolTrue", Value(true), 1, 1, 1, 1, true, "true"},
        ConversionCase{"boolFalse", Value(false), 0, 0, 0, 0, false, "false"},
        ConversionCase{"string12abc", Value("12abc"), 12, 12, 12, 12, true, "12abc"},
        ConversionCase{"stringMinus1", Value("-1"), 255, -1, 4294967295u, -1, true, "-1"},
        ConversionCase{"stringDecimal", Value("2.5e3"), 2, 2, 2, 2500, true, "2.5e3"},
        ConversionCase{"stringLongInt", Value("99999999999"), 255, INT32_MAX, 1215752191u,
                       99999999999.0, true, "99999999999"},
        ConversionCase{"stringWord", Value("abc"), 0, 0, 0, 0, true, "abc"},
        ConversionCase{"list", Value(ValueList{Value(1)}), 0, 0, 0, 0, false, ""},
        ConversionCase{"dict", Value(ValueDict{{"k", Value(1)}}), 0, 0, 0, 0, false, ""},
        ConversionCase{"intDict", Value(ValueIntDict{{1, Value(1)}}), 0, 0, 0, 0, false, ""}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
        // The label becomes part of the test name, which gtest restricts to letters, digits and
        // underscores, so "float1.5" is registered as "float1_5".
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Only the exact texts "0" and "false" are false. A capital letter, a leading space, a second
// zero, a decimal point and even the empty string all give true.
TEST(ValueTest, StringToBool) {
    struct Case {
        const char* text;
        bool expected;
    };
    for (const Case& c : {Case{"0", false}, Case{"false", false}, Case{"False", true},
                          Case{"00", true}, Case{" 0", true}, Case{"", true}, Case{"true", true},
                          Case{"1", true}, Case{"0.0", true}}) {
        EXPECT_EQ(Value(c.text).boolValue(), c.expected) << '"' << c.text << '"';
    }
}

// NaN gives 0 for every integer accessor yet true for boolValue.
TEST(ValueTest, NotANumberConvertsToZero) {
    Value value(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(value.intValue(), 0);
    EXPECT_EQ(value.uintValue(), 0u);
    EXPECT_EQ(value.byteValue(), 0);
    EXPECT_TRUE(value.boolValue());
}

// A null pointer still yields the String type, holding "", not an Empty value.
TEST(ValueTest, NullTextGivesAnEmptyString) {
    Value value(static_cast<const char*>(nullptr));
    EXPECT_EQ(value.type(), Value::Type::String);
    EXPECT_EQ(value.stringValue(), "");
}

TEST(ValueTest, EmptyValueIsEmpty) {
    EXPECT_TRUE(Value::emptyValue.isEmpty());
    EXPECT_EQ(Value::emptyValue.stringValue(), "");
}

// Every level of the nested dict and list must be copied: edits made through the copy (a push, a
// string, a double) leave the original's contents untouched. The max_load_factor set on the
// original must reach the copy as well.
TEST(ValueTest, CopiedDictIsIndependentOfTheOriginal) {
    Value original(ValueDict{{"list", Value(ValueList{Value(1), Value("two")})},
                             {"nested", Value(ValueDict{{"x", Value(1.5)}})}});
    original.dictRef().max_load_factor(0.5f);
    Value copy(original);
    ASSERT_EQ(copy.type(), Value::Type::Dict);
    EXPECT_FLOAT_EQ(copy.dictRef().max_load_factor(), 0.5f);

    copy.dictRef()["list"].listRef().push_back(Value(3));
    copy.dictRef()["list"].listRef()[1].setString("changed");
    copy.dictRef()["nested"].dictRef()["x"].setDouble(9);

    const ValueList& list = original.dictRef().at("list").listRef();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].stringValue(), "two");
    EXPECT_DOUBLE_EQ(original.dictRef().at("nested").dictRef().at("x").doubleValue(), 1.5);
}

// Assigning over a String with an IntDict must replace the stored type and deep-copy the nested
// list.
TEST(ValueTest, CopyAssignmentRetypesAndCopiesDeeply) {
    Value intDict(ValueIntDict{{7, Value(ValueList{Value("seven")})}});
    Value target("a string first");
    target = intDict;
    ASSERT_EQ(target.type(), Value::Type::IntDict);
    target.intDictRef()[7].listRef()[0].setString("changed");
    EXPECT_EQ(intDict.intDictRef().at(7).listRef()[0].stringValue(), "seven");
    // The source int dict never had its load factor set, so the copy shows the container default
    // of 1.0.
    EXPECT_FLOAT_EQ(target.intDictRef().max_load_factor(), 1.0f);

    // Assigning the shared emptyValue turns any value back into Empty.
    target = Value::emptyValue;
    EXPECT_TRUE(target.isEmpty());

    Value number(4);
    number = Value(2.5f);
    EXPECT_EQ(number.type(), Value::Type::Float);
    EXPECT_FLOAT_EQ(number.floatValue(), 2.5f);

    Value text("abc");
    // A short string replaced by a longer one must keep the whole new text.
    text = Value("longer text that needs its own allocation");
    EXPECT_EQ(text.stringValue(), "longer text that needs its own allocation");
}

// Self-assignment, both by copy through a const alias and by move, must leave the list and its
// elements as they were.
TEST(ValueTest, SelfAssignmentKeepsTheValue) {
    Value value(ValueList{Value(1), Value("x")});
    const Value& alias = value;
    value = alias;
    ASSERT_EQ(value.listRef().size(), 2u);
    value = std::move(value);
    ASSERT_EQ(value.type(), Value::Type::List);
    EXPECT_EQ(value.listRef()[1].stringValue(), "x");
}

// Each source here lives inside the very list being replaced. The result must still be the
// element's contents: a dict, a moved string, or a three-item list.
TEST(ValueTest, AssigningAnElementOfItself) {
    Value value(ValueList{Value(ValueDict{{"k", Value("v")}}), Value(2)});
    value = value.listRef()[0];
    ASSERT_EQ(value.type(), Value::Type::Dict);
    EXPECT_EQ(value.dictRef().at("k").stringValue(), "v");

    Value moved(ValueList{Value("inner"), Value(2)});
    moved = std::move(moved.listRef()[0]);
    ASSERT_EQ(moved.type(), Value::Type::String);
    EXPECT_EQ(moved.stringValue(), "inner");

    Value nested(ValueList{Value(ValueList{Value(1), Value(2), Value(3)})});
    nested = nested.listRef()[0];
    ASSERT_EQ(nested.type(), Value::Type::List);
    EXPECT_EQ(nested.listRef().size(), 3u);
}

// Moving empties the source in both assignment and construction, and the target keeps the moved
// list.
TEST(ValueTest, MoveLeavesTheSourceEmpty) {
    Value source(ValueList{Value("a")});
    Value target(7);
    target = std::move(source);
    EXPECT_TRUE(source.isEmpty());
    ASSERT_EQ(target.type(), Value::Type::List);
    EXPECT_EQ(target.listRef()[0].stringValue(), "a");

    Value constructed(std::move(target));
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(constructed.listRef().size(), 1u);
}

// Each setter replaces whatever type was held, a list included. A null text again gives an empty
// String, and clear makes the value Empty.
TEST(ValueTest, SettersRetype) {
    Value value(ValueList{Value(1)});
    value.setDouble(2.5);
    EXPECT_EQ(value.type(), Value::Type::Double);
    value.setBool(true);
    EXPECT_EQ(value.type(), Value::Type::Bool);
    EXPECT_TRUE(value.boolValue());
    value.setString("text");
    EXPECT_EQ(value.stringValue(), "text");
    value.setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(value.type(), Value::Type::String);
    EXPECT_EQ(value.stringValue(), "");
    value.clear();
    EXPECT_TRUE(value.isEmpty());
}

// Resetting to the type already held keeps the contents, so the list still has its one element.
// Resetting to any other type gives that type's empty value, with a fresh dict at load factor 1.0.
TEST(ValueTest, ResetToTypeKeepsTheSameTypeAndEmptiesOthers) {
    Value list(ValueList{Value(1)});
    list.resetToType(Value::Type::List);
    EXPECT_EQ(list.listRef().size(), 1u);

    list.resetToType(Value::Type::Dict);
    ASSERT_EQ(list.type(), Value::Type::Dict);
    EXPECT_TRUE(list.dictRef().empty());
    EXPECT_FLOAT_EQ(list.dictRef().max_load_factor(), 1.0f);

    list.resetToType(Value::Type::IntDict);
    EXPECT_TRUE(list.intDictRef().empty());
    list.resetToType(Value::Type::String);
    EXPECT_EQ(list.stringValue(), "");
    list.resetToType(Value::Type::Int);
    EXPECT_EQ(list.intValue(), 0);
}

// On a value of another type, listRef and dictRef hand back containers that are not its own.
// Writes through them leave the Int 5 as it was, and a later listRef is empty again, so nothing
// written is kept.
TEST(ValueTest, ContainerAccessOnAnotherTypeTouchesNothing) {
    Value number(5);
    number.listRef().push_back(Value(1));
    number.dictRef()["k"] = Value(2);
    EXPECT_EQ(number.type(), Value::Type::Int);
    EXPECT_EQ(number.intValue(), 5);
    EXPECT_TRUE(number.listRef().empty());

    // The const accessors behave the same way and return empty containers for a non-container
    // value.
    const Value& constNumber = number;
    EXPECT_TRUE(constNumber.listRef().empty());
    EXPECT_TRUE(constNumber.dictRef().empty());
    EXPECT_TRUE(constNumber.intDictRef().empty());
}

} // namespace
} // namespace engine
