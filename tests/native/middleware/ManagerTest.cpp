// The middleware manager's per-frame pass with fake renderers that follow
// the writing protocol (RenderDataWriter): index offsets, material merging
// and splitting, the overflow rules, registering during the pass, and the
// two uploads read back from Mesa's GL buffers.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "editor-support/IOBuffer.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/RenderDataWriter.h"
#include "platform/GLStateCache.h"

using namespace engine::middleware;

namespace {

constexpr const char* kOverflowLine = "Fake material data is too large,buffer has no space to put in it!!!!!!!!!!";

struct Piece {
    int32_t texture;
    BlendFunc blend;
    size_t vertices;
    std::vector<uint16_t> indices;
};

class FakeRenderer : public IMiddleware {
public:
    explicit FakeRenderer(MiddlewareManager* m) : manager(m) {}

    void update(float dt) override
    {
        ++calls;
        lastDt = dt;
        if (during)
            during();
        RenderDataWriter writer;
        if (!writer.begin(manager, &material))
            return;
        write(writer);
        writer.end(kOverflowLine);
    }

    void write(RenderDataWriter& writer)
    {
        for (const Piece& piece : pieces) {
            std::vector<MiddlewareVertex> vertices(piece.vertices);
            for (MiddlewareVertex& v : vertices) {
                v = {static_cast<float>(serial), 1, 0.5f, 0.25f, 1, 2, 3, 4};
                ++serial;
            }
            writer.addPiece(piece.texture, piece.blend, vertices.data(), vertices.size(), piece.indices.data(),
                            piece.indices.size());
        }
    }

    void prefetchUpdate(int step) override
    {
        if (onHint)
            onHint(step);
    }
    size_t frameBytes() const override { return readBytes; }
    uint32_t word(size_t i) const
    {
        uint32_t w;
        memcpy(&w, material.bytes() + 4 * i, 4);
        return w;
    }

    MiddlewareManager* manager;
    IOBuffer material{kMaterialBufferBytes};
    std::vector<Piece> pieces;
    std::function<void()> during;
    std::function<void(int)> onHint;
    size_t readBytes = 0;
    int calls = 0;
    float lastDt = 0;
    int serial = 0;
};

const BlendFunc kNormal = spineBlendFunc(0, false);
const BlendFunc kAdditive = spineBlendFunc(1, false);

uint16_t indexAt(MiddlewareManager& m, size_t i)
{
    uint16_t v;
    memcpy(&v, m.indexBuffer().bytes() + 2 * i, 2);
    return v;
}

// count renderers of the manager, in the order of its pass (not registered).
std::vector<std::unique_ptr<FakeRenderer>> renderersInPointerOrder(MiddlewareManager* manager, int count)
{
    std::vector<std::unique_ptr<FakeRenderer>> renderers;
    for (int i = 0; i < count; ++i)
        renderers.push_back(std::make_unique<FakeRenderer>(manager));
    std::sort(renderers.begin(), renderers.end(),
              [](const auto& a, const auto& b) { return std::less<FakeRenderer*>()(a.get(), b.get()); });
    return renderers;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { view = gltest::makeView(); }
    void TearDown() override { MiddlewareManager::destroyInstance(); }

    // Two renderers in ascending pointer order (the order of the pass).
    void makePair(MiddlewareManager* manager)
    {
        auto a = std::make_unique<FakeRenderer>(manager);
        auto b = std::make_unique<FakeRenderer>(manager);
        if (b.get() < a.get())
            std::swap(a, b);
        first = std::move(a);
        second = std::move(b);
        manager->addTimer(first.get());
        manager->addTimer(second.get());
    }

    std::unique_ptr<EngineGLView> view;
    std::unique_ptr<FakeRenderer> first;
    std::unique_ptr<FakeRenderer> second;
};

TEST_F(ManagerTest, TwoRenderersWriteOffsetsAndMaterialEntries)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    first->pieces = {
        {5, kNormal, 4, {0, 1, 2, 2, 3, 0}},
        {5, kNormal, 3, {0, 1, 2}},   // same material: merged into the first entry
        {5, kAdditive, 3, {2, 1, 0}}, // only the blend pair changes: a new entry
    };
    second->pieces = {{9, kNormal, 2, {1, 0, 1}}};
    manager->update(0.25f);

