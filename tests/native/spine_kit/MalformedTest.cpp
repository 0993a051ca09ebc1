// Truncated and damaged skeleton data and atlases: every reader answers null
// (or valid data) and nothing reads out of bounds; what does load can be
// posed and animated. Meant for the sanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "SpineTestSupport.h"

using namespace spinetest;

namespace {

// Poses and animates whatever loaded, the way the renderer would.
void exercise(spSkeletonData* data) {
    // The skeleton and state data are built from data but do not outlive this call: all three
    // objects are disposed at the end in reverse order of creation, so the caller can dispose data
    // right after.
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(stateData);
    // A nonzero default mix makes each later setAnimation on an occupied track start a 0.1 s mix
    // from the previous entry, so mixing code runs on damaged data too.
    stateData->defaultMix = 0.1f;
    for (int i = 0; i < data->animationsCount; ++i) {
        // i % 2 spreads the animations over tracks 0 and 1, all looped: with four animations, 0
        // and 2 go to track 0 (2 replacing 0), and 1 and 3 to track 1.
        spAnimationState_setAnimation(state, i % 2, data->animations[i], 1);
    }
    // Each skin is set in turn, so every skin switch runs; the last skin stays set for posing.
    for (int i = 0; i < data->skinsCount; ++i) spSkeleton_setSkin(skeleton, data->skins[i]);
    // 64 floats hold a region's 4 corners (8 floats at stride 2) and any mesh whose
    // worldVerticesLength is at most 64.
    float world[64];
    // Four updates of 0.3 s, 1.2 s in all, so the 0.1 s mixes finish and later frames pose without
    // them.
    for (int frame = 0; frame < 4; ++frame) {
        spAnimationState_update(state, 0.3f);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton);
        for (int s = 0; s < skeleton->slotsCount; ++s) {
            spSlot* slot = skeleton->drawOrder[s];
            spAttachment* a = slot->attachment;
            // Only region and mesh attachments are computed; slots without an attachment and all
            // other attachment types are skipped.
            if (!a) continue;
            if (a->type == SP_ATTACHMENT_REGION) {
                spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(a), slot->bone, world, 0, 2);
            } else if (a->type == SP_ATTACHMENT_MESH) {
                auto* v = reinterpret_cast<spVertexAttachment*>(a);
                // Larger meshes are skipped so the fixed world buffer is never overrun.
                if (v->worldVerticesLength <= 64) spVertexAttachment_computeWorldVertices(v, slot, 0, v->worldVerticesLength, world, 0, 2);
            }
        }
    }
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(stateData);
    spSkeleton_dispose(skeleton);
}

// Installs a log hook that drops every message for the scope and removes the hook on destruction,
// which also runs when an ASSERT returns early from a test.
struct Quiet {
    Quiet() { spSetLogHook([](const char*) {}); }
    ~Quiet() { spSetLogHook(nullptr); }
};

}  // namespace

TEST(SpineMalformed, TruncatedBinaryAtEveryLength) {
    Quiet quiet;
    // The hero is loaded only for its attachment loader; declared before reader, it outlives every
    // read below.
    Loaded hero;
    loadHero(hero, false);
    std::string bytes = readFile(generated("hero.skel"));
    spSkeletonBinary* reader = spSkeletonBinary_create(&hero.loader->super);
    // Every proper prefix, from 0 bytes up to one short of the whole file, must fail and leave an
    // error message.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A copy of exactly length bytes, so reading past it is caught.
        std::string cut = bytes.substr(0, length);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[length + 1]);
        std::memcpy(exact.get(), cut.data(), length);
        spSkeletonData* data = spSkeletonBinary_readSkeletonData(reader, exact.get(), static_cast<int>(length));
        EXPECT_EQ(data, nullptr) << length;
        EXPECT_NE(reader->error, nullptr) << length;
        spSkeletonData_dispose(data);
    }
    spSkeletonBinary_dispose(reader);
}

