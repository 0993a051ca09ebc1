// Shared fixture of the DragonBones integration tests: a script engine (the
// displays' material lists are script arrays), a GL context for the
// middleware manager, middleware page textures, the factory, small skeletons
// written for the cases, and readers of what one manager pass wrote. Every
// runtime object is released at the end of a test, as the engine's clean-up
// does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "ReleaseRuntime.h"
#include "base/Ref.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/Texture2D.h"
#include "editor-support/dragonbones/EngineArmatureDisplay.h"
#include "editor-support/dragonbones/EngineFactory.h"
#include "editor-support/dragonbones/EngineSlot.h"
#include "editor-support/dragonbones/EngineTextureAtlasData.h"
#include "kits/dragonbones/DragonBonesHeaders.h"
#include "tests/native/middleware/MaterialListDrawing.h"
#include "tests/native/script/ScriptTestSupport.h"

namespace dbint {

using namespace dragonBones;
using engine::middleware::MiddlewareManager;
using engine::middleware::MiddlewareVertex;
using engine::middleware::Texture2D;

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const std::string& name)
{
    return std::string(ENGINE_FIXTURES_DIR) + "/dragonbones/" + name;
}

// Two pages: "bricks" regions on page 1 (256 x 128) and the "blue" region on
// page 2 (64 x 64), both registered under the name "bricks".
constexpr const char* kBricksAtlas1 = R"({"name": "bricks", "imagePath": "bricks.png", "width": 256, "height": 128,
  "SubTexture": [
    {"name": "red", "x": 10, "y": 20, "width": 30, "height": 40},
    {"name": "rot", "x": 100, "y": 0, "width": 40, "height": 20, "rotated": true},
    {"name": "tiny", "x": 0, "y": 100, "width": 8, "height": 8}
  ]})";
constexpr const char* kBricksAtlas2 = R"({"name": "bricks", "imagePath": "bricks2.png", "width": 64, "height": 64,
  "SubTexture": [{"name": "blue", "x": 0, "y": 0, "width": 16, "height": 16}]})";

// "bricks": slots a, b (normal, b coloured), c (add), m (a mesh on a rotated
// region), nest (multiply, showing armature "inner", which shows "innermost"
// in its slot deep, turned by 90 degrees).
constexpr const char* kBricksSkeleton = R"({"name": "bricks", "version": "5.5", "frameRate": 24,
 "armature": [
  {"name": "bricks",
   "bone": [{"name": "root", "length": 2}, {"name": "b1", "parent": "root", "transform": {"x": 50, "y": -20}}],
   "slot": [{"name": "a", "parent": "root"},
            {"name": "b", "parent": "root", "color": {"aM": 100, "rM": 50, "gM": 0}},
            {"name": "c", "parent": "root", "blendMode": "add"},
            {"name": "m", "parent": "root"},
            {"name": "nest", "parent": "b1", "blendMode": "multiply"}],
   "skin": [{"name": "default", "slot": [
     {"name": "a", "display": [{"name": "red", "pivot": {"x": 0, "y": 0}}]},
     {"name": "b", "display": [{"name": "red"}]},
     {"name": "c", "display": [{"name": "red"}]},
     {"name": "m", "display": [{"type": "mesh", "name": "rot", "vertices": [0, 0, 10, 0, 0, 10],
                                "uvs": [0, 0, 1, 0, 0.25, 0.75], "triangles": [0, 1, 2]}]},
     {"name": "nest", "display": [{"type": "armature", "name": "inner"}]}]}]},
  {"name": "inner",
   "bone": [{"name": "root"}, {"name": "r", "parent": "root", "transform": {"x": 10, "skX": 90, "skY": 90}}],
   "slot": [{"name": "i", "parent": "root"}, {"name": "deep", "parent": "r"}],
   "skin": [{"name": "default", "slot": [
     {"name": "i", "display": [{"name": "blue"}]},
     {"name": "deep", "display": [{"type": "armature", "name": "innermost"}]}]}]},
  {"name": "innermost",
   "bone": [{"name": "root"}],
   "slot": [{"name": "x", "parent": "root"}],
   "skin": [{"name": "default", "slot": [{"name": "x", "display": [{"name": "tiny", "pivot": {"x": 0, "y": 0}}]}]}]}
 ]})";

