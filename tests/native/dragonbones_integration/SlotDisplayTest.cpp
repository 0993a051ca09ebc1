// The slot and the armature display on the bricks skeleton: frame geometry
// (region texture coordinates, rotated meshes, the y flip, pivots), colours,
// world matrices through nested armatures, the material list (batching,
// blend pairs, index offsets, overflow), event routing, debug bones, and
// scripts letting go of displays at awkward moments.
#include <cmath>
#include <limits>

#include "IntegrationSupport.h"

namespace dbint {
namespace {

using SlotTest = IntegrationTest;

void expectVertex(const MiddlewareVertex& v, float x, float y, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
}

TEST_F(SlotTest, FramesMatricesAndColours)
{
    EngineFactory* factory = loadBricks();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
    ASSERT_NE(display, nullptr);
    pass();

    // An image: the region's quad and its texture coordinates; the quad's
    // origin is its lower left corner. Pivot (0, 0) hangs the image below
    // the slot's origin.
    EngineSlot* a = slotOf(display, "a");
    ASSERT_EQ(a->vertexCount, 4u);
    ASSERT_EQ(a->indexCount, 6u);
    EXPECT_EQ(std::vector<uint16_t>(a->indices.begin(), a->indices.begin() + 6),
              (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
    expectVertex(a->vertices[0], 0, 0, "a local 0");
    EXPECT_FLOAT_EQ(a->vertices[0].u, 10.0f / 256);
    EXPECT_FLOAT_EQ(a->vertices[0].v, 60.0f / 128);
    expectVertex(a->vertices[3], 30, 40, "a local 3");
    EXPECT_FLOAT_EQ(a->vertices[3].u, 40.0f / 256);
    EXPECT_FLOAT_EQ(a->vertices[3].v, 20.0f / 128);
    expectVertex(a->worldVertices[0], 0, -40, "a world 0");
    expectVertex(a->worldVertices[3], 30, 0, "a world 3");
    // The default pivot centres it.
    EngineSlot* b = slotOf(display, "b");
    expectVertex(b->worldVertices[0], -15, -20, "b world 0");
    expectVertex(b->worldVertices[3], 15, 20, "b world 3");

    // A mesh on a rotated region: the stored (u, v) = (0.25, 0.75) samples
    // (0.25, 0.25) of the region; y = 10 becomes -10.
    EngineSlot* m = slotOf(display, "m");
    ASSERT_EQ(m->vertexCount, 3u);
    EXPECT_EQ(std::vector<uint16_t>(m->indices.begin(), m->indices.begin() + 3), (std::vector<uint16_t>{0, 1, 2}));
    expectVertex(m->vertices[2], 0, -10, "mesh vertex 2");
    EXPECT_FLOAT_EQ(m->vertices[2].u, (100 + 0.25f * 40) / 256);
    EXPECT_FLOAT_EQ(m->vertices[2].v, (0 + 0.25f * 20) / 128);
    EXPECT_EQ(m->vertices[2].a, 255);

    // Colour multipliers (alpha 1, red 0.5, green 0, blue 1).
    EXPECT_EQ(b->color.r, 127);
    EXPECT_EQ(b->color.g, 0);
    EXPECT_EQ(b->color.b, 255);
    EXPECT_EQ(b->color.a, 255);
    EXPECT_EQ(b->worldVertices[0].r, 127);
    EXPECT_EQ(b->worldVertices[0].g, 0);
    // Multipliers a script may set: not numbers give 0, others their low
    // 8 bits (as every colour byte of the render data).
    ColorTransform odd;
    odd.redMultiplier = std::numeric_limits<float>::quiet_NaN();
    odd.greenMultiplier = 2.0f;
    odd.blueMultiplier = 1e30f;
    b->_setColor(odd);
    b->update(-1);
    EXPECT_EQ((std::vector<int>{b->color.r, b->color.g, b->color.b, b->color.a}),
              (std::vector<int>{0, 510 % 256, 0, 255}));

    // Two armatures deep: "nest" (bone at (50, -20)) shows "inner", whose
    // slot "deep" (bone at (10, 0) turned 90 degrees) shows "innermost",
    // whose 8 x 8 image hangs from its origin.
    Armature* inner = slotOf(display, "nest")->getChildArmature();
    ASSERT_NE(inner, nullptr);
    Armature* innermost = inner->getSlot("deep")->getChildArmature();
    ASSERT_NE(innermost, nullptr);
    EngineSlot* x = EngineSlot::from(innermost->getSlot("x"));
    expectVertex(x->worldVertices[0], 52, 20, "nested world 0");
    expectVertex(x->worldVertices[3], 60, 12, "nested world 3");
    auto* innermostDisplay = static_cast<EngineArmatureDisplay*>(innermost->getDisplay());
    engine::Float2 root = innermostDisplay->convertToRootSpace(engine::Float2(0, 0));
    EXPECT_NEAR(root.x, 60, 1e-4);
    EXPECT_NEAR(root.y, 20, 1e-4);
    EXPECT_EQ(innermostDisplay->getRootDisplay(), display);
    EXPECT_EQ(display->getRootDisplay(), display);
    // The multiply mode of "nest" reaches both levels.
    EXPECT_EQ(x->getBlendMode(), BlendMode::Multiply);
    EXPECT_EQ(inner->getSlot("i")->getBlendMode(), BlendMode::Multiply);
    // A child armature's own display writes nothing.
    EXPECT_EQ(words<uint32_t>(innermostDisplay->getMaterialData())[0], 0u);

    // Display colour x slot colour, with and without premultiplied alpha.
    struct ColourCase {
        engine::ByteColor4 displayColour, slotColour;
        bool premultiplied;
        engine::ByteColor4 expected;
    };
    const ColourCase colours[] = {
        {{128, 128, 128, 255}, {255, 255, 255, 255}, false, {128, 128, 128, 255}},
        {{255, 255, 255, 255}, {255, 255, 255, 128}, true, {128, 128, 128, 128}},
        {{128, 128, 128, 255}, {128, 128, 128, 255}, false, {64, 64, 64, 255}},
        {{255, 255, 255, 255}, {200, 100, 50, 128}, false, {200, 100, 50, 128}},
    };
    for (const ColourCase& c : colours) {
        display->setColor(c.displayColour);
        display->setOpacityModifyRGB(c.premultiplied);
        a->color = c.slotColour;
        pass();
        const MiddlewareVertex& v = a->worldVertices[2];
        EXPECT_EQ((std::vector<int>{v.r, v.g, v.b, v.a}),
                  (std::vector<int>{c.expected.r, c.expected.g, c.expected.b, c.expected.a}));
    }
}

// Image sizes in display units: an atlas exported at half the art's size
// ("scale": 0.5, regions of half the pixels) draws at the art's size; a
// caller's atlas scale other than 1 takes the atlas's place; skeleton data
// parsed at a scale draws its images at that scale, as its bones.
TEST_F(SlotTest, AtlasAndSkeletonScalesSizeTheImages)
{
    const std::string halfAtlas = R"({"name": "bricks", "imagePath": "bricks.png", "width": 128, "height": 64,
      "scale": 0.5, "SubTexture": [{"name": "red", "x": 5, "y": 10, "width": 15, "height": 20}]})";
    struct Case {
        const char* what;
        float atlasScale, skeletonScale;
        float width, height;
    };
    const Case cases[] = {
        {"half-size atlas", 1.0f, 1.0f, 30, 40},
        {"the caller's atlas scale", 0.25f, 1.0f, 60, 80},
        {"half-size atlas, skeleton at a quarter", 1.0f, 0.25f, 7.5f, 10},
    };
    for (const Case& c : cases) {
        EngineFactory* factory = EngineFactory::getFactory();
        TextureAtlasData* atlas =
            factory->parseTextureAtlasData(halfAtlas.data(), halfAtlas.size(), page1, "", c.atlasScale);
        ASSERT_NE(atlas, nullptr);
        ASSERT_NE(factory->parseDragonBonesData(kBricksSkeleton, strlen(kBricksSkeleton), "", c.skeletonScale), nullptr);
        EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
        ASSERT_NE(display, nullptr) << c.what;
        pass();
        // "a" hangs from its top left corner, "b" is centred on its origin.
        EngineSlot* a = slotOf(display, "a");
        expectVertex(a->vertices[3], c.width, c.height, c.what);
        EXPECT_FLOAT_EQ(a->vertices[3].u, 20.0f / 256) << c.what; // page 1 is 256 wide
        expectVertex(a->worldVertices[0], 0, -c.height, c.what);
        EngineSlot* b = slotOf(display, "b");
        expectVertex(b->worldVertices[0], -c.width / 2, -c.height / 2, c.what);
        expectVertex(b->worldVertices[3], c.width / 2, c.height / 2, c.what);
        releaseEverything();
    }
}

// An image on a rotated region (40 x 20 in the page, the image turned a
// quarter clockwise) is drawn upright, 20 wide and 40 high, exactly as a
// mesh over the same image's four corners: each corner samples the same
// page point. Its default pivot is the centre of the upright image.
TEST_F(SlotTest, ImagesOnRotatedRegionsAreDrawnUpright)
{
    const char* skeleton = R"({"name": "turned", "version": "5.5", "armature": [{"name": "turned",
      "bone": [{"name": "root"}],
      "slot": [{"name": "image", "parent": "root"}, {"name": "centred", "parent": "root"}, {"name": "mesh", "parent": "root"}],
      "skin": [{"slot": [
        {"name": "image", "display": [{"name": "rot", "pivot": {"x": 0, "y": 0}}]},
        {"name": "centred", "display": [{"name": "rot"}]},
        {"name": "mesh", "display": [{"type": "mesh", "name": "rot", "vertices": [0, 0, 20, 0, 0, 40, 20, 40],
                                      "uvs": [0, 0, 1, 0, 0, 1, 1, 1], "triangles": [0, 1, 2, 1, 3, 2]}]}]}]}]})";
    EngineFactory* factory = EngineFactory::getFactory();
    factory->parseTextureAtlasData(kBricksAtlas1, strlen(kBricksAtlas1), page1);
    ASSERT_NE(factory->parseDragonBonesData(skeleton, strlen(skeleton)), nullptr);
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("turned");
    ASSERT_NE(display, nullptr);
    pass();
    EngineSlot* image = slotOf(display, "image");
    EngineSlot* mesh = slotOf(display, "mesh");
    ASSERT_EQ(image->vertexCount, 4u);
    ASSERT_EQ(mesh->vertexCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const MiddlewareVertex& m = mesh->worldVertices[i];
        const MiddlewareVertex* same = nullptr;
        for (uint32_t k = 0; k < 4; ++k) {
            const MiddlewareVertex& v = image->worldVertices[k];
            if (std::fabs(v.x - m.x) < 1e-4f && std::fabs(v.y - m.y) < 1e-4f)
                same = &v;
        }
        ASSERT_NE(same, nullptr) << "no image corner at mesh vertex " << i;
        EXPECT_FLOAT_EQ(same->u, m.u) << "corner " << i;
        EXPECT_FLOAT_EQ(same->v, m.v) << "corner " << i;
    }
    // The image's top left corner (at the slot's origin) is the region's
    // top right corner in the page.
    expectVertex(image->worldVertices[2], 0, 0, "top left");
    EXPECT_FLOAT_EQ(image->worldVertices[2].u, 140.0f / 256);
    EXPECT_FLOAT_EQ(image->worldVertices[2].v, 0.0f);
    EngineSlot* centred = slotOf(display, "centred");
    expectVertex(centred->worldVertices[0], -10, -20, "centred lower left");
    expectVertex(centred->worldVertices[3], 10, 20, "centred upper right");
}