    EXPECT_EQ(first->lastDt, 0.25f);
    EXPECT_EQ(first->word(0), 2u);
    EXPECT_EQ(first->word(1), 0u) << "the first renderer starts at index 0";
    const uint32_t entries[] = {5, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 9, 5, GL_SRC_ALPHA, GL_ONE, 3};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(first->word(2 + i), entries[i]) << i;
    EXPECT_EQ(second->word(0), 1u);
    EXPECT_EQ(second->word(1), 12u) << "after the first renderer's 12 indices";
    EXPECT_EQ(second->word(2), 9u);
    EXPECT_EQ(second->word(5), 3u);

    const uint16_t indices[] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 9, 8, 7, 11, 10, 11};
    ASSERT_EQ(manager->indexBuffer().writePosition(), sizeof indices);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(indexAt(*manager, i), indices[i]) << i;
    EXPECT_EQ(manager->vertexBuffer().writePosition(), 12 * sizeof(MiddlewareVertex));

    // Each GL buffer is as large as its shared buffer and begins with what
    // was written.
    auto readBack = [](GLenum target, GLuint name, const IOBuffer& shared) {
        engine::glstate::bindBuffer(target, name);
        GLint size = 0;
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(static_cast<size_t>(size), shared.capacity());
        std::vector<uint8_t> bytes(std::min(static_cast<size_t>(size), shared.writePosition()));
        if (void* mapped = glMapBufferRange(target, 0, static_cast<GLsizeiptr>(bytes.size()), GL_MAP_READ_BIT)) {
            memcpy(bytes.data(), mapped, bytes.size());
            glUnmapBuffer(target);
        }
        engine::glstate::bindBuffer(target, 0);
        return bytes;
    };
    auto vertices = readBack(GL_ARRAY_BUFFER, manager->getGLVBID(), manager->vertexBuffer());
    ASSERT_EQ(vertices.size(), 12 * sizeof(MiddlewareVertex));
    EXPECT_EQ(memcmp(vertices.data(), manager->vertexBuffer().bytes(), vertices.size()), 0);
    auto uploaded = readBack(GL_ELEMENT_ARRAY_BUFFER, manager->getGLIBID(), manager->indexBuffer());
    ASSERT_EQ(uploaded.size(), sizeof indices);
    EXPECT_EQ(memcmp(uploaded.data(), indices, sizeof indices), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A frame written outside any pass into the caller's own buffers (a
// renderer running its pass's code ahead) holds what the pass writes at the
// start of the shared buffers; it logs nothing, even when its list
// overflows, and leaves the manager as it was.
TEST_F(ManagerTest, AScratchFrameIsWrittenAsThePassWritesIt)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    FakeRenderer inPass(manager), ahead(manager);
    inPass.pieces = ahead.pieces = {
        {5, kNormal, 4, {0, 1, 2, 2, 3, 0}}, {5, kNormal, 3, {0, 1, 2}}, {7, kAdditive, 3, {2, 1, 0}}};
    manager->addTimer(&inPass);
    manager->update(0);
    manager->removeTimer(&inPass);
    const size_t vertexBytes = manager->vertexBuffer().writePosition();
    const size_t indexBytes = manager->indexBuffer().writePosition();

    IOBuffer vertices(16), indices(16); // grown as the shared buffers are
    for (int round = 0; round < 2; ++round) {
        RenderDataWriter writer;
        writer.beginScratch(&vertices, &indices, &ahead.material);
        ahead.serial = 0;
        ahead.write(writer);
        ::testing::internal::CaptureStdout();
        writer.end(kOverflowLine);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        if (round == 0) {
            ASSERT_EQ(ahead.material.writePosition(), inPass.material.writePosition());
            EXPECT_EQ(memcmp(ahead.material.bytes(), inPass.material.bytes(), inPass.material.writePosition()), 0);
            ASSERT_EQ(vertices.writePosition(), vertexBytes);
            EXPECT_EQ(memcmp(vertices.bytes(), manager->vertexBuffer().bytes(), vertexBytes), 0);
            ASSERT_EQ(indices.writePosition(), indexBytes);
            EXPECT_EQ(memcmp(indices.bytes(), manager->indexBuffer().bytes(), indexBytes), 0);
            // Too many entries for the list: the frame is blank, silently.
            for (int i = 0; i < 32; ++i)
                ahead.pieces.push_back({i, kNormal, 3, {0, 1, 2}});
            vertices.reset();
            indices.reset();
        } else {
            EXPECT_EQ(ahead.word(0), 0u);
        }
    }
    EXPECT_EQ(manager->vertexBuffer().writePosition(), vertexBytes);
    EXPECT_EQ(manager->indexBuffer().writePosition(), indexBytes);
    EXPECT_EQ(manager->segmentBase(), 0u);
}

