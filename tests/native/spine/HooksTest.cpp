// The Spine runtime's host hooks and the attachment loader: attachment
// records, page textures with their filters, wraps, sizes and references,
// and files read through the file service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "SpineIntegrationSupport.h"
#include "editor-support/spine-support/AttachmentVertices.h"
#include "editor-support/spine-support/EngineAttachmentLoader.h"
#include "platform/FileUtils.h"

using namespace spinetest;

namespace {

using Parameters = std::vector<unsigned>;

// The fixture builds atlases from text. atlasFromText sets `current` before every create so that
// the static page loader can reach this test's textures.
class HooksTest : public SpineIntegrationTest {
protected:
    // Records the parameter requests of a texture.
    static void listen(engine::middleware::Texture2D* texture, std::vector<Parameters>* heard)
    {
        // Each parameter request appends one entry: the index first, then min, mag, wrap S and
        // wrap T. A test can then compare the whole list of requests against a single expected
        // entry.
        texture->setTexParamCallback([heard](int index, unsigned min, unsigned mag, unsigned s, unsigned t) {
            heard->push_back({static_cast<unsigned>(index), min, mag, s, t});
        });
    }

    // Ignores the page's file name and returns textures[0] for every page. It reads `current`, so
    // it is only usable while atlasFromText's create is running.
    static engine::middleware::Texture2D* firstTexture(const char*) { return static_cast<HooksTest*>(current)->textures[0]; }

    spAtlas* atlasFromText(const std::string& text)
    {
        // `current` must be set before the create, because the loader dereferences it during
        // spAtlas_create.
        current = this;
        installSpineRuntimeHooks();
        setSpinePageTextureLoader(firstTexture);
        spAtlas* atlas = spAtlas_create(text.data(), static_cast<int>(text.size()), "", nullptr);
        // The loader is cleared after the create. The last step of
        // PageSizeComesFromTheTextureOnceItHasOne then creates an atlas without one and expects no
        // texture on its page.
        setSpinePageTextureLoader(nullptr);
        return atlas;
    }
};

TEST_F(HooksTest, RegionAndMeshAttachmentsCarryTheirRecords)
{
    Held<spine::SpineAnimation> hero(loadHero());
    // The hero fixture's body slot shows a region. The record must point at textures[0],
    // hero.png's texture.
    auto* body = reinterpret_cast<spRegionAttachment*>(hero->findSlot("body")->attachment);
    auto* record = hero->verticesOfRegion(body);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texture, textures[0]);
    ASSERT_EQ(record->triangles->vertexCount, 4);
    // The four corners take their u and v pairwise from the attachment's uvs: corner k reads
    // uvs[2k] and uvs[2k+1].
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(record->triangles->vertices[k].u, body->uvs[2 * k]);
        EXPECT_EQ(record->triangles->vertices[k].v, body->uvs[2 * k + 1]);
    }
    ASSERT_EQ(record->triangles->indexCount, 6);
    // Two triangles, 0,1,2 and 2,3,0, share the diagonal from corner 0 to corner 2.
    EXPECT_EQ(std::vector<uint16_t>(record->triangles->indices, record->triangles->indices + 6),
              (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));

    // A mesh of 12 world-vertex floats: 6 vertices over its own triangles.
    std::string json = R"({"skeleton":{"spine":"3.5.51"},"bones":[{"name":"root"}],
        "slots":[{"name":"cape","bone":"root","attachment":"cape"}],
        "skins":{"default":{"cape":{"cape":{"type":"mesh","hull":6,
            "uvs":[0,0, 0.5,0, 1,0, 1,1, 0.5,1, 0,1],
            "vertices":[0,0, 10,0, 20,0, 20,10, 10,10, 0,10],
            "triangles":[0,1,4, 4,5,0, 1,2,3, 3,4,1]}}}}})";
    // The skeleton JSON is written to the writable folder and loaded with the hero atlas. Its mesh
    // "cape" therefore resolves to the fixture's cape region on hero2.png, whose texture is
    // textures[1].
    std::string path = writable + "/six.json";
    std::ofstream(path) << json;
    Held<spine::SpineAnimation> six(new spine::SpineAnimation());
    six->initWithJsonFile(path, heroAtlas(), 1);
    ASSERT_NE(six->getSkeleton(), nullptr);
    auto* mesh = reinterpret_cast<spMeshAttachment*>(six->findSlot("cape")->attachment);
    auto* meshRecord = six->verticesOfMesh(mesh);
    EXPECT_EQ(meshRecord->texture, textures[1]);
    EXPECT_EQ(meshRecord->triangles->vertexCount, 6);
    // Compares pointers: the record reuses the mesh's own triangle array rather than a copy.
    EXPECT_EQ(meshRecord->triangles->indices, mesh->triangles);
    // Four triangles of three indices each give 12.
    EXPECT_EQ(meshRecord->triangles->indexCount, 12);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(meshRecord->triangles->vertices[k].u, mesh->uvs[2 * k]) << k;
}