// A linked mesh (skin "alt" shares the default skin's mesh) builds and is
// drawn with the source's triangles and positions and its own region.
TEST_F(SlotTest, ALinkedMeshIsDrawnWithItsOwnRegion)
{
    const std::string skeleton = R"({"name": "bricks", "version": "5.5", "frameRate": 24, "armature": [{"name": "linked",
      "bone": [{"name": "root"}], "slot": [{"name": "m", "parent": "root"}],
      "skin": [{"name": "default", "slot": [{"name": "m", "display": [{"type": "mesh", "name": "red",
                 "vertices": [0, 0, 10, 0, 0, 10], "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]}]},
               {"name": "alt", "slot": [{"name": "m", "display": [{"type": "mesh", "name": "tiny", "share": "red"}]}]}]}]})";
    EngineFactory* factory = loadBricks();
    ASSERT_NE(factory->parseDragonBonesData(skeleton.data(), skeleton.size(), "linked"), nullptr);
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("linked", "linked", "alt", "bricks");
    ASSERT_NE(display, nullptr);
    pass();
    EngineSlot* m = slotOf(display, "m");
    ASSERT_EQ(m->vertexCount, 3u);
    ASSERT_EQ(m->indexCount, 3u);
    expectVertex(m->worldVertices[1], 10, 0, "linked vertex 1");
    expectVertex(m->worldVertices[2], 0, -10, "linked vertex 2");
    // "tiny" is (0, 100, 8, 8) on the 256 x 128 page.
    EXPECT_FLOAT_EQ(m->worldVertices[1].u, 8.0f / 256);
    EXPECT_FLOAT_EQ(m->worldVertices[2].v, 108.0f / 128);
    EXPECT_EQ(materials(display), (std::vector<Material>{{1, 770, 771, 3}}));
}

// Meshes past 16 signed bits: 33,000 vertices and triangles (indices up to
// 32,999), then a plain and a weighted mesh whose floats start past the
// first 65,535 of the file; all are drawn from their own floats. A mesh of
// 65,536 vertices cannot be indexed in 16 bits and refuses the file.
TEST_F(SlotTest, MeshesPastSixteenSignedBits)
{
    auto skeletonWith = [](int bigVertices) {
        std::string big = R"({"type": "mesh", "name": "red", "vertices": [)";
        std::string uvs, triangles;
        for (int i = 0; i < bigVertices; ++i) {
            big += (i ? "," : "") + std::to_string(i % 1000) + "," + std::to_string(i / 1000);
            uvs += std::string(i ? "," : "") + "0.5,0.25";
            if (i + 2 < bigVertices)
                triangles += (i ? "," : "") + std::to_string(i) + "," + std::to_string(i + 1) + "," +
                             std::to_string(bigVertices - 1);
        }
        big += R"(], "uvs": [)" + uvs + R"(], "triangles": [)" + triangles + "]}";
        return R"({"name": "large", "version": "5.5", "armature": [{"name": "large",
          "bone": [{"name": "root"}, {"name": "b", "parent": "root", "transform": {"x": 100}}],
          "slot": [{"name": "big", "parent": "root"}, {"name": "plain", "parent": "root"}, {"name": "weighted", "parent": "root"}],
          "skin": [{"slot": [
            {"name": "big", "display": [)" +
               big + R"(]},
            {"name": "plain", "display": [{"type": "mesh", "name": "tiny", "vertices": [1, 2, 3, 4, 5, 6],
                                           "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]},
            {"name": "weighted", "display": [{"type": "mesh", "name": "tiny", "vertices": [0, 0, 10, 0, 0, 10],
                                              "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                                              "weights": [1, 1, 1, 1, 1, 1, 1, 1, 1], "bonePose": [1, 1, 0, 0, 1, 100, 0]}]}]}]}]})";
    };
    EngineFactory* factory = loadBricks();
    const std::string fits = skeletonWith(33000);
    ASSERT_NE(factory->parseDragonBonesData(fits.data(), fits.size(), "large"), nullptr)
        << BaseFactory::_jsonParser.lastError();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("large", "large");
    ASSERT_NE(display, nullptr);
    pass();
    EngineSlot* big = slotOf(display, "big");
    ASSERT_EQ(big->vertexCount, 33000u);
    ASSERT_EQ(big->indexCount, 3u * 32998);
    expectVertex(big->vertices[32999], 999, -32, "big last vertex");
    EXPECT_EQ(big->indices[3 * 32997 + 2], 32999);
    EXPECT_FLOAT_EQ(big->vertices[32999].u, (10 + 0.5f * 30) / 256); // "red" is (10, 20, 30, 40)
    EngineSlot* plain = slotOf(display, "plain");
    ASSERT_EQ(plain->vertexCount, 3u);
    expectVertex(plain->vertices[2], 5, -6, "plain vertex 2");
    EXPECT_FLOAT_EQ(plain->vertices[1].u, 8.0f / 256); // "tiny" is (0, 100, 8, 8)
    // Bound to bone "b" at (100, 0) in its bind pose: drawn where it was made.
    EngineSlot* weighted = slotOf(display, "weighted");
    ASSERT_EQ(weighted->vertexCount, 3u);
    expectVertex(weighted->vertices[1], 10, 0, "weighted vertex 1");
    expectVertex(weighted->vertices[2], 0, -10, "weighted vertex 2");

    const std::string tooMany = skeletonWith(65536);
    EXPECT_EQ(factory->parseDragonBonesData(tooMany.data(), tooMany.size(), "huge"), nullptr);
    EXPECT_NE(BaseFactory::_jsonParser.lastError().find("invalid mesh"), std::string::npos)
        << BaseFactory::_jsonParser.lastError();
}

TEST_F(SlotTest, MaterialsBatchBySlotTextureAndBlendPair)
{
    struct Case {
        const char* what;
        std::vector<std::string> shown;
        bool premultiplied;
        std::vector<Material> expected;
    };
    const Case cases[] = {
        {"two normal slots on one page: one entry", {"a", "b"}, false, {{1, 770, 771, 12}}},
        {"normal then add", {"a", "c"}, false, {{1, 770, 771, 6}, {1, 770, 1, 6}}},
        {"normal then add, premultiplied", {"a", "c"}, true, {{1, 1, 771, 6}, {1, 1, 1, 6}}},
        {"nested slots on two pages, multiply from the parent slot", {"nest"}, false,
         {{2, 774, 771, 6}, {1, 774, 771, 6}}},
        {"a mesh", {"m"}, false, {{1, 770, 771, 3}}},
        {"nothing shown", {}, false, {}},
    };
    EngineFactory* factory = loadBricks();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
    for (const Case& c : cases) {
        showOnly(display, c.shown);
        display->setOpacityModifyRGB(c.premultiplied);
        pass();
        uint32_t offset = 99;
        EXPECT_EQ(materials(display, &offset), c.expected) << c.what;
        EXPECT_EQ(offset, 0u) << c.what;
    }

    // A second armature in the same pass: its indices start after the
    // first one's and count the vertices before them.
    showOnly(display, {"a", "b"});
    EngineArmatureDisplay* other = factory->buildArmatureDisplay("bricks");
    showOnly(other, {"c"});
    pass();
    uint32_t first = 0, second = 0;
    materials(display, &first);
    materials(other, &second);
    const std::vector<uint16_t> all = indices();
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(vertices().size(), 12u);
    EXPECT_EQ(first + second, 12u) << "one of them starts at 0, the other after 12 indices";
    const std::vector<uint16_t> expectedTwo = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
    const std::vector<uint16_t> expectedOne = {0, 1, 2, 1, 3, 2};
    auto part = [&](uint32_t start, size_t n) { return std::vector<uint16_t>(all.begin() + start, all.begin() + start + n); };
    std::vector<uint16_t> shiftedOne = expectedOne, shiftedTwo = expectedTwo;
    if (first == 0) {
        for (auto& i : shiftedOne)
            i += 8;
        EXPECT_EQ(part(first, 12), expectedTwo);
        EXPECT_EQ(part(second, 6), shiftedOne);
    } else {
        for (auto& i : shiftedTwo)
            i += 4;
        EXPECT_EQ(part(second, 6), expectedOne);
        EXPECT_EQ(part(first, 12), shiftedTwo);
    }
}

TEST_F(SlotTest, MaterialOverflowDrawsNothingForThatFrame)
{
    // 32 slots alternating normal and add: 32 entries, one more than fit.
    std::string slots, skins;
    for (int i = 0; i < 32; ++i) {
        const std::string name = "s" + std::to_string(i);
        slots += std::string(i ? "," : "") + R"({"name": ")" + name + R"(", "parent": "root")" +
                 (i % 2 ? R"(, "blendMode": "add"})" : "}");
        skins += std::string(i ? "," : "") + R"({"name": ")" + name + R"(", "display": [{"name": "red"}]})";
    }
    const std::string skeleton = R"({"name": "bricks", "version": "5.5", "armature": [{"name": "many", "bone": [{"name": "root"}],
        "slot": [)" + slots + R"(], "skin": [{"name": "default", "slot": [)" + skins + "]}]}]}";
    EngineFactory* factory = loadBricks();
    ASSERT_NE(factory->parseDragonBonesData(skeleton.data(), skeleton.size(), "many"), nullptr);
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("many", "many", "", "bricks");
    ASSERT_NE(display, nullptr);

    ::testing::internal::CaptureStdout();
    pass();
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(words<uint32_t>(display->getMaterialData())[0], 0u);
    EXPECT_NE(logged.find("Dragonbones material data is too large,buffer has no space to put in it!!!!!!!!!!\n"
                          "You can adjust MAX_MATERIAL_BUFFER_SIZE in Macro\n"
                          "But It's better to optimize resource to avoid large material.Because it can advance "
                          "performance\n"),
              std::string::npos)
        << logged;

    // The next frame with fewer materials draws again.
    for (Slot* slot : display->getArmature()->getSlots())
        slot->setVisible(slot->getBlendMode() == BlendMode::Normal);
    pass();
    EXPECT_EQ(materials(display), (std::vector<Material>{{1, 770, 771, 96}}));
}

TEST_F(SlotTest, EventsReachTheOneCallbackForAddedTypes)
{
    EngineFactory* factory = loadHero();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("hero");
    ASSERT_NE(display, nullptr);

    std::vector<std::string> seen, listenerCalls, sounds;
    auto record = [](std::vector<std::string>& into) {
        return [&into](EventObject* event) { into.push_back(event->type + ":" + event->name); };
    };
    // A listener given here is not kept; without a callback nothing is called.
    display->addDBEventListener(EventObject::COMPLETE, record(listenerCalls));
    display->addDBEventListener(EventObject::SOUND_EVENT, record(listenerCalls));
    display->removeDBEventListener("never added", nullptr);
    EXPECT_TRUE(display->hasDBEventListener(EventObject::COMPLETE));
    EXPECT_FALSE(display->hasDBEventListener(EventObject::LOOP_COMPLETE));
    display->getAnimation()->play("jump", 1);
    pass(0.25f);

    display->setDBEventCallback(record(seen));
    EngineArmatureDisplay* soundManager = factory->getSoundEventManager();
    soundManager->addDBEventListener(EventObject::SOUND_EVENT, nullptr);
    soundManager->setDBEventCallback(record(sounds));
    for (int i = 0; i < 3; ++i)
        pass(0.25f);
    display->getAnimation()->play("walk");
    for (int i = 0; i < 10; ++i)
        pass(0.125f);

    EXPECT_TRUE(listenerCalls.empty());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "complete:") << "the jump's completion; no start or frame events";
    EXPECT_NE(std::find(seen.begin(), seen.end(), "soundEvent:footstep"), seen.end());
    for (const std::string& s : seen)
        EXPECT_TRUE(s == "complete:" || s == "soundEvent:footstep") << s;
    EXPECT_FALSE(sounds.empty());
    for (const std::string& s : sounds)
        EXPECT_EQ(s, "soundEvent:footstep");

    // Removed: no more completions; an event fed by hand follows the same rule.
    display->removeDBEventListener(EventObject::COMPLETE, nullptr);
    seen.clear();
    EventObject* event = BaseObject::borrowObject<EventObject>();
    event->type = EventObject::COMPLETE;
    display->dispatchDBEvent(EventObject::COMPLETE, event);
    display->dispatchDBEvent(EventObject::SOUND_EVENT, event);
    EXPECT_EQ(seen, std::vector<std::string>{"complete:"});
    event->returnToPool();
    // An empty callback turns events off.
    display->setDBEventCallback(nullptr);
    display->dispatchDBEvent(EventObject::SOUND_EVENT, event);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SlotTest, DebugBonesFromTheFirstDebugFrame)
{
    EngineFactory* factory = loadBricks();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
    pass();
    EXPECT_EQ(display->getDebugData(), nullptr);
    display->setDebugBonesEnabled(true);
    pass();
    const std::vector<float> lines = words<float>(display->getDebugData());
    ASSERT_GE(lines.size(), 9u);
    // root: length 2 drawn as 5 along x; b1 at (50, -20) with no length.
    EXPECT_EQ(std::vector<float>(lines.begin(), lines.begin() + 9),
              (std::vector<float>{8, 0, 0, 5, 0, 50, 20, 55, 20}));
}

TEST_F(SlotTest, ScriptsLettingGoOfDisplays)
{
    EngineFactory* factory = loadBricks();
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
    display->holdRef(); // a script's reference
    Armature* armature = display->getArmature();
    Armature* inner = slotOf(display, "nest")->getChildArmature();
    auto* innerDisplay = static_cast<EngineArmatureDisplay*>(inner->getDisplay());

    // Disposing a child armature's display takes the armature out of its
    // parent slot, which then shows nothing.
    innerDisplay->dispose();
    pass();
    EXPECT_EQ(slotOf(display, "nest")->getChildArmature(), nullptr);
    showOnly(display, {"nest"});
    pass();
    EXPECT_TRUE(materials(display).empty());

    // dbClear from outside: the armature stops using the display, which the
    // script still holds; the armature animates on without drawing.
    display->dbClear();
    EXPECT_EQ(display->getArmature(), nullptr);
    EXPECT_EQ(armature->getProxy(), nullptr);
    display->dbClear(); // the armature's reference is given up only once
    EXPECT_EQ(display->refCount(), 2) << "the script's and the pending autorelease";
    pass(0.1f);
    armature->dispose();
    pass(0.1f);
    display->dropRef();
}

} // namespace
} // namespace dbint