TEST_F(ManagerTest, MaterialOverflowBlanksOnlyItsOwnFrame)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    for (int i = 0; i < 32; ++i)
        first->pieces.push_back({i, kNormal, 3, {0, 1, 2}});
    second->pieces = {{1, kNormal, 3, {0, 1, 2}}};
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStdout();
        manager->update(0);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(first->word(0), 0u) << frame;
        EXPECT_EQ(second->word(0), 1u) << "another renderer still draws";
        EXPECT_EQ(out, std::string(kOverflowLine) +
                           "\nYou can adjust MAX_MATERIAL_BUFFER_SIZE in Macro\nBut It's better to optimize resource "
                           "to avoid large material.Because it can advance performance\n");
    }
    // 31 entries fit; a renderer that overflowed once draws again.
    first->pieces.resize(31);
    ::testing::internal::CaptureStdout();
    manager->update(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(first->word(0), 31u);
}

// 16-bit indices reach 65,535 vertices past the first vertex of their
// segment: a renderer that would reach further starts a new segment at its
// own first vertex (the word after its last entry says which), rewriting what
// it already wrote; only a renderer that alone is too large draws nothing,
// counted in one log line per frame.
TEST_F(ManagerTest, IndicesPastTheSixteenBitRangeStartANewSegment)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    struct Case {
        const char* what;
        std::vector<Piece> first, second;
        uint32_t secondBase;
        std::vector<uint16_t> secondIndices;
    } cases[] = {
        {"the second renderer's first piece",
         {{1, kNormal, 65530, {0, 1, 2}}},
         {{1, kNormal, 10, {0, 5, 9}}},
         65530,
         {0, 5, 9}},
        {"a later piece: the earlier one is rewritten",
         {{1, kNormal, 10, {0, 1, 2}}},
         {{1, kNormal, 65520, {0, 1, 2}}, {2, kNormal, 10, {0, 5, 9}}},
         10,
         {0, 1, 2, 65520, 65525, 65529}},
        {"within reach: no new segment",
         {{1, kNormal, 65526, {0, 1, 2}}},
         {{1, kNormal, 10, {0, 5, 9}}},
         0,
         {65526, 65531, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first->pieces = c.first;
        second->pieces = c.second;
        ::testing::internal::CaptureStdout();
        manager->update(0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        const uint32_t entries = second->word(0);
        ASSERT_EQ(entries, second->pieces.size());
        EXPECT_EQ(first->word(2 + 4 * first->word(0)), 0u) << "the first renderer's segment starts at vertex 0";
        EXPECT_EQ(second->word(2 + 4 * entries), c.secondBase);
        for (size_t i = 0; i < c.secondIndices.size(); ++i)
            EXPECT_EQ(indexAt(*manager, second->word(1) + i), c.secondIndices[i]) << i;
    }

    // One renderer with more vertices than 16 bits reach draws nothing;
    // the others still draw.
    first->pieces = {{1, kNormal, 10, {0, 1, 2}}};
    second->pieces = {{1, kNormal, 65530, {0, 1, 2}}, {1, kNormal, 10, {0, 5, 9}}};
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStdout();
        manager->update(0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "1 skeleton(s) not drawn this frame: one skeleton cannot draw more than 65536 vertices\n");
        EXPECT_EQ(first->word(0), 1u);
        EXPECT_EQ(second->word(0), 0u);
    }
    EXPECT_GT(manager->vertexBuffer().capacity(), kSharedBufferBytes) << "grown to fit, in 1024-byte steps";
    EXPECT_EQ(manager->vertexBuffer().capacity() % 1024, 0u);
}

// A crowd: 1,200 skeletons of 72 vertices (two pieces each) in one frame,
// 86,400 vertices. Every one draws, and each of its indices, counted from
// its segment's first vertex, lands on one of its own vertices.
TEST_F(ManagerTest, ACrowdPastSixteenBitsAllDraws)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    std::vector<std::unique_ptr<FakeRenderer>> crowd;
    for (int i = 0; i < 1200; ++i) {
        crowd.push_back(std::make_unique<FakeRenderer>(manager));
        crowd.back()->pieces = {{1, kNormal, 40, {0, 1, 39, 39, 20, 0}}, {2, kAdditive, 32, {0, 31, 16}}};
        manager->addTimer(crowd.back().get());
    }
    std::sort(crowd.begin(), crowd.end()); // the pass's order
    ::testing::internal::CaptureStdout();
    manager->update(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    size_t firstVertex = 0, segments = 0;
    uint32_t lastBase = 0;
    for (size_t r = 0; r < crowd.size(); ++r, firstVertex += 72) {
        const FakeRenderer& renderer = *crowd[r];
        ASSERT_EQ(renderer.word(0), 2u) << "skeleton " << r;
        const uint32_t base = renderer.word(10);
        segments += base != lastBase;
        lastBase = base;
        const uint32_t count = renderer.word(5) + renderer.word(9);
        ASSERT_EQ(count, 9u);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t vertex = base + indexAt(*manager, renderer.word(1) + i);
            ASSERT_GE(vertex, firstVertex) << "skeleton " << r << " index " << i;
            ASSERT_LT(vertex, firstVertex + 72) << "skeleton " << r << " index " << i;
        }
    }
    EXPECT_EQ(segments, 1u) << "86,400 vertices need two segments";
    EXPECT_EQ(crowd[910]->word(10), 910u * 72) << "the first skeleton past vertex 65,535 starts the second";
}