TEST_F(HooksTest, PagesPassTheirFiltersAndWrapsToTheirTexture)
{
    struct Case {
        const char* filter;
        const char* repeat;
        Parameters expected; // min, mag, wrap S, wrap T (after the index)
    };
    const Case cases[] = {
        {"MipMap,Linear", "none", {9987, 9729, 33071, 33071}},
        {"Nearest,Nearest", "xy", {9728, 9728, 10497, 10497}},
        {"Linear,Nearest", "x", {9729, 9728, 10497, 33071}},
        {"MipMapNearestNearest,Linear", "y", {9984, 9729, 33071, 10497}},
        {"MipMapLinearNearest,Linear", "none", {9985, 9729, 33071, 33071}},
        {"MipMapNearestLinear,Linear", "none", {9986, 9729, 33071, 33071}},
        {"MipMapLinearLinear,Linear", "none", {9987, 9729, 33071, 33071}},
    };
    // A distinctive index, so that the index column of every recorded request can be checked as 7.
    // It is prepended to each case's expected values below.
    textures[0]->setRealTextureIndex(7);
    for (const Case& c : cases) {
        std::vector<Parameters> heard;
        listen(textures[0], &heard);
        int before = textures[0]->refCount();
        // One 64x32 page holding one 8x8 region. Only the filter and repeat lines change from case
        // to case.
        spAtlas* atlas = atlasFromText(std::string("\npage.png\nsize: 64,32\nformat: RGBA8888\nfilter: ") + c.filter +
                                       "\nrepeat: " + c.repeat + "\nr\n  rotate: false\n  xy: 0, 0\n  size: 8, 8\n"
                                       "  orig: 8, 8\n  offset: 0, 0\n  index: -1\n");
        ASSERT_NE(atlas, nullptr) << c.filter;
        Parameters expected = c.expected;
        expected.insert(expected.begin(), 7);
        EXPECT_EQ(heard, (std::vector<Parameters>{expected})) << c.filter << " " << c.repeat;
        EXPECT_EQ(atlas->pages->rendererObject, textures[0]);
        // Creating the atlas adds exactly one reference to the texture, and disposing it removes
        // that reference again. The count must return to `before` for the next case to start from
        // the same point.
        EXPECT_EQ(textures[0]->refCount(), before + 1) << "the page holds the texture";
        spAtlas_dispose(atlas);
        EXPECT_EQ(textures[0]->refCount(), before) << "and lets it go with the atlas";
    }
}

TEST_F(HooksTest, PageSizeComesFromTheTextureOnceItHasOne)
{
    const std::string text = "\npage.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                             "r\n  rotate: false\n  xy: 16, 8\n  size: 16, 8\n  orig: 16, 8\n  offset: 0, 0\n"
                             "  index: -1\n";
    // A texture the script has not sized keeps the atlas's size.
    spAtlas* atlas = atlasFromText(text);
    // An unsized texture leaves the atlas's own size in place. The region's u is x divided by
    // width: 16 / 64 = 0.25.
    EXPECT_EQ(std::make_tuple(atlas->pages->width, atlas->pages->height), std::make_tuple(64, 32));
    EXPECT_FLOAT_EQ(atlas->regions->u, 0.25f);
    spAtlas_dispose(atlas);

    textures[0]->setPixelsWide(128);
    textures[0]->setPixelsHigh(64);
    // Once the texture reports 128x64, the page takes that size. u becomes 16 / 128 = 0.125, and
    // v2 becomes (8 + 8) / 64 = 0.25.
    atlas = atlasFromText(text);
    EXPECT_EQ(std::make_tuple(atlas->pages->width, atlas->pages->height), std::make_tuple(128, 64));
    EXPECT_FLOAT_EQ(atlas->regions->u, 0.125f);
    EXPECT_FLOAT_EQ(atlas->regions->v2, 0.25f);
    spAtlas_dispose(atlas);

    // No page loader: no texture, nothing held.
    installSpineRuntimeHooks();
    // The create is called directly rather than through atlasFromText, so no page loader is set.
    atlas = spAtlas_create(text.data(), static_cast<int>(text.size()), "", nullptr);
    EXPECT_EQ(atlas->pages->rendererObject, nullptr);
    spAtlas_dispose(atlas);
}

TEST_F(HooksTest, FilesAreReadThroughTheFileService)
{
    std::string folder = writable + "/spine-files/";
    std::filesystem::create_directories(folder);
    // 300 bytes of i * 7, truncated to char, so the content is not uniform. A short or misplaced
    // read would fail the comparison.
    std::string bytes(300, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::ofstream(folder + "blob.bin", std::ios::binary) << bytes;
    std::ofstream(folder + "empty.bin", std::ios::binary).flush();
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> searchPaths = files->getSearchPaths();
    // The search paths are saved first and restored at the end, so the added folder does not leak
    // into other tests.
    files->addSearchPath(folder);

    // Preset to -1 so the test can tell that the hook wrote a length.
    int length = -1;
    char* block = spineHookReadFile("blob.bin", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(std::string(block, 300), bytes);
    free(block);

    // An empty file, a missing file and an empty name each give a null block with length 0.
    for (const char* name : {"empty.bin", "missing.bin", ""}) {
        length = -1;
        EXPECT_EQ(spineHookReadFile(name, &length), nullptr) << name;
        EXPECT_EQ(length, 0) << name;
    }
    files->setSearchPaths(searchPaths);
}

} // namespace
