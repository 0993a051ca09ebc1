// The Spine renderer and animation on the hero fixture: the pose written into
// the shared buffers (positions against the independently computed reference
// poses, texture coordinates, colours, indices, material entries and blend
// pairs), the debug data, the one-pass lag of the animation, the listeners'
// order, and what the renderer does with a missing skeleton, missing
// textures, overflowing lists and scripts that call back into it from
// listeners.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SpineIntegrationSupport.h"
#include "editor-support/spine-support/AttachmentVertices.h"

using namespace spinetest;
using spine::SpineAnimation;
using spine::SpineRenderer;

namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba colourOf(const MiddlewareVertex& v) { return {v.r, v.g, v.b, v.a}; }

std::string describe(const Rgba& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

const float* uvsOf(spAttachment* attachment)
{
    if (attachment->type == SP_ATTACHMENT_REGION)
        return reinterpret_cast<spRegionAttachment*>(attachment)->uvs;
    return reinterpret_cast<spMeshAttachment*>(attachment)->uvs;
}

// Skeleton data with `slots` region slots on the root bone showing the
// fixture's "head" region; with `alternate` every other slot is additive.
std::string manySlots(int slots, bool alternate)
{
    std::string json = "{\"skeleton\":{\"spine\":\"3.5.51\"},\"bones\":[{\"name\":\"root\"}],\"slots\":[";
    for (int i = 0; i < slots; ++i) {
        json += std::string(i ? "," : "") + "{\"name\":\"s" + std::to_string(i) +
                "\",\"bone\":\"root\",\"attachment\":\"head\"" + (alternate && i % 2 ? ",\"blend\":\"additive\"" : "") +
                "}";
    }
    json += "],\"skins\":{\"default\":{";
    for (int i = 0; i < slots; ++i) {
        json += std::string(i ? "," : "") + "\"s" + std::to_string(i) +
                "\":{\"head\":{\"x\":" + std::to_string(i) + ",\"width\":64,\"height\":48}}";
    }
    return json + "}}}";
}

class RendererTest : public SpineIntegrationTest {
protected:
    // A file in the test's writable folder.
    std::string writeFile(const std::string& name, const std::string& text)
    {
        std::string path = writable + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(RendererTest, SetupPoseIsWrittenAsTheLayoutSays)
{
    Held<SpineAnimation> hero(loadHero());
    ASSERT_NE(hero->getSkeleton(), nullptr);
    pass(0);

    std::vector<MiddlewareVertex> v = vertices();
    // body and head are regions (4 corners each), cape a mesh of 4 vertices;
    // the bounding box and the point draw nothing.
    ASSERT_EQ(v.size(), 12u);
    const rapidjson::Value& setup = referenceSample("walk", 0.0); // the walk's first frame keys the setup pose
    expectNear(setup["body"], positions(v, 0, 4), "body corners");
    expectNear(setup["head"], positions(v, 4, 4), "head corners");
    expectNear(setup["cape"], positions(v, 8, 4), "cape vertices");

    const char* slots[] = {"body", "head", "cape"};
    for (int s = 0; s < 3; ++s) {
        const float* uvs = uvsOf(hero->findSlot(slots[s])->attachment);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v[4 * s + k].u, uvs[2 * k]) << slots[s] << " " << k;
            EXPECT_EQ(v[4 * s + k].v, uvs[2 * k + 1]) << slots[s] << " " << k;
        }
    }
    // The head slot is tinted ff8040c0; body and cape are white.
    EXPECT_EQ(describe(colourOf(v[0])), "255,255,255,255");
    EXPECT_EQ(describe(colourOf(v[5])), "255,128,64,192");
    EXPECT_EQ(describe(colourOf(v[11])), "255,255,255,255");

    EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}));
    // Two entries: body and head share hero.png and the normal blend; the
    // additive cape on hero2.png opens the second.
    EXPECT_EQ(material(hero.get(), 10), (std::vector<uint32_t>{2, 0, 1, 770, 771, 12, 2, 770, 1, 6}));

    // The bounding box drawn between body and head adds nothing and leaves
    // their entry open.
    spSkeleton* skeleton = hero->getSkeleton();
    std::swap(skeleton->drawOrder[1], skeleton->drawOrder[3]); // body, box, cape, head
    std::swap(skeleton->drawOrder[2], skeleton->drawOrder[3]); // body, box, head, cape
    pass(0);
    EXPECT_EQ(material(hero.get(), 10), (std::vector<uint32_t>{2, 0, 1, 770, 771, 12, 2, 770, 1, 6}));
}