TEST_F(ManagerTest, ASharedBufferOverflowBlanksLaterRenderersAndGrowsAfterThePass)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    size_t capacity = manager->indexBuffer().capacity();
    first->pieces = {{1, kNormal, 3, {0, 1, 2}}};
    first->during = [&] {
        // A write that could not get room (as when growth fails).
        std::vector<uint8_t> big(capacity + 1);
        manager->indexBuffer().appendBytes(big.data(), big.size());
    };
    second->pieces = {{1, kNormal, 3, {0, 1, 2}}};
    manager->update(0);
    EXPECT_EQ(first->word(0), 0u);
    EXPECT_EQ(second->word(0), 0u) << "the shared flag stays set for the rest of the pass";
    EXPECT_EQ(manager->indexBuffer().capacity(), capacity + kSharedBufferGrowth);
    EXPECT_FALSE(manager->indexBuffer().isOutOfRange());
    first->during = nullptr;
    manager->update(0);
    EXPECT_EQ(second->word(0), 1u);
}

TEST_F(ManagerTest, RegisteringAndUnregisteringDuringThePass)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    // Removed by the first: skipped for the rest of the pass, gone after it.
    first->during = [&] { manager->removeTimer(second.get()); };
    manager->update(0);
    EXPECT_EQ(second->calls, 0);
    EXPECT_FALSE(manager->isRegistered(second.get()));

    // Removed and added again in the same pass: unregistered after it.
    manager->addTimer(second.get());
    first->during = [&] {
        manager->removeTimer(second.get());
        manager->addTimer(second.get());
    };
    manager->update(0);
    EXPECT_FALSE(manager->isRegistered(second.get()));

    // Added twice: called once. Null and unknown renderers change nothing.
    first->during = nullptr;
    first->calls = 0;
    manager->addTimer(first.get());
    manager->addTimer(nullptr);
    manager->removeTimer(second.get());
    manager->update(0);
    EXPECT_EQ(first->calls, 1);

    // A renderer destroyed while registered is never called again.
    MiddlewareManager own;
    auto doomed = std::make_unique<FakeRenderer>(&own);
    own.addTimer(doomed.get());
    own.addTimer(first.get());
    doomed.reset();
    first->calls = 0;
    own.update(0);
    EXPECT_EQ(first->calls, 1);
    own.removeTimer(first.get());
}