// Each byte is set in turn to 5 values, so a file of n bytes is read 5n times, each from a fresh
// copy of the original.
TEST(SpineMalformed, DamagedBinaryBytes) {
    Quiet quiet;
    std::string bytes = readFile(generated("hero.skel"));
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonBinary* reader = spSkeletonBinary_create(loader);
    int loaded = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(value);
            spSkeletonData* data = spSkeletonBinary_readSkeletonData(
                reader, reinterpret_cast<const unsigned char*>(damaged.data()), static_cast<int>(damaged.size()));
            // Reads that fail are only disposed; each one that yields data is posed and animated
            // before disposal.
            if (data) {
                ++loaded;
                exercise(data);
                spSkeletonData_dispose(data);
            }
        }
    }
    // Many damaged floats still make valid data; those were posed above.
    EXPECT_GT(loaded, 0);
    spSkeletonBinary_dispose(reader);
    spAttachmentLoader_dispose(loader);
}

TEST(SpineMalformed, TruncatedAndDamagedJson) {
    Quiet quiet;
    std::string json = readFile(fixture("hero.json"));
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonJson* reader = spSkeletonJson_create(loader);
    // Every cut before the closing brace leaves the text unbalanced.
    for (size_t length = 0; length < json.rfind('}'); length += 7) {
        std::unique_ptr<char[]> exact(new char[length + 1]);
        std::memcpy(exact.get(), json.data(), length);
        spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, exact.get(), static_cast<int>(length));
        EXPECT_EQ(data, nullptr) << length;
        spSkeletonData_dispose(data);
    }
    // Numbers swapped for others that are valid JSON but bad data.
    for (const char* replacement : {"-1", "1e30", "99999", "0", "-99999", "3.5"}) {
        // Each run of digits and dots is replaced whole, including runs inside strings: the
        // version "3.5.51" becomes, for example, "-1". A sign before the run stays, so -5 turned
        // into -1 reads --1 and exercises the parser's rejection path.
        for (size_t at = json.find_first_of("0123456789"); at != std::string::npos;
             at = json.find_first_of("0123456789", at + 1)) {
            size_t end = json.find_first_not_of("0123456789.", at);
            std::string damaged = json.substr(0, at) + replacement + json.substr(end);
            spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, damaged.data(), static_cast<int>(damaged.size()));
            if (data) exercise(data);
            spSkeletonData_dispose(data);
            // Moving to the run's end, plus the loop's +1, skips the rest of the replaced run.
            at = end;
        }
    }
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(loader);
}

