// Atlas text: pages, regions, filters, wraps, the page hooks and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SpineTestSupport.h"

using namespace spinetest;

namespace {

// The create hook records full paths and the dispose hook records page names, in call order;
// HookScope empties both.
std::vector<std::string> gCreated;
std::vector<std::string> gDisposed;

void recordCreate(spAtlasPage* page, const char* path) {
    gCreated.push_back(path);
    page->rendererObject = page;  // any non-null object
    // Only nosize.png gets a size from the hook, 100 by 50, and the atlas then computes that
    // page's uvs from it.
    if (std::string(page->name) == "nosize.png") {
        page->width = 100;
        page->height = 50;
    }
}
void recordDispose(spAtlasPage* page) { gDisposed.push_back(page->name); }

// Installs the recording hooks for one test and removes them in the destructor, so they stay off
// even when an ASSERT leaves the test early.
struct HookScope {
    HookScope() {
        gCreated.clear();
        gDisposed.clear();
        spSetPageTextureHooks(recordCreate, recordDispose);
    }
    ~HookScope() { spSetPageTextureHooks(nullptr, nullptr); }
};

}  // namespace

TEST(SpineAtlas, TwoPagesFromFileWithHooks) {
    HookScope hooks;
    spAtlas* atlas = spAtlas_createFromFile(fixture("hero.atlas").c_str(), nullptr);
    ASSERT_NE(atlas, nullptr);
    std::string dir = std::string(ENGINE_FIXTURES_DIR) + "/spine/";
    // The create hook receives the atlas directory joined with each page name, in page order.
    EXPECT_EQ(gCreated, (std::vector<std::string>{dir + "hero.png", dir + "hero2.png"}));

    spAtlasPage* first = atlas->pages;
    ASSERT_NE(first, nullptr);
    spAtlasPage* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_STREQ(first->name, "hero.png");
    EXPECT_EQ(first->width, 256);
    EXPECT_EQ(first->height, 128);
    EXPECT_EQ(first->format, SP_ATLAS_RGBA8888);
    EXPECT_EQ(first->minFilter, SP_ATLAS_MIPMAP);   // 3
    EXPECT_EQ(first->magFilter, SP_ATLAS_LINEAR);   // 2
    EXPECT_EQ(first->uWrap, SP_ATLAS_CLAMPTOEDGE);  // 1
    EXPECT_EQ(first->vWrap, SP_ATLAS_CLAMPTOEDGE);
    EXPECT_EQ(first->rendererObject, first);
    EXPECT_EQ(second->format, SP_ATLAS_RGBA4444);
    EXPECT_EQ(second->minFilter, SP_ATLAS_NEAREST);
    EXPECT_EQ(second->uWrap, SP_ATLAS_REPEAT);
    EXPECT_EQ(second->vWrap, SP_ATLAS_REPEAT);

    spAtlasRegion* head = spAtlas_findRegion(atlas, "head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->page, first);
    // The uvs divide by the page size: u = 2/256, u2 = (2+60)/256 = 62/256, and v2 = 42/128 places
    // the region's bottom 42 pixels down.
    EXPECT_EQ(head->x, 2);
    EXPECT_EQ(head->width, 60);
    EXPECT_EQ(head->originalWidth, 64);
    EXPECT_EQ(head->originalHeight, 48);
    EXPECT_EQ(head->offsetX, 1);
    EXPECT_EQ(head->offsetY, 3);
    EXPECT_EQ(head->index, -1);
    EXPECT_FALSE(head->rotate);
    EXPECT_FLOAT_EQ(head->u, 2 / 256.0f);
    EXPECT_FLOAT_EQ(head->v, 2 / 128.0f);
    EXPECT_FLOAT_EQ(head->u2, 62 / 256.0f);
    EXPECT_FLOAT_EQ(head->v2, 42 / 128.0f);

    // A rotated region occupies its size turned: 80 wide, 40 high.
    spAtlasRegion* body = spAtlas_findRegion(atlas, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->rotate);
    EXPECT_FLOAT_EQ(body->u2, 150 / 256.0f);
    EXPECT_FLOAT_EQ(body->v2, 42 / 128.0f);
    // helmet is listed under the second page, so its page pointer is that page.
    EXPECT_EQ(spAtlas_findRegion(atlas, "helmet")->page, second);
    EXPECT_EQ(spAtlas_findRegion(atlas, "missing"), nullptr);

    spAtlas_dispose(atlas);
    // The dispose hook runs once per page, in page order, and receives names, not paths.
    EXPECT_EQ(gDisposed, (std::vector<std::string>{"hero.png", "hero2.png"}));
}

TEST(SpineAtlas, TextFormsAndHookSizes) {
    HookScope hooks;
    // No "size:" (older packers): the hook's size gives the uvs. Properties
    // in any order, no indentation, CRLF line ends, a "pma" line.
    const std::string text =
        "nosize.png\r\nformat: Alpha\r\nfilter: Linear\r\nrepeat: x\r\npma: true\r\n"
        "r\r\nxy: 10, 5\r\nsize: 20, 10\r\nsplit: 1, 2, 3, 4\r\n"
        "\r\n\r\nother.png\nsize: 8,8\nrepeat: y\nq\n  bounds: 0,0,8,8\n";
    // With an empty directory, the hook receives the bare page names.
    spAtlas* atlas = spAtlas_create(text.data(), static_cast<int>(text.size()), "", nullptr);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(gCreated, (std::vector<std::string>{"nosize.png", "other.png"}));
    spAtlasPage* page = atlas->pages;
    // A single filter value sets both min and mag; "repeat: x" sets only uWrap, and "repeat: y" on
    // the next page sets only vWrap.
    EXPECT_EQ(page->minFilter, SP_ATLAS_LINEAR);
    EXPECT_EQ(page->magFilter, SP_ATLAS_LINEAR);
    EXPECT_EQ(page->uWrap, SP_ATLAS_REPEAT);
    EXPECT_EQ(page->vWrap, SP_ATLAS_CLAMPTOEDGE);
    EXPECT_EQ(page->next->uWrap, SP_ATLAS_CLAMPTOEDGE);
    EXPECT_EQ(page->next->vWrap, SP_ATLAS_REPEAT);
    EXPECT_TRUE(page->premultipliedAlpha);
    spAtlasRegion* r = spAtlas_findRegion(atlas, "r");
    // xy 10,5 and size 20,10 on the hook's 100 by 50 page give u = 10/100 = 0.1 and v2 = (5+10)/50
    // = 0.3.
    EXPECT_FLOAT_EQ(r->u, 0.1f);
    EXPECT_FLOAT_EQ(r->v2, 0.3f);
    EXPECT_EQ(r->originalWidth, 20);
    ASSERT_NE(r->splits, nullptr);
    EXPECT_EQ(r->splits[3], 4);
    // q's indented bounds 0,0,8,8 on the 8-wide page give u2 = 8/8 = 1.
    EXPECT_FLOAT_EQ(spAtlas_findRegion(atlas, "q")->u2, 1.0f);
    spAtlas_dispose(atlas);
}

TEST(SpineAtlas, RefusesMalformedTextCleanly) {
    HookScope hooks;
    LogCapture log;
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"size: 2,2\n", "property before any page"},
        {"p.png\nsize: 2\n", "size with one value"},
        {"p.png\nsize: -2,2\n", "negative size"},
        {"p.png\nsize: 99999999999,2\n", "number too large"},
        {"p.png\nrepeat: sideways\n", "unknown repeat"},
        {"p.png\nr\nxy: 1,x\n", "not a number"},
        {"p.png\nr\nrotate: 45\n", "rotation other than 0 or 90"},
        {"p.png\nr\nsplit: 1,2,3\n", "split with three values"},
        {"a.png\nr\nsize: 2,2\nb.png\nindex: 1,2\n", "index with two values"},
    };
    for (const auto& c : cases) {
        size_t before = gCreated.size();
        // Every case must be refused with a null atlas.
        spAtlas* atlas = spAtlas_create(c.text, static_cast<int>(std::strlen(c.text)), "dir", nullptr);
        EXPECT_EQ(atlas, nullptr) << c.why;
        // Pages whose texture was made get it back.
        EXPECT_EQ(gDisposed.size(), gCreated.size()) << c.why;
        (void)before;
    }
    // The refusals log "Unable to read atlas", and a missing file also logs its path.
    EXPECT_TRUE(log.contains("Unable to read atlas"));
    EXPECT_EQ(spAtlas_createFromFile("/nonexistent/x.atlas", nullptr), nullptr);
    EXPECT_TRUE(log.contains("Unable to read atlas file: /nonexistent/x.atlas"));
}
