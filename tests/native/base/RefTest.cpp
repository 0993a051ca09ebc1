// Reference counts, the deferred-release pool and RefArray.
#include "base/Ref.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace engine {
namespace {

// Records its destruction in a shared log and can run a hook from its
// destructor (to hand claims to the pool while a drain runs).
class Tracked : public Ref {
public:
    // The log is borrowed and must outlive every Tracked that writes to it.
    Tracked(std::vector<std::string>* log, std::string name)
        : _log(log), _name(std::move(name)) {}
    // The name is logged before the hook runs, so anything the hook destroys is logged after this
    // object.
    ~Tracked() override {
        _log->push_back(_name);
        if (onDestroy)
            onDestroy();
    }
    std::function<void()> onDestroy;

private:
    std::vector<std::string>* _log;
    std::string _name;
};

// The pool dropRefLater hands claims to, as the drain tests show.
DeferredReleasePool* pool() {
    return DeferredReleaseRegistry::shared()->currentPool();
}

class RefTest : public ::testing::Test {
protected:
    // Every test starts and ends with nothing pending in the shared pool.
    void SetUp() override { pool()->drain(); }
    void TearDown() override { pool()->drain(); }
    std::vector<std::string> destroyed;
};

TEST_F(RefTest, CountStartsAtOneAndLastDropDeletes) {
    auto* object = new Tracked(&destroyed, "a");
    EXPECT_EQ(object->refCount(), 1);
    EXPECT_EQ(object->holdRef(), object);
    EXPECT_EQ(object->refCount(), 2);
    object->dropRef();
    EXPECT_EQ(object->refCount(), 1);
    EXPECT_TRUE(destroyed.empty());
    object->dropRef();
    EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
}

// Copying a Ref never copies its count: both the copy-constructed and copy-assigned object hold 1
// while the original holds 2.
TEST_F(RefTest, CopyIsANewObjectWithItsOwnClaim) {
    Tracked original(&destroyed, "original");
    original.holdRef();
    Tracked copy(original);
    EXPECT_EQ(copy.refCount(), 1);
    copy = original;
    EXPECT_EQ(copy.refCount(), 1);
    original.dropRef();
}

TEST_F(RefTest, RegistryHasOneNamedPool) {
    DeferredReleaseRegistry* registry = DeferredReleaseRegistry::shared();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry, DeferredReleaseRegistry::shared());
    ASSERT_NE(registry->currentPool(), nullptr);
    EXPECT_EQ(registry->currentPool()->name(), "autorelease pool");
}

// dropRefLater returns the object and leaves the count alone until a drain drops one claim: 2
// stays 2, then becomes 1.
TEST_F(RefTest, DropRefLaterWaitsForTheDrain) {
    auto* object = new Tracked(&destroyed, "a");
    object->holdRef();
    EXPECT_EQ(object->dropRefLater(), object);
    EXPECT_EQ(object->refCount(), 2);
    pool()->drain();
    EXPECT_EQ(object->refCount(), 1);
    object->dropRefLater();
    pool()->drain();
    EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
}

// Two handed-over claims take the count from 3 to 1 in one drain, and the drain forgets them, so
// the next drain drops nothing.
TEST_F(RefTest, EachHandedOverClaimIsDroppedOnce) {
    auto* object = new Tracked(&destroyed, "a");
    object->holdRef();
    object->holdRef();
    object->dropRefLater();
    object->dropRefLater();
    pool()->drain();
    EXPECT_EQ(object->refCount(), 1);
    // A second drain in a row has nothing left to drop.
    pool()->drain();
    EXPECT_EQ(object->refCount(), 1);
    object->dropRef();
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(RefTest, DrainingAnEmptyPoolDoesNothing) {
    pool()->drain();
    pool()->drain();
    EXPECT_TRUE(destroyed.empty());
}

// Each object holds only its creation claim, so the drain destroys all three, in the order they
// were handed over.
TEST_F(RefTest, DropsInHandOverOrder) {
    (new Tracked(&destroyed, "first"))->dropRefLater();
    (new Tracked(&destroyed, "second"))->dropRefLater();
    (new Tracked(&destroyed, "third"))->dropRefLater();
    pool()->drain();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"first", "second", "third"}));
}