// Once a pass's renderers read more than the cache keeps between passes, and
// in the first pass after a good part of them (a quarter or more) were
// registered between passes, the pass tells each renderer ahead of its turn
// (step 2, then step 1) so it can ask for its memory early; a renderer
// removed during the pass (it may be gone) hears nothing more, and the hints
// change no order or call.
TEST_F(ManagerTest, RenderersHearOfTheirTurnAheadButNotOnceRemoved)
{
    MiddlewareManager own;
    std::vector<std::unique_ptr<FakeRenderer>> renderers = renderersInPointerOrder(&own, 7);
    std::vector<std::string> log;
    for (int i = 0; i < 7; ++i) {
        FakeRenderer* r = renderers[size_t(i)].get();
        r->during = [&log, i] { log.push_back("update " + std::to_string(i)); };
        r->onHint = [&log, i](int step) { log.push_back("hint " + std::to_string(i) + " step " + std::to_string(step)); };
        r->readBytes = 64 << 10;
    }
    for (int i = 0; i < 6; ++i)
        own.addTimer(renderers[size_t(i)].get());
    const auto hints = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("hint", 0) == 0; });
    };
    // Just registered: the first pass hints, the small ones after it do not.
    own.update(0);
    EXPECT_GT(hints(), 0);
    log.clear();
    own.update(0);
    EXPECT_EQ(log.size(), 6u);
    // One more beside six is not a good part of the pass: no hints.
    own.addTimer(renderers[6].get());
    log.clear();
    own.update(0);
    EXPECT_EQ(log.size(), 7u);
    own.removeTimer(renderers[6].get());
    for (auto& r : renderers)
        r->readBytes = 1 << 20;
    own.update(0); // the first large pass tells the next one
    log.clear();
    own.update(0);
    for (int i = 0; i < 6; ++i) {
        auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
        const std::string update = "update " + std::to_string(i);
        ASSERT_LT(at(update), static_cast<long>(log.size()));
        // The first ones come too soon to hear; the rest hear both steps, in
        // order, before their update.
        const auto step2 = at("hint " + std::to_string(i) + " step 2");
        const auto step1 = at("hint " + std::to_string(i) + " step 1");
        if (i >= 3) {
            EXPECT_LT(step2, step1) << i;
            EXPECT_LT(step1, at(update)) << i;
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), update), 1) << i;
    }

    // Renderer 0 removes 3 and 4: neither hears a hint after that.
    renderers[0]->during = [&] {
        log.push_back("update 0");
        own.removeTimer(renderers[3].get());
        own.removeTimer(renderers[4].get());
    };
    log.clear();
    own.update(0);
    const auto removal = std::find(log.begin(), log.end(), "update 0") - log.begin();
    for (size_t k = static_cast<size_t>(removal); k < log.size(); ++k) {
        EXPECT_EQ(log[k].find("hint 3"), std::string::npos) << log[k];
        EXPECT_EQ(log[k].find("hint 4"), std::string::npos) << log[k];
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "update 5"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "update 3"), 0);
    for (auto& r : renderers)
        own.removeTimer(r.get());
}