TEST_F(RendererTest, ColoursAndBlendPairsFollowTheRendererSettings)
{
    Held<SpineAnimation> hero(loadHero());
    hero->setColor({128, 64, 255, 255});
    pass(0);
    EXPECT_EQ(describe(colourOf(vertices()[0])), "128,64,255,255");

    // Premultiplied alpha: white colours and slot alpha 0.5 give 127 in
    // every channel, and the source factor becomes ONE.
    hero->setColor({255, 255, 255, 255});
    hero->setOpacityModifyRGB(true);
    hero->findSlot("body")->color.a = 0.5f;
    pass(0);
    EXPECT_EQ(describe(colourOf(vertices()[0])), "127,127,127,127");
    EXPECT_EQ(material(hero.get(), 10), (std::vector<uint32_t>{2, 0, 1, 1, 771, 12, 2, 1, 1, 6}));

    // An additive slot between two normal slots of one page splits the list
    // into three entries.
    hero->setOpacityModifyRGB(false);
    hero->findSlot("head")->data->blendMode = SP_BLEND_MODE_ADDITIVE;
    spSlot* cape = hero->findSlot("cape");
    cape->data->blendMode = SP_BLEND_MODE_NORMAL;
    cape->attachment = hero->findSlot("body")->attachment; // a second hero.png region
    pass(0);
    EXPECT_EQ(material(hero.get(), 14),
              (std::vector<uint32_t>{3, 0, 1, 770, 771, 6, 1, 770, 1, 6, 1, 770, 771, 6}));
}

TEST_F(RendererTest, DebugDataListsSlotQuadsThenBoneLines)
{
    Held<SpineAnimation> hero(loadHero());
    pass(0);
    EXPECT_EQ(hero->getDebugData(), nullptr);

    hero->setDebugSlotsEnabled(true);
    hero->setDebugBonesEnabled(true);
    pass(0);
    std::vector<float> debug = words<float>(hero->getDebugData(), 1 + 16 + 1 + 28);
    ASSERT_EQ(debug.size(), 46u);
    // Two region slots: 16 floats, their corners as drawn (the mesh adds none).
    EXPECT_EQ(debug[0], 16.0f);
    std::vector<float> drawn = positions(vertices(), 0, 8);
    EXPECT_EQ(std::vector<float>(debug.begin() + 1, debug.begin() + 17), drawn);
    // Seven bones: origin and the end of the bone along its x axis.
    EXPECT_EQ(debug[17], 28.0f);
    const rapidjson::Value& bones = referenceSample("walk", 0.0)["bones"];
    spSkeleton* skeleton = hero->getSkeleton();
    for (int i = 0; i < skeleton->bonesCount; ++i) {
        const rapidjson::Value& m = bones[skeleton->bones[i]->data->name];
        float length = skeleton->bones[i]->data->length;
        std::vector<float> line(debug.begin() + 18 + 4 * i, debug.begin() + 22 + 4 * i);
        rapidjson::Document expected;
        expected.SetArray();
        double x = m[4].GetDouble(), y = m[5].GetDouble();
        for (double value : {x, y, x + length * m[0].GetDouble(), y + length * m[2].GetDouble()})
            expected.PushBack(value, expected.GetAllocator());
        expectNear(expected, line, std::string("bone ") + skeleton->bones[i]->data->name);
    }

    // Bones alone: the list starts with their count.
    hero->setDebugSlotsEnabled(false);
    pass(0);
    EXPECT_EQ(words<float>(hero->getDebugData(), 1)[0], 28.0f);
}

TEST_F(RendererTest, AnimationShowsInThePassAfterItWasApplied)
{
    Held<SpineAnimation> hero(loadHero());
    spTrackEntry* walk = hero->setAnimation(0, "walk", true);
    ASSERT_NE(walk, nullptr);

    // This pass draws the pose from before the animation, then advances it.
    pass(0.3f);
    const rapidjson::Value& setup = referenceSample("walk", 0.0);
    expectNear(setup["body"], positions(vertices(), 0, 4), "first pass: body");
    expectNear(setup["cape"], positions(vertices(), 8, 4), "first pass: cape");

    // The next one draws the pose at 0.3 s.
    pass(0);
    const rapidjson::Value& at = referenceSample("walk", 0.3);
    std::vector<MiddlewareVertex> v = vertices();
    expectNear(at["body"], positions(v, 0, 4), "body at 0.3 s");
    expectNear(at["head"], positions(v, 4, 4), "head at 0.3 s");
    expectNear(at["cape"], positions(v, 8, 4), "deformed cape at 0.3 s");
    const rapidjson::Value& tint = at["headColor"];
    const int expected[4] = {static_cast<int>(255 * tint[0].GetDouble()), static_cast<int>(255 * tint[1].GetDouble()),
                             static_cast<int>(255 * tint[2].GetDouble()), static_cast<int>(255 * tint[3].GetDouble())};
    const int actual[4] = {v[4].r, v[4].g, v[4].b, v[4].a};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], 1) << "head colour channel " << c;
}

