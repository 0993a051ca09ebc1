// The atlas records and the factory: sprite frames cut from the render
// texture and the references they hold; the factory's file and text rules
// (read as text or as bytes, data cached by name, the atlas image path), the
// atlas lookups by texture index, the shared runtime instance and its
// per-frame registration, and tearing the factory down under live armatures.
#include <unistd.h>

#include <filesystem>

#include "IntegrationSupport.h"
#include "editor-support/SpriteFrame.h"
#include "platform/linux/FileUtilsApple.h"

namespace dbint {
namespace {

std::vector<EngineTextureData*> regions(TextureAtlasData* atlas)
{
    std::vector<EngineTextureData*> out;
    for (auto& entry : atlas->textures)
        out.push_back(EngineTextureData::from(entry.second));
    return out;
}

using AtlasTest = IntegrationTest;

TEST_F(AtlasTest, RenderTexturesCutFramesAndGiveBackTheirReferences)
{
    EngineFactory* factory = EngineFactory::getFactory();
    auto* atlas = static_cast<EngineTextureAtlasData*>(
        factory->parseTextureAtlasData(kBricksAtlas1, strlen(kBricksAtlas1), nullptr));
    ASSERT_NE(atlas, nullptr);
    for (EngineTextureData* region : regions(atlas)) {
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->spriteFrame, nullptr);
    }
    Texture2D* a = page1;
    Texture2D* b = makeTexture(256, 128, 9);
    const int32_t countA = a->refCount();

    atlas->setRenderTexture(a);
    atlas->setRenderTexture(a); // the same texture again: no second reference
    drainAutoreleased();
    EXPECT_EQ(a->refCount(), countA + 1 + 3) << "the atlas and the three frames";
    auto* rot = EngineTextureData::from(atlas->getTexture("rot"));
    EXPECT_EQ(rot->spriteFrame->rect().width, 20); // a rotated 40 x 20 region lies 20 wide in the page
    EXPECT_EQ(rot->spriteFrame->rect().height, 40);
    EXPECT_TRUE(rot->spriteFrame->isRotated());
    auto* red = EngineTextureData::from(atlas->getTexture("red"));
    EXPECT_EQ(red->spriteFrame->rect().x, 10);
    EXPECT_EQ(red->spriteFrame->rect().width, 30);

    // B without null in between: the regions keep their frames of A.
    atlas->setRenderTexture(b);
    EXPECT_EQ(atlas->getRenderTexture(), b);
    for (EngineTextureData* region : regions(atlas))
        EXPECT_EQ(region->spriteFrame->texture(), a);
    EXPECT_EQ(a->refCount(), countA + 3);

    // Null, then B: every frame goes, then every region gets one of B.
    atlas->setRenderTexture(nullptr);
    for (EngineTextureData* region : regions(atlas))
        EXPECT_EQ(region->spriteFrame, nullptr);
    drainAutoreleased();
    EXPECT_EQ(a->refCount(), countA);
    atlas->setRenderTexture(b);
    for (EngineTextureData* region : regions(atlas))
        EXPECT_EQ(region->spriteFrame->texture(), b);

    // An atlas without regions takes a texture; a recycled atlas holds nothing.
    const char* none = R"({"name": "none", "SubTexture": []})";
    auto* empty = static_cast<EngineTextureAtlasData*>(factory->parseTextureAtlasData(none, strlen(none), a));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getRenderTexture(), a);
    factory->clear(true);
    drainAutoreleased();
    EXPECT_EQ(a->refCount(), countA);
    EXPECT_EQ(b->refCount(), 1);
    b->dropRef();
}

// A file service that records which of its readers the factory used.
class RecordingFiles : public engine::FileUtilsApple {
public:
    std::vector<std::string> reads;
    std::string getStringFromFile(const std::string& name) override
    {
        reads.push_back("text " + name);
        return FileUtilsApple::getStringFromFile(name);
    }
    engine::Data getDataFromFile(const std::string& name) override
    {
        reads.push_back("bytes " + name);
        return FileUtilsApple::getDataFromFile(name);
    }
};

class FactoryFilesTest : public IntegrationTest {
protected:
    void SetUp() override
    {
        IntegrationTest::SetUp();
        char pattern[] = "/tmp/dragonbones-int-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        files = new RecordingFiles();
        engine::FileUtils::setDelegate(files);
        files->initSearchDefaults();
        const std::string hero = readFile(fixture("hero_ske.json"));
        write("hero.json.bin", hero);
        write("HERO.JSON", hero);
        write("hero.dbbin", readFile(ENGINE_DRAGONBONES_DBDT));
        write("empty.bin", "");
        write("broken.json", "{\"armature\": [");
        std::filesystem::create_directories(root + "/a/b");
        write("a/b/atlas.json", R"({"name": "paged", "imagePath": "atlas.png", "SubTexture": []})");
    }
    void TearDown() override
    {
        IntegrationTest::TearDown();
        engine::FileUtils::setDelegate(nullptr);
        std::filesystem::remove_all(root);
    }
    void write(const std::string& name, const std::string& contents)
    {
        std::ofstream(root + "/" + name, std::ios::binary) << contents;
    }
    std::string path(const std::string& name) const { return root + "/" + name; }

