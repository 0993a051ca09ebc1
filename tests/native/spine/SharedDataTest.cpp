// Renderers made from the same skeleton bytes, atlas and scale share their
// skeleton data: what one skeleton is made to do (its skin, attachments,
// animations, mixes, colour, time scale) never shows in what another draws;
// sets differ wherever a byte, the scale or a page texture differs; a set
// lives until its last renderer goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "SpineIntegrationSupport.h"
#include "editor-support/spine-support/SharedSkeletonData.h"

using namespace spinetest;
using spine::SpineAnimation;

namespace {

class SharedDataTest : public SpineIntegrationTest {
protected:
    spine::SpineAtlasSource heroSource()
    {
        spine::SpineAtlasSource source;
        source.text = readFile(fixture("hero.atlas"));
        source.pageTextures = {{"hero.png", textures[0]}, {"hero2.png", textures[1]}};
        return source;
    }
    SpineAnimation* sharedHero(float scale = 1, const std::string& skeletonFile = fixture("hero.json"))
    {
        auto* animation = new SpineAnimation();
        animation->initWithJsonFile(skeletonFile, heroSource(), scale);
        return animation;
    }

    // What the renderer drew in the last pass: its material entries, then
    // each index's vertex (position, texture coordinates, colour).
    static std::vector<float> drawn(spine::SpineRenderer* renderer)
    {
        std::vector<uint32_t> m = material(renderer);
        std::vector<float> out;
        if (m.empty() || m[0] == 0)
            return out;
        const uint32_t count = m[0], offset = m[1];
        uint32_t indexCount = 0;
        for (uint32_t k = 0; k < count; ++k) {
            for (int w = 0; w < 4; ++w)
                out.push_back(static_cast<float>(m[2 + 4 * k + w]));
            indexCount += m[2 + 4 * k + 3];
        }
        const uint32_t base = m[2 + 4 * count];
        std::vector<MiddlewareVertex> v = vertices();
        std::vector<uint16_t> i = indices();
        for (uint32_t k = offset; k < offset + indexCount && k < i.size(); ++k) {
            const MiddlewareVertex& vertex = v.at(base + i[k]);
            out.insert(out.end(), {vertex.x, vertex.y, vertex.u, vertex.v, static_cast<float>(vertex.r),
                                   static_cast<float>(vertex.g), static_cast<float>(vertex.b),
                                   static_cast<float>(vertex.a)});
        }
        return out;
    }

