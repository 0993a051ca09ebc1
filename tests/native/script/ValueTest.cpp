// se::Value: reference and root bookkeeping across copy, move and type
// switches; number getters; display text.
#include <cmath>

#include "ScriptTestSupport.h"

namespace {

using ValueTest = ScriptTest;

// A null C string or a null object pointer never becomes an empty string or an object-typed value:
// the string constructor, assignString and the object constructor each leave the value null, even
// where it held a string before.
TEST_F(ValueTest, NullPointersGiveNull)
{
    se::Value s(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.isNull());
    se::Value v(std::string("x"));
    v.assignString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(v.isNull());
    se::Value o(static_cast<se::Object*>(nullptr), true);
    EXPECT_TRUE(o.isNull());
}

// Walks one object through each way a Value can take, share, drop or re-flag it. After every step,
// references must equal the creation reference plus the number of holders, and roots the number of
// holders with the root flag.
TEST_F(ValueTest, ReferenceAndRootCountsAcrossCopyMoveAndSwitches)
{
    se::Object* obj = se::Object::makePlainObject(); // 1 ref, 0 roots
    struct Step {
        const char* what;
        int refs;
        uint32_t roots;
    };
    {
        se::Value a(obj, true);
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_EQ(obj->rootCount(), 1u);

        a.assignObject(obj, true); // same object, same flag: nothing
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_EQ(obj->rootCount(), 1u);
        a.assignObject(obj, false); // clear flag: unroot once
        EXPECT_EQ(obj->rootCount(), 0u);
        a.assignObject(obj, true); // set flag: root once
        EXPECT_EQ(obj->rootCount(), 1u);
        EXPECT_EQ(obj->getRefCount(), 2);

        {
            // Copy construction and copy assignment each add their own reference and, because the
            // source is rooted, their own root; both are undone when the inner block ends.
            se::Value copy(a);
            EXPECT_EQ(obj->getRefCount(), 3);
            EXPECT_EQ(obj->rootCount(), 2u);
            se::Value assigned;
            assigned = a;
            EXPECT_EQ(obj->getRefCount(), 4);
            EXPECT_EQ(obj->rootCount(), 3u);
        }
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_EQ(obj->rootCount(), 1u);

        // A move hands over the reference and the root without adding any, and leaves the source
        // undefined.
        se::Value moved(std::move(a));
        EXPECT_TRUE(a.isUndefined());
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_EQ(obj->rootCount(), 1u);

        se::Value target(std::string("text"));
        target = std::move(moved);
        EXPECT_TRUE(moved.isUndefined());
        EXPECT_TRUE(target.isObject());
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_EQ(obj->rootCount(), 1u);

        target.assignNumber(3); // switching away unroots and releases
        EXPECT_FALSE(target.isAutoRooted());
        EXPECT_EQ(obj->getRefCount(), 1);
        EXPECT_EQ(obj->rootCount(), 0u);

        // Assigning a null object with the root flag set gives a plain null; the old object is
        // released and unrooted.
        se::Value held(obj, true);
        held.assignObject(static_cast<se::Object*>(nullptr), true);
        EXPECT_TRUE(held.isNull());
        EXPECT_EQ(obj->getRefCount(), 1);
        EXPECT_EQ(obj->rootCount(), 0u);
    }
    // Once every Value is gone only the creation reference is left, and the test gives it back.
    EXPECT_EQ(obj->getRefCount(), 1);
    obj->releaseRef();
}

TEST_F(ValueTest, AssigningAnObjectKeptAliveOnlyByTheOldOneIsSafe)
{
    se::Object* obj = se::Object::makePlainObject();
    se::Value v(obj, true);
    obj->releaseRef(); // v holds the only reference
    // v is the only owner here, so the new reference has to be taken before the old one is
    // dropped; the other way round the object would be freed during its own assignment.
    v.assignObject(v.asObject(), true);
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.asObject()->getRefCount(), 1);
    se::Object* other = se::Object::makePlainObject();
    se::Value w(other, false);
    other->releaseRef();
    w = v; // w's old object dies after w took the new one
    // v and w now both hold and root the same object, giving two of each.
    EXPECT_EQ(v.asObject()->getRefCount(), 2);
    EXPECT_EQ(v.asObject()->rootCount(), 2u);
}

TEST_F(ValueTest, StringsCopyAndMove)
{
    se::Value a(std::string("abc"));
    se::Value b(a);
    b.assignString("xyz");
    EXPECT_EQ(a.asString(), "abc");
    se::Value c(std::move(a));
    EXPECT_EQ(c.asString(), "abc");
    EXPECT_TRUE(a.isUndefined());
    std::string withNul("a\0b", 3);
    se::Value d(withNul);
    EXPECT_EQ(d.asString().size(), 3u);
}

TEST_F(ValueTest, NumberGetters)
{
    struct Case {
        double in;
        int32_t i32;
        uint32_t u32;
        uint8_t u8;
    };
    // Int32 truncates toward zero and sticks at its bounds, and uint32 sticks at 0 and UINT32_MAX.
    // In each row uint8 is the low byte of the int32 result: 300 gives 44, -1.9 gives -1 and so
    // 255, and INT32_MAX gives 255.
    const Case cases[] = {
        {300, 300, 300, 44},       {-1.9, -1, 0, 255},        {NAN, 0, 0, 0},
        {1e20, INT32_MAX, UINT32_MAX, 255}, {-1e20, INT32_MIN, 0, 0}, {2.9, 2, 2, 2},
    };
    for (const Case& c : cases) {
        se::Value v(c.in);
        EXPECT_EQ(v.asInt32(), c.i32) << c.in;
        EXPECT_EQ(v.asUint32(), c.u32) << c.in;
        EXPECT_EQ(v.asUint8(), c.u8) << c.in;
    }
    // Booleans read as 1 and 0, and the 64-bit getters clamp too: 1e30 gives INT64_MAX and a
    // negative number gives 0 unsigned.
    EXPECT_EQ(se::Value(true).asInt32(), 1);
    EXPECT_EQ(se::Value(false).asNumber(), 0.0);
    EXPECT_EQ(se::Value(1e30).asInt64(), INT64_MAX);
    EXPECT_EQ(se::Value(-5.0).asUint64(), 0u);
}

TEST_F(ValueTest, DisplayText)
{
    // Doubles show with 17 significant digits, so 0.1 shows its binary rounding, while an integral
    // value shows with no fraction.
    EXPECT_EQ(se::Value(0.1).asDisplayString(), "0.10000000000000001");
    EXPECT_EQ(se::Value(3).asDisplayString(), "3");
    EXPECT_EQ(se::Value(true).asDisplayString(), "true");
    EXPECT_EQ(se::Value().asDisplayString(), "undefined");
    EXPECT_EQ(se::Value::nullValue.asDisplayString(), "null");
}

} // namespace
