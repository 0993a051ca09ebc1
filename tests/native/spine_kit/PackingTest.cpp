// The kit's packed blocks: while packing is on, small blocks come from the
// kit's chunks; they are freed, grown and outlive the packing like the C
// heap's, and (with the address sanitizer) a freed one is still caught
// when read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kits/spine/spine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Fills a block with a pattern of its own.
void fill(void* block, size_t size, int seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed * 31 + i);
}

bool holds(const void* block, size_t size, int seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(seed * 31 + i)) return false;
    return true;
}

}  // namespace

TEST(SpinePacking, BlocksLiveAndGrowAsTheHeapsDo) {
    struct Block {
        void* at;
        size_t size;
    };
    std::vector<Block> blocks;
    spBeginPacking();
    spBeginPacking();  // nested: the same packing
    // Enough blocks for several chunks, of sizes around the largest packed
    // one, with a heap block among them.
    for (size_t i = 0; i < 200; ++i) {
        const size_t size = i == 7 ? 100000 : (i * 97) % 4200;
        void* block = spMalloc(size);
        ASSERT_NE(block, nullptr);
        fill(block, size, static_cast<int>(i));
        blocks.push_back({block, size});
    }
    spEndPacking();
    auto* zeroed = static_cast<unsigned char*>(spCalloc(3, 40));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(zeroed[i], 0) << i;
    spEndPacking();
    spEndPacking();  // one too many: harmless

    // Grown after the packing ended: within and past the packed size, and
    // shrunk; the bytes that fit stay.
    const size_t newSizes[] = {3000, 20000, 8};
    for (size_t k = 0; k < 3; ++k) {
        Block& b = blocks[10 + k];
        void* grown = spRealloc(b.at, newSizes[k]);
        ASSERT_NE(grown, nullptr);
        const size_t kept = b.size < newSizes[k] ? b.size : newSizes[k];
        EXPECT_TRUE(holds(grown, kept, static_cast<int>(10 + k))) << k;
        fill(grown, newSizes[k], static_cast<int>(10 + k));
        b = {grown, newSizes[k]};
    }
    // Freed in an order unlike the one they were made in: every other one,
    // then the rest from the end; what is left is intact throughout.
    for (size_t i = 0; i < blocks.size(); i += 2) spFree(blocks[i].at);
    for (size_t i = 1; i < blocks.size(); i += 2)
        EXPECT_TRUE(holds(blocks[i].at, blocks[i].size, static_cast<int>(i))) << i;
    for (int i = static_cast<int>(blocks.size()) - 1; i >= 1; i -= 2) spFree(blocks[static_cast<size_t>(i)].at);
    spFree(zeroed);
    spFree(nullptr);
    // The C heap's blocks are still taken while packed chunks exist.
    spBeginPacking();
    void* packed = spMalloc(16);
    spEndPacking();
    spFree(std::malloc(24));
    spFree(packed);
}

TEST(SpinePacking, AlignedBlocksPackedOrNot) {
    for (int packing = 0; packing < 2; ++packing) {
        if (packing) spBeginPacking();
        std::vector<void*> blocks;
        for (size_t alignment : {1, 16, 32, 64}) {
            for (size_t size : {1, 100, 128, 5000}) {
                void* block = spMallocAligned(size, alignment);
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (alignment < 16 ? 16 : alignment), 0u)
                    << alignment << " " << size << " packing " << packing;
                std::memset(block, 0x5a, size);
                blocks.push_back(block);
            }
        }
        EXPECT_EQ(spMallocAligned(8, 128), nullptr);
        EXPECT_EQ(spMallocAligned(8, 48), nullptr);
        if (packing) spEndPacking();
        for (void* block : blocks) spFree(block);
    }
}

TEST(SpinePackingDeathTest, FreeingABlockTwiceStops) {
    EXPECT_DEATH(
        {
            spBeginPacking();
            void* block = spMalloc(32);
            void* other = spMalloc(32);
            spEndPacking();
            spFree(block);
            spFree(block);
            spFree(other);
        },
        "freed twice");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(SpinePackingDeathTest, ReadingAFreedBlockIsReported) {
    EXPECT_DEATH(
        {
            spBeginPacking();
            auto* block = static_cast<volatile int*>(spCalloc(4, sizeof(int)));
            void* other = spMalloc(16);  // keeps the chunk alive
            spEndPacking();
            spFree(const_cast<int*>(block));
            std::printf("%d\n", block[1]);
            spFree(other);
        },
        "use-after-poison");
}
#endif

#if defined(__SANITIZE_ADDRESS__)
namespace {

// Runs work on a thread of its own and waits for that thread's end. The
// leak checker scans the registers and stacks of live threads only, and the
// kit's calls leave copies of a chunk's address in both (a local, a spilled
// register, a stale slot below the stack pointer that a later, deeper call
// takes over without writing). Made on the test's own thread, such a copy
// survives into the scan or not depending on the path the checker's own
// calls take, and it keeps a lost block reachable; made on a thread that
// has ended, none is left anywhere the checker looks.
template <typename Work>
void onEndedThread(Work work) {
    std::thread(work).join();
}

}  // namespace

// A packed block whose owner lost it is a leak the leak checker reports,
// also when it sits in the chunk still being carved; once freed, the chunk
// goes back to the heap and nothing is reported.
TEST(SpinePacking, ALostBlockIsReportedAsALeak) {
    // Kept only in a form the checker does not take for a pointer.
    uintptr_t hidden = 0;
    onEndedThread([&] {
        spBeginPacking();
        hidden = ~reinterpret_cast<uintptr_t>(spMalloc(100));
        spEndPacking();
    });
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    onEndedThread([&] { spFree(reinterpret_cast<void*>(~hidden)); });
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif
