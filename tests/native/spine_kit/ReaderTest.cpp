// Skeleton data readers: the hero fixture in JSON and in binary (written by
// tests/fixtures/spine/write_skel.py) load to the same data; 3.6 additions;
// the loader protocol; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SpineTestSupport.h"

using namespace spinetest;

namespace {

// Reads skeleton data from JSON text in memory and returns it, or null when the read fails.
spSkeletonData* readJsonText(spAttachmentLoader* loader, const std::string& json, const char** error = nullptr) {
    spSkeletonJson* reader = spSkeletonJson_create(loader);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
    // The reader owns its error text and frees it on dispose, so the message is copied into a
    // static string first; the pointer handed back stays valid only until the next call.
    static std::string lastError;
    lastError = reader->error ? reader->error : "";
    if (error) *error = lastError.c_str();
    spSkeletonJson_dispose(reader);
    return data;
}

// Counterpart of readJsonText for binary data; the reader's error text is discarded with the
// reader, so binary failures are checked through the log instead.
spSkeletonData* readBinaryBytes(spAttachmentLoader* loader, const std::string& bytes) {
    spSkeletonBinary* reader = spSkeletonBinary_create(loader);
    spSkeletonData* data = spSkeletonBinary_readSkeletonData(
        reader, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    spSkeletonBinary_dispose(reader);
    return data;
}

}  // namespace

// Checks the fixture's counts, parent links, colours, uvs, mesh layout, linked mesh and events
// after a JSON load.
TEST(SpineReader, HeroJsonHasWhatTheFixtureSays) {
    Loaded hero;
    loadHero(hero, false);
    const spSkeletonData* d = hero.data;
    EXPECT_STREQ(d->version, "3.5.51");
    EXPECT_EQ(d->bonesCount, 7);
    EXPECT_EQ(d->slotsCount, 5);
    EXPECT_EQ(d->skinsCount, 2);
    EXPECT_EQ(d->skins[0], d->defaultSkin);
    EXPECT_EQ(d->eventsCount, 2);
    EXPECT_EQ(d->animationsCount, 2);
    EXPECT_EQ(d->ikConstraintsCount, 1);
    EXPECT_EQ(d->ikConstraints[0]->bendDirection, -1);

    spBoneData* hand = spSkeletonData_findBone(d, "hand");
    EXPECT_EQ(hand->transformMode, SP_TRANSFORMMODE_NOSCALE);
    EXPECT_STREQ(hand->parent->name, "lower");
    spSlotData* head = spSkeletonData_findSlot(d, "head");
    // Slot colours are stored as bytes over 255, so 0x40 in the fixture reads back as 0x40 / 255.
    EXPECT_FLOAT_EQ(head->color.b, 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(head->color.a, 0xc0 / 255.0f);
    EXPECT_EQ(spSkeletonData_findSlot(d, "cape")->blendMode, SP_BLEND_MODE_ADDITIVE);

    // The rotated region's uvs start at the stored bottom-left corner.
    auto* body = reinterpret_cast<spRegionAttachment*>(spSkin_getAttachment(d->defaultSkin, 0, "body"));
    ASSERT_EQ(body->super.type, SP_ATTACHMENT_REGION);
    auto* region = static_cast<spAtlasRegion*>(body->rendererObject);
    EXPECT_STREQ(region->name, "body");
    const float rotatedUvs[8] = {region->u2, region->v2, region->u, region->v2,
                                 region->u,  region->v,  region->u2, region->v};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(body->uvs[i], rotatedUvs[i]) << i;

    // Corners bottom-left, upper-left, upper-right, bottom-right.
    auto* headRegion = reinterpret_cast<spRegionAttachment*>(spSkin_getAttachment(d->defaultSkin, 1, "head"));
    // The head region is not rotated; it spans pixels 2 to 62 across and 2 to 42 down on a 256 by
    // 128 page, so each uv is a pixel coordinate divided by that size.
    const float headUvs[8] = {2 / 256.0f, 42 / 128.0f, 2 / 256.0f, 2 / 128.0f,
                              62 / 256.0f, 2 / 128.0f, 62 / 256.0f, 42 / 128.0f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(headRegion->uvs[i], headUvs[i]) << i;

    auto* cape = reinterpret_cast<spMeshAttachment*>(spSkin_getAttachment(d->defaultSkin, 2, "cape"));
    ASSERT_EQ(cape->super.super.type, SP_ATTACHMENT_MESH);
    // Four vertices of two floats each give a world vertex length of 8.
    EXPECT_EQ(cape->super.worldVerticesLength, 8);
    EXPECT_EQ(cape->super.bonesCount, 10);  // 2+1, 1+1, 1+1, 2+1 entries
    // The weighted vertices have 2, 1, 1 and 2 influences, 6 in all, at three floats each (x, y
    // and weight), which makes 18.
    EXPECT_EQ(cape->super.verticesCount, 18);
    EXPECT_EQ(cape->trianglesCount, 6);
    EXPECT_EQ(cape->hullLength, 8);
    // Region on page 2 at (0,0) 64x64 of 128x64: u spans 0..0.5.
    EXPECT_FLOAT_EQ(cape->uvs[2], 0.5f);
    // The region is 64 high on a 64-high page, so v reaches 1.
    EXPECT_FLOAT_EQ(cape->uvs[3], 1.0f);

    spSkin* alt = spSkeletonData_findSkin(d, "alt");
    auto* linked = reinterpret_cast<spMeshAttachment*>(spSkin_getAttachment(alt, 2, "cape"));
    ASSERT_EQ(linked->super.super.type, SP_ATTACHMENT_MESH);
    // The linked mesh in the alt skin points at the default skin's cape and shares its triangle
    // array instead of holding a copy.
    EXPECT_EQ(linked->parentMesh, cape);
    EXPECT_EQ(linked->triangles, cape->triangles);
    EXPECT_STREQ(static_cast<spAtlasRegion*>(linked->rendererObject)->name, "helmet");
    EXPECT_FLOAT_EQ(linked->uvs[0], 0.5f);  // helmet's own uvs
    EXPECT_STREQ(spSkin_getAttachment(alt, 1, "head")->name, "helmet");

    spAnimation* walk = spSkeletonData_findAnimation(d, "walk");
    EXPECT_FLOAT_EQ(walk->duration, 1.0f);
    EXPECT_FLOAT_EQ(spSkeletonData_findAnimation(d, "jump")->duration, 0.5f);
    const spEventData* footstep = spSkeletonData_findEvent(d, "footstep");
    EXPECT_EQ(footstep->intValue, 3);
    EXPECT_STREQ(footstep->stringValue, "left");
    // An event with no string value keeps a null string rather than an empty one.
    EXPECT_EQ(spSkeletonData_findEvent(d, "shout")->stringValue, nullptr);
}

// The binary fixture must load to data equal to the JSON load once width and renderer objects are
// set aside.
TEST(SpineReader, BinaryLoadsToTheSameDataAsJson) {
    Loaded json, binary;
    loadHero(json, false);
    loadHero(binary, true);
    binary.data->width = json.data->width;  // the writer keeps it; compare all else
    // The two use different atlases of the same text: compare regions by name.
    for (int s = 0; s < binary.data->skinsCount; ++s) {
        spSkin* skin = binary.data->skins[s];
        for (int i = 0; i < skin->entriesCount; ++i) {
            spAttachment* a = skin->entries[i].attachment;
            spAttachment* b = spSkin_getAttachment(json.data->skins[s], skin->entries[i].slotIndex, skin->entries[i].name);
            ASSERT_NE(b, nullptr);
            void** objects[2] = {nullptr, nullptr};
            if (a->type == SP_ATTACHMENT_REGION) {
                objects[0] = &reinterpret_cast<spRegionAttachment*>(a)->rendererObject;
                objects[1] = &reinterpret_cast<spRegionAttachment*>(b)->rendererObject;
            } else if (a->type == SP_ATTACHMENT_MESH) {
                objects[0] = &reinterpret_cast<spMeshAttachment*>(a)->rendererObject;
                objects[1] = &reinterpret_cast<spMeshAttachment*>(b)->rendererObject;
            }
            if (objects[0]) {
                // The region names must match; then the binary side takes the JSON side's pointer,
                // so expectSameData's pointer comparison of renderer objects passes.
                EXPECT_STREQ(static_cast<spAtlasRegion*>(*objects[0])->name, static_cast<spAtlasRegion*>(*objects[1])->name);
                *objects[0] = *objects[1];
            }
        }
    }
    expectSameData(json.data, binary.data);
    // fps and the images path are checked separately, because expectSameData does not compare
    // them.
    EXPECT_FLOAT_EQ(binary.data->fps, 30);
    EXPECT_STREQ(binary.data->imagesPath, "./images/");
}

TEST(SpineReader, ScaleAppliesToPositionsAndLengths) {
    Loaded one, two;
    loadHero(one, true);
    // The third argument loads the same binary at scale 2.
    loadHero(two, true, 2);
    spBoneData* a = spSkeletonData_findBone(one.data, "hip");
    spBoneData* b = spSkeletonData_findBone(two.data, "hip");
    EXPECT_FLOAT_EQ(b->x, 2 * a->x);
    // Rotation is an angle, so scaling leaves it unchanged.
    EXPECT_FLOAT_EQ(b->rotation, a->rotation);
    // At scale 2 the upper bone's length is 100, double the stored value.
    EXPECT_FLOAT_EQ(spSkeletonData_findBone(two.data, "upper")->length, 100);
    auto* cape = reinterpret_cast<spVertexAttachment*>(spSkin_getAttachment(two.data->defaultSkin, 2, "cape"));
    EXPECT_FLOAT_EQ(cape->vertices[1], -20);    // y of the first influence...
    EXPECT_FLOAT_EQ(cape->vertices[2], 0.75f);  // ...its weight is not scaled
}

// Version 3.6 data: two-colour slots and timelines, clipping, transform
// constraint flags; also read back from the binary written for 3.6.
TEST(SpineReader, Version36Additions) {
    // The dark colour 102030 gives red 0x10 and blue 0x30, and the light key ff000080 gives red 1
    // and alpha 0x80.
    const std::string json = R"({
      "skeleton": {"spine": "3.6.53"},
      "bones": [{"name": "root"}, {"name": "b", "parent": "root"}],
      "slots": [{"name": "s", "bone": "root", "dark": "102030"}, {"name": "t", "bone": "b"}],
      "transform": [{"name": "tc", "bones": ["b"], "target": "root", "local": true, "relative": true, "x": 3}],
      "skins": {"default": {"s": {"clip": {"type": "clipping", "end": "t", "vertexCount": 3, "vertices": [0,0, 1,0, 0,1]}}}},
      "animations": {"a": {"slots": {"s": {"twoColor": [
          {"time": 0, "light": "ff000080", "dark": "00ff00", "curve": "stepped"},
          {"time": 2, "light": "0000ffff", "dark": "0000ff"}]}}}}
    })";
    // Every test here reads through the plain loader from the support header; the same loader is
    // reused by the binary read further down.
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonData* data = readJsonText(loader, json);
    ASSERT_NE(data, nullptr);
    const spColor* dark = data->slots[0]->darkColor;
    ASSERT_NE(dark, nullptr);
    EXPECT_FLOAT_EQ(dark->r, 0x10 / 255.0f);
    EXPECT_FLOAT_EQ(dark->b, 0x30 / 255.0f);
    // Slot t has no dark entry, so its dark colour stays null, which keeps it apart from a black
    // dark colour.
    EXPECT_EQ(data->slots[1]->darkColor, nullptr);
    EXPECT_TRUE(data->transformConstraints[0]->local);
    EXPECT_TRUE(data->transformConstraints[0]->relative);
    auto* clip = reinterpret_cast<spClippingAttachment*>(spSkin_getAttachment(data->defaultSkin, 0, "clip"));
    ASSERT_EQ(clip->super.super.type, SP_ATTACHMENT_CLIPPING);
    EXPECT_EQ(clip->endSlot, data->slots[1]);
    // Three clipping vertices of two floats each give 6.
    EXPECT_EQ(clip->super.worldVerticesLength, 6);
    spTimeline* timeline = data->animations[0]->timelines[0];
    ASSERT_EQ(timeline->type, SP_TIMELINE_TWOCOLOR);

    // Applying it tints both colours; the stepped curve holds the first key.
    spSkeleton* skeleton = spSkeleton_create(data);
    // Time 1 lies between the keys at 0 and 2; because the first key is stepped, its values still
    // hold, giving light red 1, alpha 0x80 and dark green 1.
    spAnimation_apply(data->animations[0], skeleton, 0, 1, 0, nullptr, nullptr, 0, 1, 1, 0);
    EXPECT_FLOAT_EQ(skeleton->slots[0]->color.r, 1);
    EXPECT_FLOAT_EQ(skeleton->slots[0]->color.a, 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(skeleton->slots[0]->darkColor->g, 1);
    // At time 2 the second key is reached, and its dark colour 0000ff sets blue to 1.
    spAnimation_apply(data->animations[0], skeleton, 0, 2, 0, nullptr, nullptr, 0, 1, 1, 0);
    EXPECT_FLOAT_EQ(skeleton->slots[0]->darkColor->b, 1);
    spSkeleton_dispose(skeleton);

    // The same data through the binary writer reads back equal.
    std::string path = std::string(SPINE_GENERATED_DIR) + "/v36.json";
    {
        std::ofstream out(path);
        out << json;
    }
    std::string command = std::string(SPINE_PYTHON) + " " + ENGINE_FIXTURES_DIR + "/spine/write_skel.py " + path +
                          " " + path + ".skel";
    // The test stops here unless the writer exits with status 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    spSkeletonData* binary = readBinaryBytes(loader, readFile(path + ".skel"));
    ASSERT_NE(binary, nullptr);
    // The JSON and binary reads of the same text must agree on every field expectSameData
    // compares.
    expectSameData(data, binary);
    spSkeletonData_dispose(binary);
    spSkeletonData_dispose(data);
    spAttachmentLoader_dispose(loader);
}

// Versions other than 3.5 or 3.6 must fail with an error and a log line, while short forms within
// those two are accepted.
TEST(SpineReader, RefusesOtherVersionsWithALogLine) {
    LogCapture log;
    spAttachmentLoader* loader = makePlainLoader();
    // The list includes a three-digit minor version, an empty string and a bare 3.8 to show that
    // matching is not by prefix alone.
    for (const char* version : {"3.7.94", "3.4.02", "2.1.27", "3.50", "", "3.8"}) {
        std::string json = std::string(R"({"skeleton": {"spine": ")") + version + R"("}, "bones": [{"name": "root"}]})";
        const char* error = nullptr;
        EXPECT_EQ(readJsonText(loader, json, &error), nullptr) << version;
        EXPECT_NE(std::string(error).find("Unsupported skeleton data version"), std::string::npos) << version;
    }
    // A skeleton object with no spine version is refused as well.
    EXPECT_EQ(readJsonText(loader, R"({"bones": [{"name": "root"}]})"), nullptr);
    // Only the first refusal's full log text is checked; the others are checked through the
    // returned error.
    EXPECT_TRUE(log.contains("Error reading skeleton data: Unsupported skeleton data version: 3.7.94"));
    for (const char* version : {"3.5", "3.6.1"}) {
        // These inputs have no bones at all, so an accepted version still yields data with no
        // bones.
        std::string json = std::string(R"({"skeleton": {"spine": ")") + version + R"("}})";
        spSkeletonData* data = readJsonText(loader, json);
        EXPECT_NE(data, nullptr) << version;
        spSkeletonData_dispose(data);
    }
    // Binary: version 3.7 in the header.
    std::string bytes = readFile(generated("hero.skel"));
    size_t at = bytes.find("3.5.51");
    ASSERT_NE(at, std::string::npos);
    // Offset 2 is the minor digit, so "3.5.51" becomes "3.7.51" with nothing else in the file
    // touched.
    bytes[at + 2] = '7';
    EXPECT_EQ(readBinaryBytes(loader, bytes), nullptr);
    EXPECT_TRUE(log.contains("Unsupported skeleton data version: 3.7.51"));
    spAttachmentLoader_dispose(loader);
}

// A missing file must give null from both readers and log its full path.
TEST(SpineReader, MissingFileLogsItsPath) {
    LogCapture log;
    spAttachmentLoader* loader = makePlainLoader();
    spSkeletonJson* json = spSkeletonJson_create(loader);
    EXPECT_EQ(spSkeletonJson_readSkeletonDataFile(json, "/nonexistent/hero.json"), nullptr);
    spSkeletonBinary* binary = spSkeletonBinary_create(loader);
    EXPECT_EQ(spSkeletonBinary_readSkeletonDataFile(binary, "/nonexistent/hero.skel"), nullptr);
    EXPECT_TRUE(log.contains("Unable to read skeleton file: /nonexistent/hero.json"));
    EXPECT_TRUE(log.contains("Unable to read skeleton file: /nonexistent/hero.skel"));
    spSkeletonJson_dispose(json);
    spSkeletonBinary_dispose(binary);
    spAttachmentLoader_dispose(loader);
}

// Installs a read-file hook and checks that both the atlas load and the skeleton load go through
// it.
TEST(SpineReader, FileReadHookIsUsedAndItsBlockFreed) {
    static int calls;
    calls = 0; // a static (the hook captures nothing): counted afresh by each run of the test
    spSetReadFileHook([](const char* path, int* length) -> char* {
        ++calls;
        std::string text = readFile(path);
        // The block is allocated with spMalloc rather than new, because the library takes
        // ownership of what the hook returns.
        char* block = static_cast<char*>(spMalloc(text.size()));
        std::memcpy(block, text.data(), text.size());
        *length = static_cast<int>(text.size());
        return block;
    });
    spAtlas* atlas = spAtlas_createFromFile(fixture("hero.atlas").c_str(), nullptr);
    spSkeletonJson* reader = spSkeletonJson_createWithAtlas(atlas);
    spSkeletonData* data = spSkeletonJson_readSkeletonDataFile(reader, fixture("hero.json").c_str());
    // The hook is removed before any check, so later tests read files the normal way even if this
    // one fails.
    spSetReadFileHook(nullptr);
    // One call for the atlas file and one for the JSON file.
    EXPECT_EQ(calls, 2);
    EXPECT_NE(data, nullptr);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
    spAtlas_dispose(atlas);
}

// The loader protocol: every attachment is created, filled in, then
// configured (linked meshes after their parent), and given back to the
// loader when the data goes.
namespace {

// super must stay the first member, because the callbacks turn the spAttachmentLoader pointer they
// receive back into a Recorder by a plain cast.
struct Recorder {
    spAttachmentLoader super;
    // The atlas loader that does the real creation; the recorder only forwards to it and logs.
    spAtlasAttachmentLoader* inner;
    // Points at a vector owned by the test, which must outlive the recorder.
    std::vector<std::string>* log;
};

spAttachment* recorderCreate(spAttachmentLoader* self, spSkin* skin, spAttachmentType type, const char* name,
                             const char* path) {
    auto* r = reinterpret_cast<Recorder*>(self);
    spAttachment* a = spAttachmentLoader_createAttachment(&r->inner->super, skin, type, name, path);
    // On failure the inner loader's two error parts are copied onto the outer loader, since that
    // is the one the reader inspects.
    if (!a) spAttachmentLoader_setError(self, r->inner->super.error1, r->inner->super.error2);
    return a;
}

void recorderConfigure(spAttachmentLoader* self, spAttachment* a) {
    auto* r = reinterpret_cast<Recorder*>(self);
    std::string line = std::string("configure ") + a->name;
    if (a->type == SP_ATTACHMENT_MESH) {
        auto* m = reinterpret_cast<spMeshAttachment*>(a);
        line += " vertices " + std::to_string(m->super.worldVerticesLength) + " triangles " +
                std::to_string(m->trianglesCount) + (m->uvs ? " uvs" : "");
    } else if (a->type == SP_ATTACHMENT_REGION) {
        auto* reg = reinterpret_cast<spRegionAttachment*>(a);
        // A region whose first uv pair is still zero is logged as no-uvs, which shows whether uvs
        // were computed before configure ran.
        line += reg->uvs[0] != 0 || reg->uvs[1] != 0 ? " uvs" : " no-uvs";
    }
    // The reader records the loader it used on each attachment, and that must be the recorder, not
    // the inner atlas loader.
    EXPECT_EQ(a->attachmentLoader, self);
    r->log->push_back(line);
}

// Only logs; the actual freeing of the attachment is left to the library.
void recorderDisposeAttachment(spAttachmentLoader* self, spAttachment* a) {
    reinterpret_cast<Recorder*>(self)->log->push_back(std::string("dispose ") + a->name);
}

// The inner loader is disposed before the outer one is deinitialised, and the log line marks that
// the loader itself went.
void recorderDispose(spAttachmentLoader* self) {
    auto* r = reinterpret_cast<Recorder*>(self);
    r->log->push_back("dispose loader");
    spAttachmentLoader_dispose(&r->inner->super);
    spAttachmentLoader_deinit(self);
}

}  // namespace

// Records the configure and dispose calls the reader makes on a wrapping loader, for a good read
// and for one that fails partway.
TEST(SpineReader, LoaderProtocol) {
    std::vector<std::string> log;
    spAtlas* atlas = spAtlas_createFromFile(fixture("hero.atlas").c_str(), nullptr);
    // spCalloc zeroes the block, so inner and log are null until they are set below.
    auto* loader = static_cast<Recorder*>(spCalloc(1, sizeof(Recorder)));
    spAttachmentLoader_init(&loader->super, recorderDispose, recorderCreate, recorderConfigure, recorderDisposeAttachment);
    loader->inner = spAtlasAttachmentLoader_create(atlas);
    loader->log = &log;
    spSkeletonJson* reader = spSkeletonJson_create(&loader->super);
    std::string json = readFile(fixture("hero.json"));
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
    ASSERT_NE(data, nullptr);
    // Seven attachments are configured in file order, and the linked cape comes last, by which
    // time it already shows its parent's 8 vertices and 6 triangles.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "configure body uvs", "configure head uvs", "configure cape vertices 8 triangles 6 uvs",
                       "configure box", "configure marker", "configure helmet uvs",
                       // the linked mesh last, with its parent's geometry
                       "configure cape vertices 8 triangles 6 uvs"}));
    log.clear();
    spSkeletonData_dispose(data);
    // Disposing the data hands each of the 7 attachments back to the loader.
    EXPECT_EQ(log.size(), 7u);
    // rfind with a start position of 0 only matches at the start, so this works as a prefix test.
    EXPECT_EQ(log[0].rfind("dispose ", 0), 0u);
    log.clear();

    // A region the atlas lacks fails the read with the loader's error.
    LogCapture capture;
    std::string broken = json;
    // The 16 characters replaced are "path": "helmet" exactly, so the following , "x" stays in
    // place and only the region name changes, to nohelm.
    broken.replace(broken.find("\"path\": \"helmet\", \"x\""), 16, "\"path\": \"nohelm\"");
    EXPECT_EQ(spSkeletonJson_readSkeletonData(reader, broken.data(), static_cast<int>(broken.size())), nullptr);
    // The reader adds its own prefix to the text recorderCreate copied from the atlas loader.
    EXPECT_STREQ(reader->error, "Error reading attachment: Region not found: nohelm");
    // What was configured before the failure went back to the loader.
    size_t configured = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("configure", 0) == 0; });
    size_t disposed = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("dispose", 0) == 0; });
    // The log was cleared before this read, so every attachment configured before the failure must
    // also have been disposed.
    EXPECT_EQ(configured, disposed);
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(&loader->super);
    // Disposing the recorder logs its own line last, after any attachment disposals.
    EXPECT_EQ(log.back(), "dispose loader");
    spAtlas_dispose(atlas);
}