// Claims handed over by a destructor while a drain runs wait for the next drain: after the first
// only the parent is gone, the child keeps 1 and the survivor 2 (creation plus the new hold); the
// second drain destroys the child and takes the survivor to 1.
TEST_F(RefTest, ClaimsHandedOverDuringADrainWaitForTheNextDrain) {
    auto* child = new Tracked(&destroyed, "child");
    auto* parent = new Tracked(&destroyed, "parent");
    // The parent's destructor gives up its claim on the child at frame end,
    // and also takes and defers one more claim on a survivor.
    auto* survivor = new Tracked(&destroyed, "survivor");
    parent->onDestroy = [child, survivor] {
        child->dropRefLater();
        survivor->holdRef();
        survivor->dropRefLater();
    };
    parent->dropRefLater();
    pool()->drain();
    EXPECT_EQ(destroyed, std::vector<std::string>{"parent"});
    EXPECT_EQ(child->refCount(), 1);
    EXPECT_EQ(survivor->refCount(), 2);

    pool()->drain();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(survivor->refCount(), 1);
    survivor->dropRef();
}

// --- RefArray ---------------------------------------------------------------

struct CapacityCase {
    int64_t created;
    int64_t expectedInitial;
    int64_t elements;
    int64_t extra;
    int64_t expectedAfter;
};

class RefArrayCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

// Slots start null, appending takes a claim on each element (count 1 plus elements), and destroy
// drops those claims and nulls the caller's pointer.
TEST_P(RefArrayCapacityTest, DoublesUntilTheExtraFits) {
    const CapacityCase& c = GetParam();
    std::vector<std::string> destroyed;
    RefArray* array = RefArray::create(c.created);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->capacity, c.expectedInitial);
    EXPECT_EQ(array->count, 0);
    for (int64_t i = 0; i < array->capacity; ++i)
        EXPECT_EQ(array->slots[i], nullptr);

    auto* object = new Tracked(&destroyed, "element");
    for (int64_t i = 0; i < c.elements; ++i) {
        ASSERT_TRUE(RefArray::reserveMore(array, 1));
        RefArray::appendUnchecked(array, object);
    }
    EXPECT_EQ(object->refCount(), 1 + c.elements);
    ASSERT_TRUE(RefArray::reserveMore(array, c.extra));
    EXPECT_EQ(array->capacity, c.expectedAfter);
    EXPECT_EQ(array->count, c.elements);
    // Slots beyond count stay null after growth.
    for (int64_t i = array->count; i < array->capacity; ++i)
        EXPECT_EQ(array->slots[i], nullptr);

    RefArray::destroy(&array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(object->refCount(), 1);
    object->dropRef();
}

// A capacity of 0 or below becomes 7; growth doubles until count plus extra fits: 7 elements plus
// 8 need 15, so 7 becomes 14 then 28; 0 plus 100 from capacity 1 doubles seven times to 128; the
// eighth single append already doubles 7 to 14.
INSTANTIATE_TEST_SUITE_P(Capacities, RefArrayCapacityTest,
                         ::testing::Values(CapacityCase{0, 7, 0, 7, 7},
                                           CapacityCase{0, 7, 7, 0, 7},
                                           CapacityCase{0, 7, 7, 1, 14},
                                           CapacityCase{0, 7, 7, 8, 28},
                                           CapacityCase{0, 7, 8, 0, 14},
                                           CapacityCase{3, 3, 3, 1, 6},
                                           CapacityCase{1, 1, 0, 100, 128},
                                           CapacityCase{-5, 7, 0, 1, 7}));

