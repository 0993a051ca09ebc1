// Linked meshes ("share"): a mesh display that takes its vertices, triangles
// and weights from another mesh, shown with its own texture. It plays its own
// deform timelines; without one in an animation it follows its source's
// unless it says otherwise ("inheritDeform": false). A link to nothing loses
// that display only, never the file.
#include <gtest/gtest.h>

#include <cstring>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

// Skin "default": slot "cape" shows the weighted mesh "cape" (bones "root"
// and "tail", the tail at (0, 10)). Skin "red": "cape_red" shares it; "cape_odd"
// shares it without following its deformations; "cape_lost" shares a mesh
// that does not exist. Over its 10 frames, animation "sway" moves the
// source's third vertex by (0, 4) and the red one's second vertex by (6, 0);
// "flap" moves only the source's third vertex, by (0, 8).
const char* const kLinked = R"({"name": "l", "version": "5.5", "frameRate": 10,
 "armature": [{"name": "a",
  "bone": [{"name": "root"}, {"name": "tail", "parent": "root", "transform": {"y": 10}}],
  "slot": [{"name": "cape", "parent": "root"}],
  "skin": [
   {"name": "red", "slot": [{"name": "cape", "display": [
     {"type": "mesh", "name": "cape_red", "share": "cape", "skin": "default"},
     {"type": "mesh", "name": "cape_odd", "share": "cape", "inheritDeform": false},
     {"type": "mesh", "name": "cape_lost", "share": "nowhere"}]}]},
   {"name": "default", "slot": [{"name": "cape", "display": [
     {"type": "mesh", "name": "cape", "vertices": [0, 0, 10, 0, 0, 10], "uvs": [0, 0, 1, 0, 0, 1],
      "triangles": [0, 1, 2], "weights": [1, 0, 1, 1, 0, 1, 1, 1, 1], "slotPose": [1, 0, 0, 1, 0, 0],
      "bonePose": [0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 10]}]}]}],
  "animation": [
   {"name": "sway", "duration": 10, "ffd": [
     {"name": "cape", "skin": "default", "slot": "cape",
      "frame": [{"duration": 10, "tweenEasing": 0}, {"duration": 0, "offset": 4, "vertices": [0, 4]}]},
     {"name": "cape_red", "skin": "red", "slot": "cape",
      "frame": [{"duration": 10, "tweenEasing": 0}, {"duration": 0, "offset": 2, "vertices": [6, 0]}]}]},
   {"name": "flap", "duration": 10, "ffd": [
     {"name": "cape", "slot": "cape",
      "frame": [{"duration": 10, "tweenEasing": 0}, {"duration": 0, "offset": 4, "vertices": [0, 8]}]}]}]
 }]})";

struct Shown {
    std::vector<float> vertices;
    std::string texture;
};

Shown show(TestFactory& factory, const std::string& skin, int display, const std::string& animation) {
    Armature* armature = factory.buildArmature("a", "l", skin);
    EXPECT_NE(armature, nullptr);
    if (armature == nullptr) return {};
    Slot* slot = armature->getSlot("cape");
    slot->setDisplayIndex(display);
    armature->getAnimation()->play(animation);
    armature->advanceTime(0.5f);
    Shown shown{static_cast<RecordingSlot*>(slot)->meshVertices,
                slot->getTextureData() != nullptr ? slot->getTextureData()->name : ""};
    armature->dispose();
    factory.instance()->advanceTime(0.0f);
    return shown;
}

TEST(LinkedMeshTest, SharedGeometryOwnTexturesAndDeforms) {
    TestFactory factory;
    const std::string atlas = R"({"name": "l", "width": 64, "height": 64, "SubTexture": [
        {"name": "cape", "x": 0, "y": 0, "width": 32, "height": 32},
        {"name": "cape_red", "x": 32, "y": 0, "width": 32, "height": 32},
        {"name": "cape_odd", "x": 0, "y": 32, "width": 32, "height": 32}]})";
    factory.parseTextureAtlasData(atlas.data(), atlas.size(), nullptr, "l");
    DragonBonesData* data = factory.parseDragonBonesData(kLinked, std::strlen(kLinked), "l");
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    ArmatureData* armature = data->getArmature("a");
    const MeshDisplayData* source = armature->getMesh("default", "cape", "cape");
    const MeshDisplayData* red = armature->getMesh("red", "cape", "cape_red");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->vertices.weight, source->vertices.weight);
    EXPECT_TRUE(red->vertices.isShared);
    // The lost link is an empty place in the list (indices stay put).
    const std::vector<DisplayData*>* redDisplays = armature->getSkin("red")->getDisplays("cape");
    ASSERT_EQ(redDisplays->size(), 3u);
    EXPECT_EQ((*redDisplays)[2], nullptr);

    // Halfway through: each mesh with its own texture, the source and the
    // red one with their own deformations, the odd one with none.
    struct Case {
        const char* what;
        const char* skin;
        int display;
        const char* animation;
        std::vector<float> vertices;
        const char* texture;
    };
    const Case cases[] = {
        {"source, own deform", "default", 0, "sway", {0, 0, 10, 0, 0, 12}, "cape"},
        {"linked, own deform", "red", 0, "sway", {0, 0, 13, 0, 0, 10}, "cape_red"},
        {"linked, source's deform", "red", 0, "flap", {0, 0, 10, 0, 0, 14}, "cape_red"},
        {"linked, not following", "red", 1, "flap", {0, 0, 10, 0, 0, 10}, "cape_odd"},
    };
    for (const Case& c : cases) {
        const Shown shown = show(factory, c.skin, c.display, c.animation);
        ASSERT_EQ(shown.vertices.size(), c.vertices.size()) << c.what;
        for (std::size_t i = 0; i < c.vertices.size(); ++i) EXPECT_NEAR(shown.vertices[i], c.vertices[i], 1e-4) << c.what;
        EXPECT_EQ(shown.texture, c.texture) << c.what;
    }
}