// Added during the pass: a renderer above the one being called is called in
// the same pass, one below waits for the next; the walk neither repeats nor
// skips the others. Then every pass calls each once, in pointer order.
TEST_F(ManagerTest, RenderersAddedDuringThePassKeepTheWalkInPointerOrder)
{
    MiddlewareManager own;
    std::vector<std::unique_ptr<FakeRenderer>> renderers = renderersInPointerOrder(&own, 5);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        FakeRenderer* r = renderers[size_t(i)].get();
        r->during = [&order, i] { order.push_back(i); };
    }
    own.addTimer(renderers[1].get());
    own.addTimer(renderers[3].get());
    renderers[1]->during = [&] {
        order.push_back(1);
        own.addTimer(renderers[0].get()); // below: next pass
        own.addTimer(renderers[4].get()); // above: this pass
    };
    renderers[3]->during = [&] {
        order.push_back(3);
        own.addTimer(renderers[2].get()); // below: next pass
        own.addTimer(renderers[0].get()); // already added
    };
    own.update(0);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));

    renderers[1]->during = [&] { order.push_back(1); };
    renderers[3]->during = [&] { order.push_back(3); };
    order.clear();
    own.update(0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto& r : renderers)
        own.removeTimer(r.get());
}

TEST_F(ManagerTest, PassesDoNotNestAndAManagerDestroyedInItsPassLastsUntilTheEnd)
{
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    makePair(manager);
    GLuint oldVertexName = manager->getGLVBID();
    first->during = [&] {
        manager->update(0); // ignored
        MiddlewareManager::destroyInstance();
    };
    second->pieces = {{1, kNormal, 3, {0, 1, 2}}};
    manager->update(0);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->word(0), 1u) << "the pass finished on the old manager";
    EXPECT_FALSE(glIsBuffer(oldVertexName)) << "and then it went, with its GL buffers";

    MiddlewareManager* fresh = MiddlewareManager::getInstance();
    EXPECT_FALSE(fresh->isRegistered(first.get()));
    EXPECT_NE(fresh->getGLVBID(), 0u);
    first.reset();
    second.reset();
}