    std::string writeFile(const std::string& name, const std::string& text)
    {
        std::string path = writable + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(SharedDataTest, TheSameBytesAndScaleShareOneSetAndAnyDifferenceMakesAnother)
{
    Held<SpineAnimation> a(sharedHero()), b(sharedHero());
    ASSERT_NE(a->getSkeleton(), nullptr);
    ASSERT_NE(b->getSkeleton(), nullptr);
    EXPECT_NE(a->getSkeleton(), b->getSkeleton());
    EXPECT_EQ(a->getSkeleton()->data, b->getSkeleton()->data);
    EXPECT_NE(a->getState(), b->getState());
    EXPECT_NE(a->getState()->data, b->getState()->data) << "mixes are each animation's own";

    Held<SpineAnimation> scaled(sharedHero(2));
    EXPECT_NE(scaled->getSkeleton()->data, a->getSkeleton()->data);

    // Other page textures, or one whose size changed, give other pages.
    spine::SpineAtlasSource swapped = heroSource();
    std::swap(swapped.pageTextures[0].second, swapped.pageTextures[1].second);
    Held<SpineAnimation> otherTextures(new SpineAnimation());
    otherTextures->initWithJsonFile(fixture("hero.json"), swapped, 1);
    EXPECT_NE(otherTextures->getSkeleton()->data, a->getSkeleton()->data);
    textures[0]->setPixelsWide(512);
    textures[0]->setPixelsHigh(256);
    Held<SpineAnimation> resized(sharedHero());
    EXPECT_NE(resized->getSkeleton()->data, a->getSkeleton()->data);

    // Atlas files share too (their pages have no texture).
    Held<SpineAnimation> fileA(new SpineAnimation()), fileB(new SpineAnimation());
    fileA->initWithJsonFile(fixture("hero.json"), fixture("hero.atlas"), 1);
    fileB->initWithJsonFile(fixture("hero.json"), fixture("hero.atlas"), 1);
    ASSERT_NE(fileA->getSkeleton(), nullptr);
    EXPECT_EQ(fileA->getSkeleton()->data, fileB->getSkeleton()->data);
    EXPECT_NE(fileA->getSkeleton()->data, a->getSkeleton()->data);

    // A file replaced on disk is read anew; the renderers made before keep
    // theirs.
    std::string json = readFile(fixture("hero.json"));
    std::string path = writeFile("copy.json", json);
    Held<SpineAnimation> before(sharedHero(1, path));
    writeFile("copy.json", json + " ");
    Held<SpineAnimation> after(sharedHero(1, path));
    ASSERT_NE(after->getSkeleton(), nullptr);
    EXPECT_NE(after->getSkeleton()->data, before->getSkeleton()->data);
}

TEST_F(SharedDataTest, WhatOneSkeletonIsMadeToDoNeverShowsInAnother)
{
    // lone has data of its own; first and second share theirs. lone and
    // first are driven alike, second differently in every way a script can.
    Held<SpineAnimation> lone(loadHero()), first(sharedHero()), second(sharedHero());
    ASSERT_EQ(first->getSkeleton()->data, second->getSkeleton()->data);
    for (SpineAnimation* same : {lone.get(), first.get()}) {
        same->setAnimation(0, "walk", true);
        same->setMix("walk", "jump", 0.25f);
        same->addAnimation(0, "jump", false, 0.3f);
    }
    EXPECT_TRUE(second->setSkin("alt"));
    EXPECT_TRUE(second->setAttachment("body", static_cast<const char*>(nullptr)));
    second->setMix("jump", "walk", 0.5f);
    second->setAnimation(0, "jump", true);
    second->addAnimation(0, "walk", true, 0.1f);
    second->setColor({128, 64, 255, 200});
    second->setOpacityModifyRGB(true);
    second->setTimeScale(1.7f);
    second->setDebugSlotsEnabled(true);

    for (int frame = 0; frame < 40; ++frame) {
        pass(1 / 30.0f);
        const std::vector<float> expected = drawn(lone.get());
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(drawn(first.get()), expected) << "frame " << frame;
        EXPECT_NE(drawn(second.get()), expected) << "frame " << frame;
        if (frame == 20) {
            // The other way round too: the shared skeleton's changes stay
            // its own while the lone one follows them.
            for (SpineAnimation* same : {lone.get(), first.get()}) {
                EXPECT_TRUE(same->setSkin("alt"));
                same->setColor({10, 20, 30, 255});
            }
        }
    }
}

// What a game can see of a skeleton, its state and its listeners: every
// bone's local and world transform, every slot's colour, attachment and
// deform, the draw order, the skeleton's time and each track's entries.
std::vector<float> seen(SpineAnimation* animation)
{
    std::vector<float> out;
    const spSkeleton* skeleton = animation->getSkeleton();
    out.push_back(skeleton->time);
    for (int i = 0; i < skeleton->bonesCount; ++i) {
        const spBone* b = skeleton->bones[i];
        out.insert(out.end(), {b->x, b->y, b->rotation, b->scaleX, b->scaleY, b->shearX, b->shearY, b->m00, b->m01,
                               b->worldX, b->m10, b->m11, b->worldY});
    }
    for (int i = 0; i < skeleton->slotsCount; ++i) {
        const spSlot* slot = skeleton->slots[i];
        out.insert(out.end(), {slot->color.r, slot->color.g, slot->color.b, slot->color.a,
                               slot->attachment ? static_cast<float>(slot->attachment->type) + 1 : 0,
                               slot->attachmentTime, static_cast<float>(skeleton->drawOrder[i]->data->index)});
        out.insert(out.end(), slot->attachmentVertices, slot->attachmentVertices + slot->attachmentVerticesCount);
    }
    const spAnimationState* state = animation->getState();
    for (int t = 0; t < state->tracksCount; ++t)
        for (const spTrackEntry* e = state->tracks[t]; e; e = e->next)
            out.insert(out.end(), {e->trackTime, e->trackLast, e->nextTrackLast, e->animationLast,
                                   e->nextAnimationLast, e->mixTime, e->delay});
    return out;
}

// The listeners' calls, in order, with what each was given.
void record(SpineAnimation* animation, std::vector<std::string>* heard)
{
    const auto entry = [heard](const char* kind) {
        return [heard, kind](spTrackEntry* e) {
            heard->push_back(std::string(kind) + " " + e->animation->name + " " + std::to_string(e->trackTime));
        };
    };
    animation->setStartListener(entry("start"));
    animation->setInterruptListener(entry("interrupt"));
    animation->setEndListener(entry("end"));
    animation->setDisposeListener(entry("dispose"));
    animation->setCompleteListener(entry("complete"));
    animation->setEventListener([heard](spTrackEntry* e, spEvent* event) {
        heard->push_back(std::string("event ") + e->animation->name + " " + event->data->name + " " +
                         std::to_string(event->time) + " " + std::to_string(event->intValue) + " " +
                         std::to_string(event->floatValue) + " " + (event->stringValue ? event->stringValue : "-"));
    });
}

struct WarmingProbe : SpineAnimation {
    using SpineRenderer::takePassWarming;
};

TEST_F(SharedDataTest, TheFirstPassRunAheadOnScratchChangesNothingAGameSees)
{
    // The first renderer of the set runs a pass's code on scratch objects
    // when its walk is set before its first pass; the second, which shares
    // the data, does not. Driven alike (the walk's slots, deform, draw order
    // and events, then a mix into the jump), both must draw, pose, keep their
    // state and call their listeners identically from the first call on.
    Held<SpineAnimation> warmed(sharedHero()), plain(sharedHero());
    std::vector<std::string> heard[2];
    SpineAnimation* both[] = {warmed.get(), plain.get()};
    for (int k = 0; k < 2; ++k) {
        record(both[k], &heard[k]);
        both[k]->setMix("walk", "jump", 0.2f);
        both[k]->setAnimation(0, "walk", true);
        both[k]->addAnimation(0, "jump", false, 0.9f);
    }
    {
        // The first of the set took the warming, so no other renderer will.
        auto* probe = new WarmingProbe();
        probe->initWithJsonFile(fixture("hero.json"), heroSource(), 1);
        Held<WarmingProbe> held(probe);
        EXPECT_FALSE(probe->takePassWarming());
    }
    EXPECT_EQ(seen(warmed.get()), seen(plain.get()));
    ASSERT_FALSE(heard[1].empty());
    EXPECT_EQ(heard[0], heard[1]);
    for (int frame = 0; frame < 45; ++frame) {
        pass(1 / 30.0f);
        const std::vector<float> expected = drawn(plain.get());
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(drawn(warmed.get()), expected) << "frame " << frame;
        ASSERT_EQ(seen(warmed.get()), seen(plain.get())) << "frame " << frame;
        ASSERT_EQ(heard[0], heard[1]) << "frame " << frame;
    }
    EXPECT_NE(std::find_if(heard[1].begin(), heard[1].end(),
                           [](const std::string& line) { return line.rfind("event walk footstep", 0) == 0; }),
              heard[1].end());
}

TEST_F(SharedDataTest, TheSetLivesUntilItsLastRendererGoes)
{
    const size_t sets = spine::sharedSkeletonDataCount();
    auto* first = sharedHero();
    Held<SpineAnimation> second(sharedHero());
    EXPECT_EQ(spine::sharedSkeletonDataCount(), sets + 1);
    first->dropRef();
    // The survivor draws from the data the first one was made with.
    second->setAnimation(0, "walk", true);
    pass(0.1f);
    pass(0.1f);
    EXPECT_FALSE(drawn(second.get()).empty());
    EXPECT_EQ(spine::sharedSkeletonDataCount(), sets + 1);

    // Re-initialising the survivor lets the set go (after the frame).
    second->initWithJsonFile(fixture("hero.json"), heroSource(), 3);
    EXPECT_EQ(spine::sharedSkeletonDataCount(), sets + 1) << "the new scale's set";
    pass(0.1f);
    EXPECT_FALSE(drawn(second.get()).empty());
}

} // namespace