// Each element's only claim is the array's, so any drop the array makes destroys it and logs its
// name.
class RefArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        array = RefArray::create(0);
        for (const char* name : {"a", "b", "c"}) {
            auto* object = new Tracked(&destroyed, name);
            RefArray::reserveMore(array, 1);
            RefArray::appendUnchecked(array, object);
            object->dropRef(); // the array's claim is now the only one
            objects.push_back(object);
        }
    }
    void TearDown() override { RefArray::destroy(&array); }

    std::vector<std::string> destroyed;
    std::vector<Tracked*> objects;
    RefArray* array = nullptr;
};

// contains scans only the first count slots, never the stale pointers behind them.
TEST_F(RefArrayTest, ContainsLooksOnlyAtElementsInUse) {
    EXPECT_TRUE(RefArray::contains(array, objects[1]));
    objects[2]->holdRef();
    RefArray::removeAt(array, 2, true);
    // The pointer is still in the slot memory beyond count, but not in use.
    EXPECT_FALSE(RefArray::contains(array, objects[2]));
    objects[2]->dropRef();
}

// Later elements shift down in order; without the flag the array's claim passes to the caller,
// which is why "a" is dropped twice (the extra hold and that claim) before it is destroyed.
TEST_F(RefArrayTest, RemoveAtKeepsOrderAndDropsOnlyWhenAsked) {
    objects[0]->holdRef();
    RefArray::removeAt(array, 0, false);
    EXPECT_EQ(objects[0]->refCount(), 2);
    ASSERT_EQ(array->count, 2);
    EXPECT_EQ(array->slots[0], objects[1]);
    EXPECT_EQ(array->slots[1], objects[2]);
    objects[0]->dropRef();
    objects[0]->dropRef();

    RefArray::removeAt(array, 0, true);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(array->count, 1);
    EXPECT_EQ(array->slots[0], objects[2]);
}

// A null slot is removed and the count shrinks, but there is nothing to drop.
TEST_F(RefArrayTest, RemoveAtOnANullSlotDropsNothing) {
    RefArray::reserveMore(array, 1);
    RefArray::appendUnchecked(array, nullptr);
    ASSERT_EQ(array->count, 4);
    RefArray::removeAt(array, 3, true);
    EXPECT_EQ(array->count, 3);
    EXPECT_TRUE(destroyed.empty());
}

// An index equal to count or below zero changes nothing and drops nothing.
TEST_F(RefArrayTest, RemoveAtOutsideTheElementsIsIgnored) {
    RefArray::removeAt(array, 3, true);
    RefArray::removeAt(array, -1, true);
    EXPECT_EQ(array->count, 3);
    EXPECT_TRUE(destroyed.empty());
}

// Elements are dropped from the end, so they are destroyed c, b, a.
TEST_F(RefArrayTest, RemoveAllDropsLastElementFirst) {
    RefArray::removeAll(array);
    EXPECT_EQ(array->count, 0);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "b", "a"}));
}

// appendUnchecked never grows the array: on a full one it adds nothing and takes no claim, leaving
// the refused object at 1; the extras' remaining claims are the array's, dropped by destroy in
// TearDown.
TEST_F(RefArrayTest, AppendToAFullArrayIsRefused) {
    // 3 elements in capacity 7: fill it, then one more without reserving.
    std::vector<Tracked*> extra;
    for (int i = 0; i < 4; ++i) {
        extra.push_back(new Tracked(&destroyed, "x"));
        RefArray::appendUnchecked(array, extra.back());
    }
    ASSERT_EQ(array->count, 7);
    auto* refused = new Tracked(&destroyed, "refused");
    RefArray::appendUnchecked(array, refused);
    EXPECT_EQ(array->count, 7);
    EXPECT_EQ(refused->refCount(), 1);
    refused->dropRef();
    for (Tracked* object : extra)
        object->dropRef();
}

// Both a pointer to a null array and a null pointer to pointer are accepted without effect.
TEST(RefArrayDestroyTest, NullPointerDoesNothing) {
    RefArray* array = nullptr;
    RefArray::destroy(&array);
    EXPECT_EQ(array, nullptr);
    RefArray::destroy(nullptr);
}

} // namespace
} // namespace engine