    std::string root;
    RecordingFiles* files = nullptr;
};

TEST_F(FactoryFilesTest, PathsChooseTextOrBytes)
{
    struct Case {
        const char* file;
        const char* read; // "text", "bytes" or "" (nothing read)
        bool parsed;
    };
    const Case cases[] = {
        {"hero.json.bin", "text", true}, // ".json" anywhere in the path
        {"HERO.JSON", "bytes", true},    // case-sensitive: bytes, which hold JSON text
        {"hero.dbbin", "bytes", true},   // the binary form
        {"empty.bin", "bytes", false},
        {"broken.json", "text", false},
        {"missing.json", "", false},
    };
    EngineFactory* factory = EngineFactory::getFactory();
    int n = 0;
    for (const Case& c : cases) {
        files->reads.clear();
        DragonBonesData* data = factory->parseDragonBonesDataFile(path(c.file), "case" + std::to_string(n++));
        EXPECT_EQ(data != nullptr, c.parsed) << c.file;
        const std::vector<std::string> expectedReads =
            *c.read ? std::vector<std::string>{std::string(c.read) + " " + path(c.file)} : std::vector<std::string>{};
        EXPECT_EQ(files->reads, expectedReads) << c.file;
        EXPECT_EQ(factory->getDragonBonesData("case" + std::to_string(n - 1)), data) << c.file;
    }
}

TEST_F(FactoryFilesTest, DataIsCachedByNonEmptyName)
{
    EngineFactory* factory = EngineFactory::getFactory();
    DragonBonesData* first = factory->parseDragonBonesDataFile(path("hero.json.bin"), "hero");
    ASSERT_NE(first, nullptr);
    files->reads.clear();
    std::filesystem::remove(path("hero.json.bin"));
    EXPECT_EQ(factory->parseDragonBonesDataFile(path("hero.json.bin"), "hero"), first);
    EXPECT_EQ(factory->parseDragonBonesDataOnly("ignored text", "hero"), first);
    EXPECT_TRUE(files->reads.empty()) << "no file touched";

    // Without a name the file is read (and parsed) again.
    DragonBonesData* again = factory->parseDragonBonesDataFile(path("HERO.JSON"));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_FALSE(files->reads.empty());
}

TEST_F(FactoryFilesTest, AtlasImagePathsAndDataParsedWithoutRegistering)
{
    EngineFactory* factory = EngineFactory::getFactory();
    TextureAtlasData* paged = factory->parseTextureAtlasDataFile(path("a/b/atlas.json"));
    ASSERT_NE(paged, nullptr);
    EXPECT_EQ(paged->imagePath, root + "/a/b/atlas.png");
    EXPECT_EQ(factory->getTextureAtlasData("paged")->front(), paged);
    EXPECT_EQ(factory->parseTextureAtlasDataFile(path("a/b/none.json")), nullptr);

    // Data parsed only: nothing registered; its embedded atlases wait for
    // handleTextureAtlasData, which registers them with their paths as
    // they stand.
    std::string skeleton = readFile(fixture("hero_ske.json"));
    skeleton.insert(skeleton.rfind('}'), R"(, "textureAtlas": [{"name": "emb", "imagePath": "emb.png",
        "SubTexture": [{"name": "x", "width": 4, "height": 4}]}, {"name": "emb2", "imagePath": "emb2.png"}])");
    DragonBonesData* data = factory->parseDragonBonesDataOnly(skeleton, "", 1.0f);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(factory->getDragonBonesData("hero"), nullptr);
    EXPECT_EQ(factory->getTextureAtlasData("emb"), nullptr);
    factory->handleTextureAtlasData(false, "embedded");
    std::vector<TextureAtlasData*>* embedded = factory->getTextureAtlasData("embedded");
    ASSERT_NE(embedded, nullptr);
    ASSERT_EQ(embedded->size(), 2u);
    EXPECT_EQ((*embedded)[0]->imagePath, "emb.png");
    EXPECT_EQ((*embedded)[1]->imagePath, "emb2.png");
    factory->addDragonBonesData(data);
    EXPECT_EQ(factory->getDragonBonesData("hero"), data);

    // The binary form by path; paths that do not exist give null.
    EXPECT_NE(factory->parseDragonBonesDataOnly(path("hero.dbbin")), nullptr);
    EXPECT_EQ(factory->parseDragonBonesDataOnly(path("missing.dbbin")), nullptr);
    write("text.dbbin", skeleton);
    EXPECT_EQ(factory->parseDragonBonesDataOnly(path("text.dbbin")), nullptr) << "no DBDT signature";
}