TEST_F(ManagerTest, UploadsTouchOnlyWhatTheyMustAndRestoreTheElementBinding)
{
    gltest::CountingGL gl;
    {
        MiddlewareManager manager;
        EXPECT_EQ(gl.count("genBuffers"), 2);
        gl.clear();
        manager.update(0);
        EXPECT_EQ(gl.count("bindBuffer") + gl.count("bufferData") + gl.count("getIntegerv"), 0)
            << "an empty frame calls no GL function";

        FakeRenderer renderer(&manager);
        renderer.pieces = {{1, kNormal, 3, {0, 1, 2}}};
        manager.addTimer(&renderer);
        gl.setInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING, 77);
        engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 77);
        gl.clear();
        manager.update(0);
        // The first upload gives each GL buffer storage of its shared
        // buffer's capacity; every upload replaces the written part.
        const long long start = static_cast<long long>(kSharedBufferBytes);
        ASSERT_EQ(gl.count("bufferData"), 2);
        EXPECT_EQ(gl.calls("bufferData")[0], (std::vector<long long>{GL_ARRAY_BUFFER, start, GL_DYNAMIC_DRAW}));
        EXPECT_EQ(gl.calls("bufferData")[1], (std::vector<long long>{GL_ELEMENT_ARRAY_BUFFER, start, GL_DYNAMIC_DRAW}));
        ASSERT_EQ(gl.count("bufferSubData"), 2);
        EXPECT_EQ(gl.calls("bufferSubData")[0], (std::vector<long long>{GL_ARRAY_BUFFER, 0, 60}));
        EXPECT_EQ(gl.calls("bufferSubData")[1], (std::vector<long long>{GL_ELEMENT_ARRAY_BUFFER, 0, 6}));
        EXPECT_EQ(engine::glstate::boundElementBuffer(), 77);
        EXPECT_EQ(engine::glstate::boundArrayBuffer(), 0);

        // Later frames keep the storage until the shared buffer grows.
        renderer.pieces = {{1, kNormal, 4, {0, 1, 2, 1, 2, 3}}};
        gl.clear();
        manager.update(0);
        EXPECT_EQ(gl.count("bufferData"), 0);
        EXPECT_EQ(gl.calls("bufferSubData"), (std::vector<std::vector<long long>>{
                                                  {GL_ARRAY_BUFFER, 0, 80}, {GL_ELEMENT_ARRAY_BUFFER, 0, 12}}));
        // Storage a script gave the buffer in between is replaced.
        engine::gl::functions().bufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        gl.clear();
        manager.update(0);
        EXPECT_EQ(gl.calls("bufferData"),
                  (std::vector<std::vector<long long>>{{GL_ARRAY_BUFFER, start, GL_DYNAMIC_DRAW}}));
        renderer.pieces = {{1, kNormal, 60000, std::vector<uint16_t>(3, 0)}};
        gl.clear();
        manager.update(0);
        const long long grown = static_cast<long long>(manager.vertexBuffer().capacity());
        ASSERT_GT(grown, start);
        EXPECT_EQ(gl.calls("bufferData"),
                  (std::vector<std::vector<long long>>{{GL_ARRAY_BUFFER, grown, GL_DYNAMIC_DRAW}}));
        EXPECT_EQ(gl.calls("bufferSubData")[0], (std::vector<long long>{GL_ARRAY_BUFFER, 0, 1200000}));
        manager.removeTimer(&renderer);
        engine::glstate::reset();
    }

    // Without GL names every frame says so and uploads nothing.
    // (The room made ahead of a pass has its own test below.)
    engine::gl::functions().genBuffers = [](GLsizei, GLuint*) {};
    MiddlewareManager nameless;
    gl.clear();
    ::testing::internal::CaptureStdout();
    nameless.update(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Vertex buffer is destroyed\nIndex buffer is destroyed\n");
    EXPECT_EQ(gl.count("bufferData"), 0);
}