// A skeleton made and set going between passes (at scene load) has what its
// first pass needs: room in the shared buffers for what it shows, the GL
// buffers' storage given and that room uploaded once, and the cache lines a
// frame reads (the track entry set up before the pass among them), so the
// pass grows nothing, gives no storage and finds the same lines.
TEST_F(RendererTest, ASkeletonSetUpBetweenPassesHasItsRoomAndLinesReady)
{
    gltest::CountingGL gl;
    {
        Held<SpineAnimation> hero(loadHero());
        const size_t skeletonLines = hero->frameBytes();
        EXPECT_GT(skeletonLines, 0u);
        ASSERT_NE(hero->setAnimation(0, "walk", true), nullptr);
        EXPECT_GT(hero->frameBytes(), skeletonLines) << "the entry and its timelines join the lines";
        const size_t lines = hero->frameBytes();
        EXPECT_EQ(gl.count("bufferData"), 2) << "both GL buffers got their storage";
        const std::vector<std::vector<long long>> reserved = gl.calls("bufferSubData");

        gl.clear();
        pass(0);
        EXPECT_EQ(gl.count("bufferData"), 0);
        const long long vertexBytes = static_cast<long long>(manager()->vertexBuffer().writePosition());
        const long long indexBytes = static_cast<long long>(manager()->indexBuffer().writePosition());
        EXPECT_EQ(vertexBytes, 12 * static_cast<long long>(sizeof(MiddlewareVertex))) << "body, head and cape";
        // The room went once as it was asked, and once more when the walk
        // was set: the first skeleton of its data rehearses the uploads.
        const std::vector<long long> vertexRoom{GL_ARRAY_BUFFER, 0, vertexBytes},
            indexRoom{GL_ELEMENT_ARRAY_BUFFER, 0, indexBytes};
        EXPECT_EQ(reserved, (std::vector<std::vector<long long>>{vertexRoom, indexRoom, vertexRoom, indexRoom}));
        EXPECT_EQ(manager()->vertexBuffer().capacity(), engine::middleware::kSharedBufferBytes);
        EXPECT_EQ(hero->frameBytes(), lines);
    }
    engine::middleware::MiddlewareManager::destroyInstance();
}

TEST_F(RendererTest, OutsideThePassNothingIsWrittenAndPausedKeepsTime)
{
    Held<SpineRenderer> renderer(loadHero<SpineRenderer>());
    pass(0);
    std::vector<uint32_t> before = material(renderer.get(), 10);
    renderer->update(1);
    EXPECT_EQ(renderer->getSkeleton()->time, 0.0f) << "update outside the pass";
    EXPECT_EQ(material(renderer.get(), 10), before);

    renderer->setTimeScale(2);
    pass(0.25f);
    EXPECT_FLOAT_EQ(renderer->getSkeleton()->time, 0.5f);
    renderer->paused(true);
    pass(0.25f);
    EXPECT_FLOAT_EQ(renderer->getSkeleton()->time, 0.5f) << "paused";
    EXPECT_EQ(vertices().size(), 12u) << "a paused renderer is still drawn";

    // A paused animation neither advances nor applies its state.
    renderer->stopSchedule();
    Held<SpineAnimation> hero(loadHero());
    spTrackEntry* walk = hero->setAnimation(0, "walk", true);
    hero->paused(true);
    pass(0.3f);
    pass(0.3f);
    EXPECT_EQ(walk->trackTime, 0.0f);
    expectNear(referenceSample("walk", 0.0)["body"], positions(vertices(), 0, 4), "paused animation's body");
}

