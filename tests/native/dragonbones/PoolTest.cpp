// Object pools: typed borrowing, recycling with the clear hook, the recycle
// callback, per-type limits and the live list.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

// A pooled type whose clear hook bumps a shared counter and zeroes value, so a recycled object can
// be told from a used one by value 0 and by the counter having risen.
class Probe : public BaseObject {
    BIND_CLASS_TYPE_A(Probe);

public:
    Probe() = default;
    int value = 0;
    static int clears;
    void _onClear() override {
        ++clears;
        value = 0;
    }
};
// Never reset between tests, so tests compare against a snapshot taken first rather than against
// zero.
int Probe::clears = 0;

// Each test starts with an empty Probe pool and limits on, and records every recycle-or-destroy
// report as (object, kind); in these tests kind 0 means pooled and 1 means deleted.
class PoolTest : public ::testing::Test {
protected:
    std::vector<std::pair<BaseObject*, int>> calls;
    void SetUp() override {
        BaseObject::clearPool(Probe::getTypeIndex());
        BaseObject::setPoolLimitEnabled(true);
        BaseObject::setObjectRecycleOrDestroyCallback(
            [this](BaseObject* object, int kind) { calls.emplace_back(object, kind); });
    }
    void TearDown() override {
        // Removed before the pool is cleared because the callback captures this fixture.
        BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
        BaseObject::setMaxCount(Probe::getTypeIndex(), 0xffffffffu);
        BaseObject::clearPool(Probe::getTypeIndex());
    }
    // A deleted object leaves the live list while a pooled one stays in it, so this tells deletion
    // from pooling.
    static bool live(BaseObject* object) {
        const auto& all = BaseObject::getAllObjects();
        return std::find(all.begin(), all.end(), object) != all.end();
    }
};

TEST_F(PoolTest, RecyclesObjectsOfTheSameTypeAfterClearingThem) {
    EXPECT_GE(Probe::getTypeIndex(), 1u);
    EXPECT_NE(Probe::getTypeIndex(), BaseObject::typeIndexOf<Armature>());
    Probe* first = BaseObject::borrowObject<Probe>();
    first->value = 7;
    EXPECT_TRUE(live(first));
    const int clearsBefore = Probe::clears;
    first->returnToPool();
    EXPECT_EQ(Probe::clears, clearsBefore + 1);
    EXPECT_TRUE(first->isInPool());
    // The second return is ignored: no extra clear and no second callback.
    first->returnToPool();  // a pooled object is not pooled twice
    EXPECT_EQ(Probe::clears, clearsBefore + 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(static_cast<BaseObject*>(first), 0));

    Probe* again = BaseObject::borrowObject<Probe>();
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->isInPool());
    EXPECT_EQ(again->value, 0);
    again->returnToPool();
}

TEST_F(PoolTest, LimitsDeleteOnAFullPoolOnlyWhileEnabled) {
    // With room for one, a fills the pool and b, returned next, is deleted and reported with kind
    // 1.
    BaseObject::setMaxCount(Probe::getTypeIndex(), 1);
    Probe* a = BaseObject::borrowObject<Probe>();
    Probe* b = BaseObject::borrowObject<Probe>();
    a->returnToPool();
    b->returnToPool();  // pool full: deleted
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::make_pair(static_cast<BaseObject*>(b), 1));
    EXPECT_FALSE(live(b));

    BaseObject::setPoolLimitEnabled(false);
    // The pool holds only a, so this borrow hands a back.
    Probe* c = BaseObject::borrowObject<Probe>();  // a again
    Probe* d = BaseObject::borrowObject<Probe>();
    c->returnToPool();
    d->returnToPool();  // kept although over the limit
    EXPECT_TRUE(live(d));
    EXPECT_EQ(calls.back().second, 0);

    calls.clear();
    // Clearing deletes every pooled object, here c and d, each reported with kind 1.
    BaseObject::clearPool(Probe::getTypeIndex());
    EXPECT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(call.second, 1);
    EXPECT_FALSE(live(c));
    EXPECT_FALSE(live(d));
}

TEST_F(PoolTest, AHeldObjectGoesBackWithItsLastHolder) {
    Probe* p = BaseObject::borrowObject<Probe>();
    // Two holds: returnToPool only marks the release, and it happens on the last _dropUse.
    p->_holdUse();
    p->_holdUse();
    p->returnToPool();
    EXPECT_FALSE(p->isInPool());
    p->_dropUse();
    EXPECT_FALSE(p->isInPool());
    p->_dropUse();
    EXPECT_TRUE(p->isInPool());
}