// Links to links: a chain of 2,000 declared against its order links in
// one pass through it (work grows with the links, not with their square or
// cube), each mesh ending up with the chain's geometry; two meshes that
// share each other are dropped.
TEST(LinkedMeshTest, ChainsLinkInOnePassAndRingsAreDropped) {
    const int count = 2000;
    std::string displays;
    for (int i = 0; i < count; ++i) {
        displays += "{\"type\": \"mesh\", \"name\": \"l" + std::to_string(i) + "\", \"share\": \"l" +
                    std::to_string(i + 1) + "\"},";
    }
    displays += "{\"type\": \"mesh\", \"name\": \"l" + std::to_string(count) +
                "\", \"vertices\": [0, 0, 4, 0, 0, 4], \"uvs\": [0, 0, 1, 0, 0, 1], \"triangles\": [0, 1, 2]},"
                "{\"type\": \"mesh\", \"name\": \"p\", \"share\": \"q\"}, {\"type\": \"mesh\", \"name\": \"q\", \"share\": \"p\"}";
    const std::string text = "{\"name\": \"c\", \"armature\": [{\"name\": \"a\", \"bone\": [{\"name\": \"r\"}],"
                             " \"slot\": [{\"name\": \"s\", \"parent\": \"r\"}],"
                             " \"skin\": [{\"slot\": [{\"name\": \"s\", \"display\": [" + displays + "]}]}]}]}";
    TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(text.data(), text.size(), "c");
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    const ArmatureData* armature = data->getArmature("a");
    const MeshDisplayData* first = armature->getMesh("", "s", "l0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->vertices.data, data);
    EXPECT_EQ(data->intArray[first->vertices.offset], 3);
    const std::vector<DisplayData*>& list = *armature->defaultSkin->getDisplays("s");
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count + 3));
    EXPECT_EQ(list[count + 1], nullptr);
    EXPECT_EQ(list[count + 2], nullptr);
}

// A skin that a later skin of the same name replaces leaves nothing behind:
// its linked mesh is not linked (its display went back to the pool, and may
// already serve the later skin's own mesh), its child armature is not looked
// for.
TEST(LinkedMeshTest, AReplacedSkinTakesItsLinksWithIt) {
    const std::string text = R"({"name": "d", "armature": [{"name": "a", "bone": [{"name": "r"}],
      "slot": [{"name": "s", "parent": "r"}],
      "skin": [
       {"name": "default", "slot": [{"name": "s", "display": [{"type": "mesh", "name": "tri",
          "vertices": [0, 0, 4, 0, 0, 4], "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]}]},
       {"name": "red", "slot": [{"name": "s", "display": [{"type": "mesh", "name": "x", "share": "tri"},
          {"type": "armature", "name": "a"}]}]},
       {"name": "red", "slot": [{"name": "s", "display": [{"type": "mesh", "name": "quad",
          "vertices": [0, 0, 4, 0, 4, 4, 0, 4], "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 0, 2, 3]}]}]}]}]})";
    TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(text.data(), text.size(), "d");
    ASSERT_NE(data, nullptr) << BaseFactory::_jsonParser.lastError();
    const MeshDisplayData* quad = data->getArmature("a")->getMesh("red", "s", "quad");
    ASSERT_NE(quad, nullptr);
    EXPECT_FALSE(quad->vertices.isShared);
    EXPECT_EQ(data->intArray[quad->vertices.offset], 4);
    EXPECT_EQ(data->getArmature("a")->getSkin("red")->getDisplays("s")->size(), 1u);
}

// The DBDT form of a linked mesh: the display names its source in the
// header; the geometry block is the source's.
TEST(LinkedMeshTest, BinaryLinkedMeshSharesTheBlock) {
    const std::string header = R"({"name": "b", "armature": [{"name": "a", "bone": [{"name": "root"}],
      "slot": [{"name": "s", "parent": "root"}],
      "skin": [{"name": "default", "slot": [{"name": "s", "display": [
        {"type": "mesh", "name": "m", "offset": 0}, {"type": "mesh", "name": "n", "share": "m"}]}]}]}]})";
    // Ints: 3 vertices, 1 triangle, floats at 0, no weights, indices 0 1 2.
    const std::int16_t ints[] = {3, 1, 0, -1, 0, 1, 2, 0};
    const float floats[] = {0, 0, 10, 0, 0, 10, 0, 0, 1, 0, 0, 1};
    std::string bytes = dbdtWithoutArrays(header);
    std::string arrays(reinterpret_cast<const char*>(ints), sizeof ints);
    arrays.append(reinterpret_cast<const char*>(floats), sizeof floats);
    const std::string offsets = "\"offset\": [0,14,16,48,64,0,64,0,64,0,64,0]";
    bytes.replace(bytes.find("\"offset\": [0,0,0,0,0,0,0,0,0,0,0,0]"), 35, offsets);
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size() - 12);
    std::memcpy(&bytes[8], &length, 4);
    bytes += arrays;
    TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(bytes.data(), bytes.size(), "b");
    ASSERT_NE(data, nullptr) << BaseFactory::_binaryParser.lastError();
    const ArmatureData* armature = data->getArmature("a");
    EXPECT_EQ(armature->getMesh("default", "s", "n")->vertices.offset, 0u);
    EXPECT_EQ(armature->getMesh("default", "s", "n")->vertices.data, data);
}

}  // namespace
}  // namespace dbtest
