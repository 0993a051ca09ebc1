// engine::Data: copying in, adopting, releasing and moving blocks.
#include "base/Data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace engine {
namespace {

// Copies the text without its terminating zero into a malloc block, asking for at least one byte,
// so an empty text still gets a block that free accepts: for "" it asks for 1 byte and copies
// none.
unsigned char* mallocBytes(const char* text) {
    size_t size = std::strlen(text);
    auto* block = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
    std::memcpy(block, text, size);
    return block;
}

// The empty state every test expects after a let-go: a null pointer, a count of zero and
// hasNoBytes true, all three together.
void expectEmpty(const Data& data) {
    EXPECT_EQ(data.bytes(), nullptr);
    EXPECT_EQ(data.byteCount(), 0);
    EXPECT_TRUE(data.hasNoBytes());
}

// One copyBytes call: the count asked for, whether the source pointer is null, and the count the
// Data must then hold, where 0 means the fully empty state.
struct CopyCase {
    int64_t size;
    bool nullSource;
    int64_t expectedSize;
};

class DataCopyTest : public ::testing::TestWithParam<CopyCase> {};

// Each case starts from a held block, so copyBytes must let it go whatever it copies; a successful
// copy must land in a new block, never point at the source array.
TEST_P(DataCopyTest, ReplacesWhatWasHeld) {
    const CopyCase& c = GetParam();
    const unsigned char source[] = {1, 2, 3, 4, 5};
    Data data;
    data.adoptBuffer(mallocBytes("previous"), 8); // freed by the copy (ASan checks)
    data.copyBytes(c.nullSource ? nullptr : source, c.size);
    if (c.expectedSize == 0) {
        expectEmpty(data);
        return;
    }
    ASSERT_EQ(data.byteCount(), c.expectedSize);
    EXPECT_NE(data.bytes(), source);
    EXPECT_EQ(std::memcmp(data.bytes(), source, static_cast<size_t>(c.expectedSize)), 0);
}

// Only positive sizes with a real source copy anything: a size of 0, a negative size such as -3
// and a null source with size 5 all leave the Data empty.
INSTANTIATE_TEST_SUITE_P(Sizes, DataCopyTest,
                         ::testing::Values(CopyCase{5, false, 5}, CopyCase{1, false, 1},
                                           CopyCase{0, false, 0}, CopyCase{-3, false, 0},
                                           CopyCase{5, true, 0}));

// The source lies inside the block being replaced: bytes 2 to 4 ("cde") must be read before the
// old block goes, or the copy would read freed memory.
TEST(DataTest, CopyFromItsOwnBlock) {
    Data data;
    data.adoptBuffer(mallocBytes("abcdef"), 6);
    data.copyBytes(data.bytes() + 2, 3);
    ASSERT_EQ(data.byteCount(), 3);
    EXPECT_EQ(std::memcmp(data.bytes(), "cde", 3), 0);
}

// Adopting replaces the copied "old" block; the pointer being the very block shows no copy was
// made.
TEST(DataTest, AdoptTakesTheBlockWithoutCopying) {
    unsigned char* block = mallocBytes("hello");
    Data data;
    data.copyBytes(reinterpret_cast<const unsigned char*>("old"), 3);
    data.adoptBuffer(block, 5);
    EXPECT_EQ(data.bytes(), block);
    EXPECT_EQ(data.byteCount(), 5);
    // Adopting the block already held keeps it alive.
    data.adoptBuffer(block, 4);
    EXPECT_EQ(data.bytes(), block);
    EXPECT_EQ(data.byteCount(), 4);
    EXPECT_EQ(std::memcmp(data.bytes(), "hell", 4), 0);
}

// The block comes back with its size through the out-parameter and the Data is left empty, so
// freeing it is the caller's job; on an empty Data the call answers null and writes a size of 0.
TEST(DataTest, ReleaseHandsOverTheBlock) {
    unsigned char* block = mallocBytes("hello");
    Data data;
    data.adoptBuffer(block, 5);
    int64_t size = -1;
    unsigned char* released = data.releaseBuffer(&size);
    EXPECT_EQ(released, block);
    EXPECT_EQ(size, 5);
    expectEmpty(data);
    std::free(released);

    size = -1;
    EXPECT_EQ(data.releaseBuffer(&size), nullptr);
    EXPECT_EQ(size, 0);
}

// The string's storage is not from malloc, so it is taken back with releaseBuffer before the Data
// is destroyed; the text must be unchanged afterwards.
TEST(DataTest, BorrowedBlockIsNeverFreed) {
    std::string text = "borrowed characters";
    {
        Data data;
        data.adoptBuffer(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int64_t>(text.size()));
        EXPECT_EQ(data.byteCount(), static_cast<int64_t>(text.size()));
        data.releaseBuffer();
    }
    EXPECT_EQ(text, "borrowed characters");
}

// A released block is a malloc block the caller may realloc: 3 bytes grow to 6, "def" goes in at
// the old size 3, and adopting it again gives "abcdef".
TEST(DataTest, GrowingInPlaceThroughReleaseAndAdopt) {
    Data data;
    data.copyBytes(reinterpret_cast<const unsigned char*>("abc"), 3);
    int64_t size = 0;
    auto* grown = static_cast<unsigned char*>(std::realloc(data.releaseBuffer(&size), 6));
    ASSERT_NE(grown, nullptr);
    std::memcpy(grown + size, "def", 3);
    data.adoptBuffer(grown, 6);
    EXPECT_EQ(std::memcmp(data.bytes(), "abcdef", 6), 0);
}

// Moving hands over the very block, lets go of the target's own "old" block and leaves each
// moved-from Data empty.
TEST(DataTest, MoveLeavesTheSourceEmpty) {
    Data source;
    source.copyBytes(reinterpret_cast<const unsigned char*>("xyz"), 3);
    unsigned char* block = source.bytes();

    Data target;
    target.copyBytes(reinterpret_cast<const unsigned char*>("old"), 3);
    target = std::move(source);
    EXPECT_EQ(target.bytes(), block);
    EXPECT_EQ(target.byteCount(), 3);
    expectEmpty(source);

    Data constructed(std::move(target));
    EXPECT_EQ(constructed.bytes(), block);
    expectEmpty(target);

    // Self-move assignment must not free or drop the held block.
    constructed = std::move(constructed);
    EXPECT_EQ(constructed.bytes(), block);
}

// hasNoBytes answers on the count alone: a non-null block of size 0 has no bytes, yet reset still
// lets it go (ASan would report a leak otherwise).
TEST(DataTest, NonNullBlockOfSizeZeroHasNoBytes) {
    Data data;
    unsigned char* block = mallocBytes("x");
    data.adoptBuffer(block, 0);
    EXPECT_EQ(data.bytes(), block);
    EXPECT_TRUE(data.hasNoBytes());
    data.reset();
    expectEmpty(data);
}

// A block that is not from malloc goes back through its releaser, once,
// with the size it was adopted with, whatever lets it go; a plain block is
// still freed (ASan checks both).
std::vector<std::pair<unsigned char*, int64_t>> g_released;

// The releaser under test: it records the block and size it was given instead of freeing anything,
// since the foreign arrays are static.
void recordRelease(unsigned char* bytes, int64_t size) {
    g_released.emplace_back(bytes, size);
}

// Each way of letting go must hand the block to recordRelease once, with the adopted size 8 even
// after shrinking to 5; the check after the inner scope shows destroying the Data adds no second
// release.
TEST(DataTest, ForeignBlocksGoBackThroughTheirReleaser) {
    static unsigned char foreign[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        void (*letGo)(Data&);
    };
    const Case cases[] = {
        {"reset", [](Data& d) { d.reset(); }},
        {"destruction", [](Data& d) { Data gone(std::move(d)); }},
        {"move assignment over it", [](Data& d) { d = Data(); }},
        {"copyBytes", [](Data& d) { d.copyBytes(reinterpret_cast<const unsigned char*>("new"), 3); }},
        {"adopting another block", [](Data& d) { d.adoptBuffer(mallocBytes("malloc"), 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_released.clear();
        {
            Data data;
            data.adoptBuffer(foreign, 8, recordRelease);
            // Shrinking the same block keeps its releaser and its size.
            data.adoptBuffer(foreign, 5);
            EXPECT_EQ(data.byteCount(), 5);
            c.letGo(data);
            ASSERT_EQ(g_released.size(), 1u);
            EXPECT_EQ(g_released[0].first, foreign);
            EXPECT_EQ(g_released[0].second, 8);
        }
        EXPECT_EQ(g_released.size(), 1u);
    }
}

// releaseBuffer must return a block the caller can free, so a foreign block comes back as a malloc
// copy of its 4 bytes while the original goes to its releaser; moving it first releases nothing.
TEST(DataTest, AForeignBlockIsReleasedAsAMallocCopy) {
    static unsigned char foreign[4] = {9, 8, 7, 6};
    g_released.clear();
    Data data;
    data.adoptBuffer(foreign, 4, recordRelease);
    Data moved(std::move(data));
    expectEmpty(data);
    EXPECT_TRUE(g_released.empty());
    int64_t size = -1;
    unsigned char* block = moved.releaseBuffer(&size);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, foreign);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(block, foreign, 4), 0);
    std::free(block); // the caller's to free, as any released block
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].first, foreign);
    expectEmpty(moved);
}

} // namespace
} // namespace engine
