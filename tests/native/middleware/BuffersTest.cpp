// The middleware buffers: IOBuffer writes and growth (edge rows as a table),
// the typed-array pool (rounding, last in first out, the bucket limit, the
// engine clean-up cycle) and IOTypedArray over pooled and own arrays, read
// back by the script.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor-support/IOBuffer.h"
#include "editor-support/IOTypedArray.h"
#include "editor-support/TypedArrayPool.h"
#include "tests/native/script/ScriptTestSupport.h"

using engine::middleware::IOBuffer;
using engine::middleware::IOTypedArray;
using engine::middleware::TypedArrayPool;

namespace {

constexpr int kUint32 = 7;
constexpr int kFloat32 = 8;

struct BufferCase {
    const char* what;
    size_t capacity;
    std::function<void(IOBuffer&)> act;
    size_t writePosition;
    size_t finalCapacity;
    bool outOfRange;
};

TEST(IOBufferTest, WritesGrowthAndTheOverflowFlag)
{
    const BufferCase cases[] = {
        {"values in native order", 16,
         [](IOBuffer& b) {
             b.appendUint32(0x01020304);
             b.appendUint16(0x0506);
             b.appendFloat32(1.5f);
         },
         10, 16, false},
        {"a write that does not fit writes nothing; a smaller one still fits", 8,
         [](IOBuffer& b) {
             b.appendUint16(1);
             b.appendBytes("abcdefgh", 8);
             EXPECT_EQ(b.writePosition(), 2u);
             b.appendUint32(7);
         },
         6, 8, true},
        {"store past the end sets the flag", 8, [](IOBuffer& b) { b.storeUint32At(5, 9); }, 0, 8, true},
        {"store at the last word", 8, [](IOBuffer& b) { b.storeUint32At(4, 9); }, 0, 8, false},
        {"growTo not larger changes nothing, not even the flag", 8,
         [](IOBuffer& b) {
             b.appendBytes("abcdefghi", 9);
             b.growTo(8, true);
             b.growTo(4, true);
         },
         0, 8, true},
        {"growTo larger clears the flag", 8,
         [](IOBuffer& b) {
             b.appendBytes("abcdefghi", 9);
             b.growTo(9, true);
         },
         0, 9, false},
        {"ensureRoomFor rounds up to 1024", 8,
         [](IOBuffer& b) {
             b.appendUint32(1);
             b.ensureRoomFor(1021);
         },
         4, 2048, false},
        {"ensureRoomFor with room does nothing", 2048, [](IOBuffer& b) { b.ensureRoomFor(2048); }, 0, 2048, false},
        {"an impossible size is not grown for", 8, [](IOBuffer& b) { b.ensureRoomFor(SIZE_MAX - 2); }, 0, 8,
         false},
        {"reset keeps capacity and flag", 4,
         [](IOBuffer& b) {
             b.appendUint32(1);
             b.appendUint32(2);
             b.reset();
         },
         0, 4, true},
    };
    for (const BufferCase& c : cases) {
        IOBuffer buffer(c.capacity);
        c.act(buffer);
        EXPECT_EQ(buffer.writePosition(), c.writePosition) << c.what;
        EXPECT_EQ(buffer.capacity(), c.finalCapacity) << c.what;
        EXPECT_EQ(buffer.isOutOfRange(), c.outOfRange) << c.what;
    }
}

TEST(IOBufferTest, GrowthKeepsTheWholeOldCapacity)
{
    IOBuffer buffer(8);
    buffer.appendUint32(0x11223344);
    buffer.storeUint32At(4, 0x55667788); // beyond the write position
    buffer.growTo(4096, true);
    uint32_t words[2];
    memcpy(words, buffer.bytes(), 8);
    EXPECT_EQ(words[0], 0x11223344u);
    EXPECT_EQ(words[1], 0x55667788u);
    EXPECT_EQ(buffer.writePosition(), 4u);
}

// Large buffers (the manager's shared ones, from 512 KiB) keep their bytes
// through every kind of growth: within their block, across 2 MiB steps, from
// a small buffer into a large one, and far past the addresses after them
// (the block then moves). Every byte of the old capacity is checked, and
// the new room is writable to its last byte.
TEST(IOBufferTest, LargeBuffersKeepEveryByteThroughGrowth)
{
    struct Case {
        const char* what;
        size_t from, to;
    } cases[] = {
        {"small into large", 100 * 1024, 700 * 1024},
        {"within its large pages", 1024000, 1536000},
        {"across a 2 MiB step", 1024000, 3 * 1024 * 1024 + 5},
        {"far past its neighbours", 1024000, 64 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOBuffer buffer(c.from);
        ASSERT_EQ(buffer.capacity(), c.from);
        // A neighbour mapped right after the buffer's block makes growth
        // in place impossible for some of the rows.
        IOBuffer neighbour(c.from);
        for (size_t i = 0; i < c.from; ++i)
            buffer.bytes()[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        buffer.appendBytes("x", 1);
        buffer.storeUint32At(c.from - 4, 0xdeadbeef);
        buffer.growTo(c.to, true);
        ASSERT_EQ(buffer.capacity(), c.to);
        EXPECT_EQ(buffer.writePosition(), 1u);
        size_t wrong = 0;
        for (size_t i = 1; i < c.from - 4; ++i)
            wrong += buffer.bytes()[i] != static_cast<uint8_t>(i * 7 + i / 4096);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(buffer.bytes()[0], 'x');
        uint32_t last = 0;
        memcpy(&last, buffer.bytes() + c.from - 4, 4);
        EXPECT_EQ(last, 0xdeadbeefu);
        memset(buffer.bytes() + c.from, 0xab, c.to - c.from);
        EXPECT_EQ(buffer.bytes()[c.to - 1], 0xab);
    }
}

// A buffer filled piece by piece, as a frame of many skeletons fills the
// shared vertex buffer: it grows geometrically, so the copies made on the
// way add up to a small multiple of its final size (growing to each exact
// need copies the whole buffer once per piece), and a second fill of the
// same size, as the next frame, finds the room already there.
TEST(IOBufferTest, FillingPieceByPieceGrowsGeometricallyAndKeepsTheRoom)
{
    struct CountingBuffer : IOBuffer {
        using IOBuffer::IOBuffer;
        size_t copied = 0;
        void growTo(size_t newCapacity, bool keepContents) override
        {
            if (newCapacity > capacity())
                copied += capacity();
            IOBuffer::growTo(newCapacity, keepContents);
        }
    };
    constexpr size_t kPiece = 80, kPieces = 20000;
    CountingBuffer buffer(1024);
    uint8_t piece[kPiece];
    for (int frame = 0; frame < 2; ++frame) {
        buffer.reset();
        for (size_t i = 0; i < kPieces; ++i) {
            memset(piece, static_cast<int>(i & 0xFF), kPiece);
            buffer.ensureRoomFor(kPiece);
            buffer.appendBytes(piece, kPiece);
        }
        ASSERT_FALSE(buffer.isOutOfRange());
        ASSERT_EQ(buffer.writePosition(), kPiece * kPieces);
        if (frame == 0) {
            EXPECT_LE(buffer.copied, 2 * buffer.capacity());
            EXPECT_LE(buffer.capacity(), kPiece * kPieces * 3 / 2 + 1024);
            EXPECT_EQ(buffer.capacity() % 1024, 0u);
            buffer.copied = 0;
        }
    }
    EXPECT_EQ(buffer.copied, 0u) << "the second fill grows nothing";
    for (size_t i = 0; i < kPieces; ++i)
        ASSERT_EQ(buffer.bytes()[i * kPiece + kPiece - 1], i & 0xFF) << "piece " << i;
}

class PoolTest : public ScriptTest {
protected:
    TypedArrayPool* pool = TypedArrayPool::shared();
};

TEST_F(PoolTest, SizesRoundAndBucketsAreLastInFirstOut)
{
    const std::pair<size_t, size_t> sizes[] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {5000, 5120}};
    for (auto& size : sizes) {
        se::Object* array = pool->takeArray(kUint32, size.first);
        ASSERT_NE(array, nullptr);
        uint8_t* bytes = nullptr;
        size_t length = 0;
        ASSERT_TRUE(array->typedArrayBytes(&bytes, &length));
        EXPECT_EQ(length, size.second) << size.first;
        EXPECT_TRUE(array->isRooted());
        engine::middleware::dropRootedTypedArray(array);
    }

    se::Object* a = pool->takeArray(kFloat32, 1025);
    se::Object* b = pool->takeArray(kFloat32, 1025);
    pool->giveBackArray(kFloat32, 2048, a);
    pool->giveBackArray(kFloat32, 2048, b);
    pool->giveBackArray(kFloat32, 2048, b); // kept once
    EXPECT_EQ(pool->bucketFor(kFloat32, 2048).size(), 2u);
    EXPECT_EQ(pool->takeArray(kFloat32, 1025), b);
    EXPECT_EQ(pool->takeArray(kFloat32, 2000), a);
    engine::middleware::dropRootedTypedArray(a);
    engine::middleware::dropRootedTypedArray(b);
}

TEST_F(PoolTest, AFullBucketReleasesAndCleanupEmptiesThePool)
{
    std::vector<se::Object*> arrays;
    for (size_t i = 0; i <= TypedArrayPool::kMaxArraysPerBucket; ++i)
        arrays.push_back(engine::middleware::makeRootedTypedArray(kUint32, 1024));
    se::Object* last = arrays.back();
    last->addRef(); // watch it after the pool lets it go
    for (se::Object* array : arrays)
        pool->giveBackArray(kUint32, 1024, array);
    EXPECT_EQ(pool->bucketFor(kUint32, 1024).size(), TypedArrayPool::kMaxArraysPerBucket);
    EXPECT_FALSE(last->isRooted()) << "the 51st array is unrooted and released";
    last->releaseRef();

    engine->cleanup();
    EXPECT_FALSE(pool->isAccepting());
    EXPECT_EQ(pool->bucketCount(), 0u);

    ASSERT_TRUE(engine->setUp());
    EXPECT_TRUE(pool->isAccepting());
    se::Object* array = engine::middleware::makeRootedTypedArray(kUint32, 1024);
    pool->giveBackArray(kUint32, 1024, array);
    EXPECT_EQ(pool->bucketFor(kUint32, 1024).size(), 1u);
    // And the cycle goes on: the next clean-up empties it again.
    engine->cleanup();
    EXPECT_EQ(pool->bucketCount(), 0u);
    ASSERT_TRUE(engine->setUp());
}

TEST_F(PoolTest, ArraysGivenBackBetweenCleanupAndSetUpAreReleased)
{
    se::Object* array = engine::middleware::makeRootedTypedArray(kUint32, 1024);
    array->addRef();
    engine->cleanup();
    pool->giveBackArray(kUint32, 1024, array);
    EXPECT_EQ(pool->bucketCount(), 0u);
    EXPECT_FALSE(array->isRooted());
    array->releaseRef();
    EXPECT_EQ(pool->takeArray(kUint32, 1024), nullptr) << "no engine, no array";
    ASSERT_TRUE(engine->setUp());
}

TEST_F(PoolTest, TypedArrayBuffersShareTheirBytesWithTheScript)
{
    {
        IOTypedArray pooled(kUint32, 600, true);
        EXPECT_EQ(pooled.capacity(), 1024u);
        IOTypedArray own(kFloat32, 600, false);
        EXPECT_EQ(own.capacity(), 600u);

        pooled.appendUint32(42);
        pooled.appendUint32(7);
        global()->writeProperty("words", se::Value(pooled.scriptArray(), false));
        EXPECT_EQ(evalText("words instanceof Uint32Array && words[0] + ',' + words[1]"), "42,7");

        pooled.growTo(4000, true);
        EXPECT_EQ(pooled.capacity(), 4096u);
        EXPECT_FALSE(pooled.isOutOfRange());
        global()->writeProperty("grown", se::Value(pooled.scriptArray(), false));
        EXPECT_EQ(evalText("grown.length + ':' + grown[0] + ',' + grown[1] + ':' + (grown === words)"),
                  "1024:42,7:false");
        // The replaced array went back to its bucket.
        EXPECT_EQ(pool->bucketFor(kUint32, 1024).size(), 1u);
    }
    // Both buffers are gone: the pooled one is back in the pool.
    EXPECT_EQ(pool->bucketFor(kUint32, 4096).size(), 1u);
}

TEST_F(PoolTest, ATypedArrayBufferWithoutAnEngineRefusesWrites)
{
    engine->cleanup();
    {
        IOTypedArray buffer(kUint32, 512, false);
        EXPECT_EQ(buffer.capacity(), 0u);
        buffer.appendUint32(1);
        EXPECT_TRUE(buffer.isOutOfRange());
        EXPECT_EQ(buffer.scriptArray(), nullptr);
    }
    ASSERT_TRUE(engine->setUp());
}

TEST_F(PoolTest, AScriptCannotTakeTheBytesAwayFromNativeWrites)
{
    IOTypedArray buffer(kUint32, 512, false);
    global()->writeProperty("list", se::Value(buffer.scriptArray(), false));
    // Transferring or detaching the buffer must not free what native code
    // writes into.
    std::string lengths = evalText("var moved = []; try { moved.push(list.buffer.transfer().byteLength); } catch (e) {}"
                                   "try { structuredClone(list.buffer, {transfer: [list.buffer]}); } catch (e) {}"
                                   "moved.join() + '/' + list.length");
    SCOPED_TRACE(lengths);
    for (int i = 0; i < 128; ++i)
        buffer.appendUint32(static_cast<uint32_t>(i));
    EXPECT_EQ(buffer.writePosition(), 512u);
}

} // namespace