// A material entry as the script reads it.
struct Material {
    uint32_t texture, source, destination, indexCount;
    bool operator==(const Material& o) const
    {
        return texture == o.texture && source == o.source && destination == o.destination &&
               indexCount == o.indexCount;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Material& m)
{
    return out << "{" << m.texture << ", " << m.source << ", " << m.destination << ", " << m.indexCount << "}";
}

class IntegrationTest : public ScriptTest {
protected:
    void SetUp() override
    {
        view = gltest::makeView();
        ScriptTest::SetUp();
        page1 = makeTexture(256, 128, 1);
        page2 = makeTexture(64, 64, 2);
    }

    void TearDown() override
    {
        releaseEverything();
        page1->dropRef();
        page2->dropRef();
        drainAutoreleased();
        ScriptTest::TearDown();
        MiddlewareManager::destroyInstance();
    }

    static Texture2D* makeTexture(int width, int height, int index)
    {
        auto* texture = new Texture2D();
        texture->setPixelsWide(width);
        texture->setPixelsHigh(height);
        texture->setRealTextureIndex(index);
        return texture;
    }

    static void drainAutoreleased() { engine::DeferredReleaseRegistry::shared()->currentPool()->drain(); }

    static void releaseEverything() { releaseRuntime(); }

    // The bricks skeleton with its two pages.
    EngineFactory* loadBricks(bool withTextures = true)
    {
        EngineFactory* factory = EngineFactory::getFactory();
        factory->parseTextureAtlasData(kBricksAtlas1, strlen(kBricksAtlas1), withTextures ? page1 : nullptr);
        factory->parseTextureAtlasData(kBricksAtlas2, strlen(kBricksAtlas2), withTextures ? page2 : nullptr);
        EXPECT_NE(factory->parseDragonBonesData(kBricksSkeleton, strlen(kBricksSkeleton)), nullptr);
        return factory;
    }

    // The hero fixture (its page is page1), on the process-wide factory.
    EngineFactory* loadHero()
    {
        EngineFactory* factory = EngineFactory::getFactory();
        const std::string atlas = readFile(fixture("hero_tex.json"));
        const std::string skeleton = readFile(fixture("hero_ske.json"));
        factory->parseTextureAtlasData(atlas.data(), atlas.size(), page1);
        EXPECT_NE(factory->parseDragonBonesData(skeleton.data(), skeleton.size()), nullptr);
        return factory;
    }

    static MiddlewareManager* manager() { return MiddlewareManager::getInstance(); }
    static void pass(float dt = 0.0f) { manager()->update(dt); }

    static std::vector<MiddlewareVertex> vertices() { return middlewaretest::sharedVertices(manager()); }
    static std::vector<uint16_t> indices() { return middlewaretest::sharedIndices(manager()); }
    template <class Word>
    static std::vector<Word> words(se::Object* array)
    {
        return middlewaretest::arrayWords<Word>(array);
    }
    // Word 1 of the material list and its entries.
    static std::vector<Material> materials(EngineArmatureDisplay* display, uint32_t* indexOffset = nullptr)
    {
        std::vector<uint32_t> w = words<uint32_t>(display->getMaterialData());
        std::vector<Material> out;
        if (w.size() < 2)
            return out;
        if (indexOffset)
            *indexOffset = w[1];
        for (uint32_t k = 0; k < w[0] && 5 + 4 * k < w.size(); ++k)
            out.push_back({w[2 + 4 * k], w[3 + 4 * k], w[4 + 4 * k], w[5 + 4 * k]});
        return out;
    }

    static EngineSlot* slotOf(EngineArmatureDisplay* display, const std::string& name)
    {
        return EngineSlot::from(display->getArmature()->getSlot(name));
    }
    // Shows only the named slots of the armature.
    static void showOnly(EngineArmatureDisplay* display, const std::vector<std::string>& names)
    {
        for (Slot* slot : display->getArmature()->getSlots())
            slot->setVisible(std::find(names.begin(), names.end(), slot->getName()) != names.end());
    }

    std::unique_ptr<EngineGLView> view;
    Texture2D* page1 = nullptr;
    Texture2D* page2 = nullptr;
};

} // namespace dbint