// Returns its partner with itself, and may borrow a new object while it is
// cleared.
class Owner : public BaseObject {
    BIND_CLASS_TYPE_A(Owner);

public:
    Owner() = default;
    Probe* partner = nullptr;
    bool borrows = false;
    Probe* borrowed = nullptr;
    // Returning the partner here means a return can run while another object is being cleared, and
    // borrowing here adds to the live list mid-pass.
    void _onClear() override {
        if (partner != nullptr) partner->returnToPool();
        partner = nullptr;
        if (borrows) borrowed = BaseObject::borrowObject<Probe>();
        borrows = false;
    }
};

TEST_F(PoolTest, ReturningEverythingSkipsWhatWentMeanwhileAndLeavesWhatCameMeanwhile) {
    // The partner comes after its owner in the live list and is deleted
    // (its pool is full) while the owner is cleared: it must not be read
    // again.
    Owner* owner = BaseObject::borrowObject<Owner>();
    owner->partner = BaseObject::borrowObject<Probe>();
    owner->borrows = true;
    Probe* partner = owner->partner;
    Probe* held = BaseObject::borrowObject<Probe>();
    held->_holdUse();
    // With a limit of 0, every Probe returned is deleted instead of pooled, including the partner
    // while the owner is cleared.
    BaseObject::setMaxCount(Probe::getTypeIndex(), 0);

    BaseObject::_returnAllToPool();

    EXPECT_TRUE(owner->isInPool());
    // The partner is reported deleted exactly once, even though the pass reaches its old place in
    // the live list after the owner.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::make_pair(static_cast<BaseObject*>(partner), 1)), 1);
    Probe* borrowed = owner->borrowed;
    ASSERT_NE(borrowed, nullptr);
    EXPECT_TRUE(live(borrowed));
    // Made during the pass (perhaps at the deleted partner's address): left
    // alone.
    EXPECT_FALSE(borrowed->isInPool());
    EXPECT_FALSE(held->isInPool());      // held: only asked for
    EXPECT_TRUE(held->isReleasePending());
    for (BaseObject* object : BaseObject::getAllObjects()) {
        if (object != borrowed && object != held) {
            EXPECT_TRUE(object->isInPool());
        }
    }

    // Lifted first so that dropping the last hold pools held instead of deleting it, which the
    // next check needs.
    BaseObject::setMaxCount(Probe::getTypeIndex(), 0xffffffffu);
    held->_dropUse();
    EXPECT_TRUE(held->isInPool());
    borrowed->returnToPool();
    BaseObject::clearPool(Owner::getTypeIndex());
}

TEST(GeometryTest, NormalizeRadianAndMatrixRoundTrip) {
    // Angles land in (-PI, PI]: -PI gives PI, and 3PI gives PI after whole turns are taken off.
    struct Case { float in, out; } cases[] = {
        {0.0f, 0.0f}, {PI, PI}, {-PI, PI}, {3.0f * PI, PI}, {PI_D + 0.5f, 0.5f}, {-PI_H - PI_D, -PI_H}};
    for (const auto& c : cases) EXPECT_NEAR(Transform::normalizeRadian(c.in), c.out, 1e-5f) << c.in;

    Transform t;
    t.x = 3; t.y = -4; t.rotation = 0.7f; t.skew = 0.2f; t.scaleX = 1.5f; t.scaleY = -0.5f;
    Matrix m;
    t.toMatrix(m);
    Transform back;
    // Compared through the matrix again, not field by field, since a negative scale lets one
    // matrix decompose into different rotation and scale values.
    back.fromMatrix(m);
    Matrix again;
    back.toMatrix(again);
    EXPECT_NEAR(again.a, m.a, 1e-5f);
    EXPECT_NEAR(again.b, m.b, 1e-5f);
    EXPECT_NEAR(again.c, m.c, 1e-5f);
    EXPECT_NEAR(again.d, m.d, 1e-5f);
    Matrix inverse = m;
    inverse.invert();
    Point p;
    m.transformPoint(2.0f, 5.0f, p);
    // Mapping (2, 5) forward and then through the inverse must give (2, 5) back.
    inverse.transformPoint(p.x, p.y, p);
    EXPECT_NEAR(p.x, 2.0f, 1e-4f);
    EXPECT_NEAR(p.y, 5.0f, 1e-4f);
}

}  // namespace
}  // namespace dbtest