// Room asked for between passes (an armature built at scene load): the
// buffers grow and the GL buffers get their storage then, and each ask's
// room is uploaded once, so the pass that writes it grows nothing and gives
// no storage. Asks add up until the next pass and count from what the last
// pass wrote; during a pass, and past what memory can hold, they do nothing.
TEST_F(ManagerTest, RoomAskedBetweenPassesIsReadyForTheNextPass)
{
    gltest::CountingGL gl;
    MiddlewareManager manager;
    gl.clear();
    // The script's array buffer stays bound across the ask.
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 77);
    manager.reserveRoom(60, 6);
    EXPECT_EQ(engine::glstate::boundArrayBuffer(), 77);
    engine::glstate::reset();
    const long long start = static_cast<long long>(kSharedBufferBytes);
    EXPECT_EQ(gl.calls("bufferData"), (std::vector<std::vector<long long>>{
                                          {GL_ARRAY_BUFFER, start, GL_DYNAMIC_DRAW},
                                          {GL_ELEMENT_ARRAY_BUFFER, start, GL_DYNAMIC_DRAW}}));
    EXPECT_EQ(gl.calls("bufferSubData"),
              (std::vector<std::vector<long long>>{{GL_ARRAY_BUFFER, 0, 60}, {GL_ELEMENT_ARRAY_BUFFER, 0, 6}}));
    EXPECT_EQ(manager.vertexBuffer().capacity(), kSharedBufferBytes);

    // Two asks of 600,000 bytes need more than the start together.
    gl.clear();
    manager.reserveRoom(600000, 0);
    manager.reserveRoom(600000, 0);
    const size_t room = manager.vertexBuffer().capacity();
    EXPECT_GE(room, 1200060u);
    EXPECT_EQ(gl.calls("bufferData").back(),
              (std::vector<long long>{GL_ARRAY_BUFFER, static_cast<long long>(room), GL_DYNAMIC_DRAW}));
    EXPECT_EQ(gl.calls("bufferSubData"),
              (std::vector<std::vector<long long>>{{GL_ARRAY_BUFFER, 60, 600000}, {GL_ARRAY_BUFFER, 600060, 600000}}));

    // The uploads rehearsed: the first bytes of the room asked, sent again
    // as they were, with the script's bindings kept and no storage given.
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 77);
    gl.setInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING, 78);
    engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 78);
    gl.clear();
    manager.rehearseUploads();
    EXPECT_EQ(gl.count("bufferData"), 0);
    EXPECT_EQ(gl.calls("bufferSubData"),
              (std::vector<std::vector<long long>>{{GL_ARRAY_BUFFER, 0, 512}, {GL_ELEMENT_ARRAY_BUFFER, 0, 6}}));
    EXPECT_EQ(engine::glstate::boundArrayBuffer(), 77);
    EXPECT_EQ(engine::glstate::boundElementBuffer(), 78);
    engine::glstate::reset();

    FakeRenderer renderer(&manager);
    renderer.pieces = {{1, kNormal, 60000, std::vector<uint16_t>(3, 0)}};
    // An ask during the pass is left to the pass.
    renderer.during = [&] {
        manager.reserveRoom(size_t(1) << 30, size_t(1) << 30);
        manager.rehearseUploads();
    };
    manager.addTimer(&renderer);
    gl.clear();
    manager.update(0);
    EXPECT_EQ(renderer.word(0), 1u) << "the renderer drew";
    EXPECT_EQ(manager.vertexBuffer().capacity(), room);
    EXPECT_EQ(manager.indexBuffer().capacity(), kSharedBufferBytes);
    EXPECT_EQ(gl.count("bufferData"), 0);
    EXPECT_EQ(gl.calls("bufferSubData")[0], (std::vector<long long>{GL_ARRAY_BUFFER, 0, 1200000}));

    // After the pass, with nothing asked, there is nothing to rehearse;
    // asks count from what the pass wrote; asks past what memory can hold
    // change nothing.
    renderer.during = nullptr;
    gl.clear();
    manager.rehearseUploads();
    EXPECT_EQ(gl.count("bufferSubData") + gl.count("bindBuffer"), 0);
    manager.reserveRoom(room - 1200000 + 1, 0);
    const size_t grown = manager.vertexBuffer().capacity();
    EXPECT_GT(grown, room);
    EXPECT_EQ(gl.calls("bufferSubData"), (std::vector<std::vector<long long>>{
                                             {GL_ARRAY_BUFFER, 1200000, static_cast<long long>(room - 1200000 + 1)}}));
    gl.clear();
    manager.reserveRoom(SIZE_MAX / 2, SIZE_MAX / 2);
    manager.reserveRoom(SIZE_MAX / 2, SIZE_MAX / 2);
    manager.reserveRoom(SIZE_MAX, SIZE_MAX);
    EXPECT_EQ(gl.count("bufferSubData"), 0);
    EXPECT_EQ(manager.vertexBuffer().capacity(), grown);
    EXPECT_EQ(manager.indexBuffer().capacity(), kSharedBufferBytes);
    manager.removeTimer(&renderer);
}

} // namespace