// Reference errors a hot-updated file could carry.
TEST(SpineReader, RefusesBrokenReferences) {
    // Each case appends its own text to a shared head and expects null data and an error that
    // contains the given text.
    spAttachmentLoader* loader = makePlainLoader();
    // head leaves the top-level object open; each case's text closes it, except the last case,
    // whose missing closing brace makes the JSON invalid.
    const std::string head = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "root"}, {"name": "b", "parent": "root"}],
                               "slots": [{"name": "s", "bone": "b"}])";
    const struct {
        const char* rest;
        const char* error;
    } cases[] = {
        {R"(, "ik": [{"name": "i", "bones": ["b", "zz"], "target": "root"}]})", "Constraint bone not found: zz"},
        {R"(, "ik": [{"name": "i", "bones": [], "target": "root"}]})", "IK constraint needs 1 or 2 bones: i"},
        {R"(, "path": [{"name": "p", "bones": ["b"], "target": "nope"}]})", "Path target slot not found: nope"},
        {R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [0,0,1,1], "triangles": [0,1,2], "vertices": [0,0,1,1]}}}}})",
         "Mesh triangle index out of range"},
        {R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [0,0,1,1], "triangles": [0,1,1], "vertices": [1,7,0,0,1, 1,0,0,0,1]}}}}})",
         "Weighted vertex bone out of range"},
        {R"(, "skins": {"default": {"s": {"m": {"type": "linkedmesh", "parent": "ghost"}}}}})", "Parent mesh not found: ghost"},
        {R"(, "skins": {"default": {"s": {"m": {"type": "cloud"}}}}})", "Unknown attachment type: cloud"},
        {R"(, "skins": {"default": {"s": {"m": {"type": "linkedmesh", "parent": "p"}, "m": {"type": "point"}}}}})",
         "Attachment defined twice: m"},
        {R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"time": 1}, {"time": 0.5}]}}}}})", "Frames out of order in animation: a"},
        {R"(, "animations": {"a": {"drawOrder": [{"time": 0, "offsets": [{"slot": "s", "offset": 3}]}]}}})", "Draw order offset out of range"},
        {R"(, "animations": {"a": {"events": [{"time": 0, "name": "nothing"}]}}})", "Event not found: nothing"},
        {R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"time": 0, "curve": [0.1, 0.2]}, {"time": 1}]}}}}})", "Bad curve"},
        {R"(, "bones2": 1)", "Invalid JSON"},
    };
    // Cases include triangle index 2 with only two vertices, a weighted vertex naming bone 7 when
    // there are 2 bones, frames at times 1 then 0.5, and a draw order offset of 3 with a single
    // slot.
    for (const auto& c : cases) {
        const char* error = nullptr;
        spSkeletonData* data = readJsonText(loader, head + c.rest, &error);
        EXPECT_EQ(data, nullptr) << c.rest;
        // The case text and the actual error are added to the message, so a mismatch shows which
        // case failed and what came back.
        EXPECT_NE(std::string(error).find(c.error), std::string::npos) << c.rest << " gave " << error;
        spSkeletonData_dispose(data);
    }
    spAttachmentLoader_dispose(loader);
}