TEST(SpineMalformed, HostileShapes) {
    Quiet quiet;
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonJson* reader = spSkeletonJson_create(loader);
    // A bone chain 20,000 deep, and deeply nested JSON: no recursion runs out
    // of stack.
    std::string chain = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "b0"})";
    // Bone b1 through b19999 each name the previous bone as parent, giving one chain 20,000 bones
    // long under b0.
    for (int i = 1; i < 20000; ++i) {
        chain += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(i - 1) + R"("})";
    }
    chain += "]}";
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, chain.data(), static_cast<int>(chain.size()));
    ASSERT_NE(data, nullptr);
    spSkeleton* skeleton = spSkeleton_create(data);
    spSkeleton_updateWorldTransform(skeleton);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
    // 100,000 nested arrays and no object at the top, so no skeleton can be read.
    std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(spSkeletonJson_readSkeletonData(reader, nested.data(), static_cast<int>(nested.size())), nullptr);
    // A null buffer and a negative length must both be refused rather than read.
    EXPECT_EQ(spSkeletonJson_readSkeletonData(reader, nullptr, 10), nullptr);
    EXPECT_EQ(spSkeletonJson_readSkeletonData(reader, "{}", -1), nullptr);

    // A path constraint on a path too short to follow, and a 2-bone IK whose
    // child has no length, pose without harm.
    const std::string odd = R"({"skeleton": {"spine": "3.5.51"},
      "bones": [{"name": "root"}, {"name": "a", "parent": "root", "scaleX": 0}, {"name": "b", "parent": "a"}],
      "slots": [{"name": "s", "bone": "root", "attachment": "p"}],
      "ik": [{"name": "i", "bones": ["a", "b"], "target": "root"}],
      "path": [{"name": "q", "order": 1, "bones": ["a"], "target": "s", "spacingMode": "percent", "positionMode": "percent"}],
      "skins": {"default": {"s": {"p": {"type": "path", "vertexCount": 3, "vertices": [0,0,0,0,0,0], "lengths": [0]}}}}})";
    // Bone a has scaleX 0 and bone b no length; the path attachment has 3 vertices and a single
    // length of 0.
    data = spSkeletonJson_readSkeletonData(reader, odd.data(), static_cast<int>(odd.size()));
    ASSERT_NE(data, nullptr) << reader->error;
    // data stays alive past this test step: it backs the small skeleton below and is disposed only
    // at the end.
    exercise(data);
    // A draw-order key in a skeleton without slots: nothing to reorder.
    const std::string slotless = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "root"}],
      "animations": {"a": {"drawOrder": [{"time": 0}, {"time": 0.5, "offsets": []}]}}})";
    spSkeletonData* noSlots = spSkeletonJson_readSkeletonData(reader, slotless.data(), static_cast<int>(slotless.size()));
    ASSERT_NE(noSlots, nullptr) << reader->error;
    exercise(noSlots);
    spSkeletonData_dispose(noSlots);
    // Animations of other skeleton data name bones, slots and constraints
    // this skeleton lacks: they are skipped.
    Loaded hero;
    loadHero(hero, false);
    // The small skeleton has only root, a and b and the one slot s, so nearly every hero timeline
    // targets something missing.
    spSkeleton* small = spSkeleton_create(data);
    for (int i = 0; i < hero.data->animationsCount; ++i) {
        // Each hero animation is applied looped from time 0 to 0.6 without collecting events.
        spAnimation_apply(hero.data->animations[i], small, 0, 0.6f, 1, nullptr, nullptr, 0, 0.5f, 1, 0);
    }
    spSkeleton_updateWorldTransform(small);
    spSkeleton_dispose(small);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(loader);
}

// Keys that store whole frames cannot turn a small file into gigabytes:
// 200,000 deform keys on a 40,000-vertex mesh would be 64 GB.
TEST(SpineMalformed, FrameBombsAreRefused) {
    Quiet quiet;
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonJson* reader = spSkeletonJson_create(loader);
    std::string json = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "root"}],
      "slots": [{"name": "s", "bone": "root"}], "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [)";
    std::string uvs, triangles = "0,1,2";
    // 40,000 pairs of zeros; the same list also serves as the mesh's vertices, so the mesh has
    // 40,000 vertices.
    for (int i = 0; i < 40000; ++i) uvs += i ? ",0,0" : "0,0";
    json += uvs + R"(], "triangles": [0,1,2], "vertices": [)" + uvs + R"(]}}}}, "animations": {"a": {"deform": {"default": {"s": {"m": [)";
    // 200,000 empty deform keys; the reader must refuse them with the message checked below
    // instead of allocating per-key vertex arrays.
    for (int i = 0; i < 200000; ++i) json += i ? ",{}" : "{}";
    json += "]}}}}}}";
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
    EXPECT_EQ(data, nullptr);
    EXPECT_STREQ(reader->error, "Animation keys too large for the data");
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(loader);
}

// Atlases are created and disposed with an empty directory and no renderer object; only the
// absence of crashes and out-of-bounds reads is checked, not the result.
TEST(SpineMalformed, DamagedAtlasText) {
    Quiet quiet;
    std::string text = readFile(fixture("hero.atlas"));
    for (size_t length = 0; length < text.size(); ++length) {
        std::unique_ptr<char[]> exact(new char[length + 1]);
        std::memcpy(exact.get(), text.data(), length);
        spAtlas_dispose(spAtlas_create(exact.get(), static_cast<int>(length), "", nullptr));
    }
    for (size_t at = 0; at < text.size(); ++at) {
        // Each position is set to a terminator, a separator, a newline, a sign or a digit,
        // characters that change how a line is split or a number is read.
        for (char value : {'\0', ':', ',', '\n', '-', '9'}) {
            std::string damaged = text;
            damaged[at] = value;
            spAtlas_dispose(spAtlas_create(damaged.data(), static_cast<int>(damaged.size()), "", nullptr));
        }
    }
}