TEST_F(RendererTest, ListenersHearTheStateInOrder)
{
    Held<SpineAnimation> hero(loadHero());
    std::vector<std::string> heard;
    auto record = [&](const char* kind) {
        return [&heard, kind](spTrackEntry* entry) { heard.push_back(std::string(kind) + ":" + entry->animation->name); };
    };
    hero->setStartListener(record("start"));
    hero->setInterruptListener(record("interrupt"));
    hero->setEndListener(record("end"));
    hero->setDisposeListener(record("dispose"));
    hero->setCompleteListener([](spTrackEntry*) { ADD_FAILURE() << "replaced listener called"; });
    hero->setCompleteListener(record("complete"));
    hero->setEventListener([&heard](spTrackEntry* entry, spEvent* event) {
        heard.push_back(std::string("event:") + event->data->name + "@" + std::to_string(event->time).substr(0, 3));
    });

    // jump: 0.5 s, not looping, "shout" at 0.1 s.
    hero->setAnimation(0, "jump", false);
    EXPECT_EQ(heard, (std::vector<std::string>{"start:jump"})) << "start while setting";
    pass(0.2f);
    pass(0.2f);
    pass(0.2f);
    hero->clearTrack();
    EXPECT_EQ(heard, (std::vector<std::string>{"start:jump", "event:shout@0.1", "complete:jump", "end:jump",
                                               "dispose:jump"}));

    // A complete without a complete listener reaches no other listener.
    heard.clear();
    hero->setCompleteListener(nullptr);
    hero->setAnimation(0, "jump", false);
    pass(0.6f);
    pass(0);
    EXPECT_EQ(heard, (std::vector<std::string>{"start:jump", "event:shout@0.1"}));

    // Replacing an entry: the old one is interrupted, the new one starts,
    // and the old one ends once the mix is over.
    heard.clear();
    hero->setAnimation(0, "walk", true);
    pass(0.1f);
    pass(0.1f);
    EXPECT_EQ(heard, (std::vector<std::string>{"interrupt:jump", "start:walk", "end:jump", "dispose:jump"}));
    EXPECT_EQ(hero->setAnimation(0, "nope", true), nullptr);
    EXPECT_EQ(hero->addAnimation(0, "nope", true), nullptr);
}

TEST_F(RendererTest, ListenersMayCallBackIntoTheirAnimation)
{
    Held<SpineAnimation> hero(loadHero());
    int starts = 0, events = 0, updates = 0;
    // A start listener that re-initialises the animation: the state it is
    // called from survives until the call that drains it returns.
    hero->setStartListener([&](spTrackEntry*) {
        if (++starts == 1)
            hero->initWithJsonFile(fixture("hero.json"), heroAtlas(), 1);
    });
    hero->setAnimation(0, "jump", false);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(hero->getCurrent(), nullptr) << "a new state has no track";

    // An event listener that replaces itself, asks for another pass and
    // re-creates the state while the pass applies the old one.
    hero->setAnimation(0, "jump", false);
    hero->setEventListener([&](spTrackEntry*, spEvent*) {
        ++events;
        hero->setEventListener([&](spTrackEntry*, spEvent*) { ++updates; });
        hero->update(1); // ignored: this animation is already in the runtime
        hero->initialize();
    });
    pass(0.2f);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(hero->getCurrent(), nullptr);
    hero->setAnimation(0, "jump", false);
    pass(0.2f);
    EXPECT_EQ(updates, 1) << "the replacement listener";
}

// The last reference may go inside the animation's own pass: a listener's
// script lets go of it, or a collection it sets off finalizes the script
// object of an animation the game dropped while the manager still updated
// it. The animation outlives the call (the runtime is still at work on its
// state) and goes when the frame's deferred releases are given up.
TEST_F(RendererTest, AnAnimationLetGoInsideItsOwnPassGoesAfterIt)
{
    SpineAnimation* hero = loadHero();
    int events = 0;
    hero->setEventListener([&](spTrackEntry*, spEvent*) {
        if (++events == 1)
            hero->dropRef(); // the last reference
    });
    hero->setAnimation(0, "jump", false);
    pass(0.2f);
    EXPECT_EQ(events, 1);
    ASSERT_TRUE(manager()->isRegistered(hero)) << "gone before the frame's end";
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    EXPECT_FALSE(manager()->isRegistered(hero));
    pass(0.2f);
    EXPECT_EQ(events, 1);
}