TEST_F(AtlasTest, AtlasesByTextureIndex)
{
    EngineFactory* factory = loadBricks();
    auto* untextured = factory->parseTextureAtlasData(kBricksAtlas1, strlen(kBricksAtlas1), nullptr);
    factory->parseTextureAtlasData(kBricksAtlas2, strlen(kBricksAtlas2), page2, "solo");
    const std::vector<TextureAtlasData*> list = *factory->getTextureAtlasData("bricks");
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(factory->getTextureAtlasDataByIndex("bricks", 1), list[0]);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("bricks", 2), list[1]);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("bricks", 7), nullptr);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("bricks", 0), nullptr) << "no render texture never matches";
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("nobody", 1), nullptr);

    factory->removeTextureAtlasDataByIndex("bricks", 1);
    factory->removeTextureAtlasDataByIndex("bricks", 1); // nothing left to match
    factory->removeTextureAtlasDataByIndex("bricks", 2);
    ASSERT_NE(factory->getTextureAtlasData("bricks"), nullptr) << "a name whose list is not empty stays";
    EXPECT_EQ(*factory->getTextureAtlasData("bricks"), std::vector<TextureAtlasData*>{untextured});
    factory->removeTextureAtlasDataByIndex("solo", 2);
    EXPECT_EQ(factory->getTextureAtlasData("solo"), nullptr) << "the only atlas removed: the name goes";
}

TEST_F(AtlasTest, OneSharedRuntimeDrivenOncePerPass)
{
    EXPECT_FALSE(EngineFactory::isInit());
    EngineFactory* factory = loadBricks();
    EXPECT_TRUE(EngineFactory::isInit());
    EXPECT_TRUE(manager()->isRegistered(factory));
    EngineArmatureDisplay* events = factory->getSoundEventManager();
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->getArmature(), nullptr);

    // A further factory shares the instance and is not registered; its
    // update advances the same clock.
    auto* second = new EngineFactory();
    EXPECT_EQ(second->getDragonBones(), factory->getDragonBones());
    EXPECT_FALSE(manager()->isRegistered(second));
    WorldClock* clock = EngineFactory::getClock();
    const float before = clock->time;
    second->update(0.5f);
    EXPECT_FLOAT_EQ(clock->time, before + 0.5f);
    pass(0.25f);
    EXPECT_FLOAT_EQ(clock->time, before + 0.75f);
    delete second;

    // A build that finds no armature adds nothing.
    auto armatures = [] {
        int n = 0;
        for (BaseObject* object : BaseObject::getAllObjects())
            n += object->getClassTypeIndex() == Armature::getTypeIndex() && !object->isInPool();
        return n;
    };
    EXPECT_EQ(factory->buildArmatureDisplay("nobody"), nullptr);
    EXPECT_EQ(armatures(), 0);
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("bricks");
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(clock->contains(display->getArmature()));
    EXPECT_EQ(armatures(), 3) << "with its two nested armatures";

    factory->stopSchedule();
    EXPECT_FALSE(manager()->isRegistered(factory));
    releaseEverything();
    EXPECT_FALSE(EngineFactory::isInit());
    EXPECT_EQ(EngineFactory::getClock(), nullptr);
    EXPECT_TRUE(manager()->isRegistered(EngineFactory::getFactory())) << "a new factory, a new instance";
}

TEST_F(AtlasTest, AFactoryThatDroveTheRuntimeHandsItOn)
{
    auto* scriptMade = new EngineFactory(); // made the shared instance
    EngineFactory* processWide = EngineFactory::getFactory();
    EXPECT_TRUE(manager()->isRegistered(scriptMade));
    EXPECT_FALSE(manager()->isRegistered(processWide));
    delete scriptMade;
    EXPECT_TRUE(manager()->isRegistered(processWide));
}

TEST_F(AtlasTest, DestroyingTheFactoryUnderLiveArmatures)
{
    EngineFactory* factory = loadHero();
    EngineArmatureDisplay* kept = factory->buildArmatureDisplay("hero");
    EngineArmatureDisplay* disposed = factory->buildArmatureDisplay("hero");
    ASSERT_TRUE(kept && disposed);
    kept->holdRef(); // as a script would
    disposed->dispose();

    // Asked from an event callback, inside the runtime's own advance: the
    // instance goes when the advance returns.
    int calls = 0;
    kept->addDBEventListener(EventObject::FRAME_EVENT, nullptr);
    kept->setDBEventCallback([&calls](EventObject*) {
        ++calls;
        EngineFactory::destroyFactory();
        EXPECT_FALSE(EngineFactory::isInit());
    });
    for (int i = 0; i < 12 && EngineFactory::isInit(); ++i)
        pass(0.125f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(EngineFactory::getClock(), nullptr);
    pass(0.125f);

    // The armature outlives the runtime and still goes away cleanly.
    kept->setDBEventCallback(nullptr);
    kept->dispose();
    EXPECT_EQ(kept->getArmature(), nullptr);
    kept->dropRef();
    EngineFactory* next = EngineFactory::getFactory();
    EXPECT_NE(EngineFactory::getClock(), nullptr);
    EXPECT_TRUE(manager()->isRegistered(next));
}

} // namespace
} // namespace dbint