TEST_F(RendererTest, PagesWithoutTexturesAreLeftOut)
{
    Held<SpineAnimation> none(loadHero(false));
    pass(0);
    EXPECT_EQ(material(none.get(), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(vertices().empty());

    // Only hero.png: the cape (hero2.png) is not drawn.
    textures[1]->dropRef();
    textures[1] = nullptr;
    Held<SpineAnimation> some(loadHero());
    textures[1] = new engine::middleware::Texture2D();
    pass(0);
    EXPECT_EQ(material(some.get(), 6), (std::vector<uint32_t>{1, 0, 1, 770, 771, 12}));
}

TEST_F(RendererTest, SkeletonDataThatCannotBeReadGivesARendererWithoutSkeleton)
{
    ::testing::internal::CaptureStdout();
    Held<SpineAnimation> hero(loadHero(true, "missing.json"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to read skeleton file: missing.json"), std::string::npos) << out;
    EXPECT_EQ(hero->getSkeleton(), nullptr);
    EXPECT_EQ(hero->findBone("root"), nullptr);
    EXPECT_FALSE(hero->setSkin(std::string()));
    EXPECT_EQ(hero->getState(), nullptr);
    EXPECT_EQ(hero->getCurrent(), nullptr);
    pass(0.1f);
    EXPECT_EQ(material(hero.get(), 2), (std::vector<uint32_t>{0, 0})) << "an empty material list";

    Held<SpineRenderer> bare(new SpineRenderer());
    manager()->addTimer(bare.get());
    pass(0.1f);
    EXPECT_EQ(bare->getMaterialData(), nullptr);
    bare->setToSetupPose();
    EXPECT_FALSE(bare->setAttachment("head", "head"));
}

TEST_F(RendererTest, SkinsAndAttachmentsByName)
{
    Held<SpineAnimation> hero(loadHero());
    EXPECT_FALSE(hero->setSkin("")) << "the C-string form looks for a skin named \"\"";
    EXPECT_TRUE(hero->setSkin(std::string())) << "the string form removes the skin";
    EXPECT_TRUE(hero->setSkin("alt"));
    pass(0);
    // The alt skin: a helmet region and a linked-mesh cape, both on hero2.png.
    EXPECT_EQ(material(hero.get(), 14),
              (std::vector<uint32_t>{3, 0, 1, 770, 771, 6, 2, 770, 771, 6, 2, 770, 1, 6}));
    EXPECT_EQ(std::string(hero->getAttachment("head", "head")->name), "helmet") << "the skin's own first";
    EXPECT_EQ(hero->getAttachment("head", "nope"), nullptr);
    EXPECT_FALSE(hero->setAttachment("head", "nope"));
    EXPECT_TRUE(hero->setAttachment("head", std::string()));
    EXPECT_EQ(hero->findSlot("head")->attachment, nullptr);
    EXPECT_FALSE(hero->setSkin("nope"));
}

TEST_F(RendererTest, OverflowingListsDrawNothingAndSaySo)
{
    // 40 material changes do not fit in 31 entries.
    Held<SpineRenderer> many(new SpineRenderer());
    many->initWithJsonFile(writeFile("many.json", manySlots(40, true)), heroAtlas(), 1);
    ASSERT_NE(many->getSkeleton(), nullptr);
    ::testing::internal::CaptureStdout();
    pass(0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(material(many.get(), 1)[0], 0u);
    EXPECT_NE(out.find("Spine material data is too large,buffer has no space to put in it!!!!!!!!!!\n"
                       "You can adjust MAX_MATERIAL_BUFFER_SIZE in Macro\n"
                       "But It's better to optimize resource to avoid large material.Because it can advance "
                       "performance\n"),
              std::string::npos)
        << out;

    // 1,300 region quads are more than 10,240 debug floats.
    Held<SpineRenderer> crowd(new SpineRenderer());
    crowd->initWithJsonFile(writeFile("crowd.json", manySlots(1300, false)), heroAtlas(), 1);
    crowd->setDebugSlotsEnabled(true);
    many->stopSchedule();
    ::testing::internal::CaptureStdout();
    pass(0);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(words<float>(crowd->getDebugData(), 2), (std::vector<float>{0, 0}));
    EXPECT_NE(out.find("Spine debug data is too large,debug buffer has no space to put in it!!!!!!!!!!\n"
                       "You can adjust MAX_DEBUG_BUFFER_SIZE in Macro\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(material(crowd.get(), 1)[0], 1u) << "the geometry itself still fits";

    // Once the slots fit again, the debug data is written again.
    crowd->setDebugSlotsEnabled(false);
    crowd->setDebugBonesEnabled(true);
    pass(0);
    EXPECT_EQ(words<float>(crowd->getDebugData(), 1), (std::vector<float>{4}));
}

} // namespace
