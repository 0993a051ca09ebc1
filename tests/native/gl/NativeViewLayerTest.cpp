// Native views over the GL view on the headless driver: pictures drawn at
// their records' frames in view order into the presented frame only, hidden
// and removed views, placement and clipping, straight and premultiplied
// pixels, uploads by serial, the game's GL state left alone; and the one
// hit test that gives a touch to a native view or to the game.
#include "GLTestSupport.h"

#include <gtest/gtest.h>

#include "platform/linux/NativeViewLayer.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace engine;

namespace {

struct Rgba {
    int r, g, b, a;
};

// A native view of one colour (or of a picture it is given), which records
// the touches it receives.
class FakeContent : public NativeViewContent {
public:
    explicit FakeContent(Rgba colour, int width = 4, int height = 4) { fill(colour, width, height); }

    void fill(Rgba colour, int width, int height, size_t stride = 0, bool bump = true)
    {
        picture.width = width;
        picture.height = height;
        picture.stride = stride ? stride : static_cast<size_t>(width) * 4;
        pixels = std::make_shared<std::vector<uint8_t>>(picture.stride * static_cast<size_t>(height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = pixels->data() + picture.stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
                const int c[4] = {colour.r, colour.g, colour.b, colour.a};
                for (int i = 0; i < 4; ++i)
                    p[i] = static_cast<uint8_t>(c[i]);
            }
        picture.pixels = pixels->data();
        picture.owner = pixels;
        if (bump)
            ++picture.serial;
    }

    NativePicture currentPicture() override
    {
        if (onPicture)
            onPicture();
        return picture;
    }
    bool takesTouches() const override { return touchable; }
    void touches(TouchPhase phase, const std::vector<UITouch>& list) override
    {
        for (const UITouch& t : list)
            received.push_back({phase, t});
        if (onTouch)
            onTouch();
    }

    struct Received {
        TouchPhase phase;
        UITouch touch;
    };
    NativePicture picture;
    std::shared_ptr<std::vector<uint8_t>> pixels;
    bool touchable = true;
    std::vector<Received> received;
    std::function<void()> onTouch;
    std::function<void()> onPicture;
};

class NativeViewLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 40 x 30 points at scale 3: 120 x 90 pixels.
        view = gltest::makeView(40, 30, 0, 0, 2);
        view->setTouchSink([this](const TouchBatch& b) { gameBatches.push_back(b); });
    }
    void TearDown() override { EngineGLView::setFinishTextInputHook(nullptr); }

    int add(const std::shared_ptr<NativeViewContent>& content, const FloatRect& frame)
    {
        UISubviewRecord record;
        record.kind = "native";
        record.frame = frame;
        record.content = content;
        return view->addSubview(record);
    }

    // The game clears blue; the frame is presented and read back.
    void present()
    {
        view->makeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        presentAsIs();
    }
    void presentAsIs()
    {
        view->setPresentHook([this](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
        view->swapBuffers();
        view->setPresentHook(nullptr);
        ASSERT_EQ(width, 120);
        ASSERT_EQ(height, 90);
    }
    // Whether every pixel of the game's own back buffer is the colour.
    bool gameIsAll(Rgba colour)
    {
        std::vector<uint8_t> game(120 * 90 * 4);
        view->makeCurrent();
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, view->defaultFramebuffer());
        glReadPixels(0, 0, 120, 90, GL_RGBA, GL_UNSIGNED_BYTE, game.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        for (size_t i = 0; i < game.size(); i += 4)
            if (std::abs(game[i] - colour.r) > 2 || std::abs(game[i + 1] - colour.g) > 2 ||
                std::abs(game[i + 2] - colour.b) > 2)
                return false;
        return true;
    }
    // The game clears its frame to a colour (and draws nothing else).
    void gameClears(Rgba colour)
    {
        view->makeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
        glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The pixel at a point (in points of the view).
    Rgba at(float x, float y) const
    {
        const int px = static_cast<int>(x * 3), py = static_cast<int>(y * 3);
        const uint8_t* p = &frame[(static_cast<size_t>(py) * width + px) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    struct Probe {
        float x, y;
        Rgba want;
        const char* where;
    };
    // Each point shows its colour.
    void expectAt(std::initializer_list<Probe> probes, int tolerance = 2) const
    {
        for (const Probe& p : probes)
            expectColour(at(p.x, p.y), p.want, p.where, tolerance);
    }
    static void expectColour(Rgba got, Rgba want, const char* where, int tolerance = 2)
    {
        EXPECT_TRUE(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                    std::abs(got.b - want.b) <= tolerance)
            << where << ": got " << got.r << "," << got.g << "," << got.b << " want " << want.r << "," << want.g
            << "," << want.b;
    }

    std::unique_ptr<EngineGLView> view;
    std::vector<uint8_t> frame;
    int width = 0, height = 0;
    std::vector<TouchBatch> gameBatches;
};

const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kWhite{255, 255, 255, 255};

TEST_F(NativeViewLayerTest, PicturesAreDrawnAtTheirFramesInViewOrder)
{
    auto red = std::make_shared<FakeContent>(kRed);
    auto green = std::make_shared<FakeContent>(kGreen);
    const int redTag = add(red, {2, 2, 10, 10});
    const int greenTag = add(green, {8, 8, 10, 10});
    present();
    EXPECT_TRUE(view->presentedNativeViews());
    expectAt({
        {4, 4, kRed, "red alone"},
        {10, 10, kGreen, "the later record is in front"},
        {16, 16, kGreen, "green alone"},
        {30, 25, kBlue, "the game outside the views"},
        {1.5f, 1.5f, kBlue, "just outside the red frame"},
        {11.9f, 4, kRed, "the last pixel column of the red frame"},
    });

    // The game's own back buffer holds only what the game drew.
    std::vector<uint8_t> game(120 * 90 * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
    glReadPixels(0, 0, 120, 90, GL_RGBA, GL_UNSIGNED_BYTE, game.data());
    bool allBlue = true;
    for (size_t i = 0; i < game.size(); i += 4)
        allBlue = allBlue && game[i] == 0 && game[i + 2] == 255;
    EXPECT_TRUE(allBlue) << "native views stayed in the game's frame";

    // Read after its presentation (a capture at exit), the frame still shows
    // the views, and the game's frame stays its own.
    frame.clear();
    ASSERT_TRUE(view->readPresentedFrame(frame, width, height));
    expectAt({{4, 4, kRed, "red read after presenting"}, {16, 16, kGreen, "green read after presenting"},
              {30, 25, kBlue, "the game read after presenting"}});
    glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
    glReadPixels(0, 0, 120, 90, GL_RGBA, GL_UNSIGNED_BYTE, game.data());
    for (size_t i = 0; i < game.size(); i += 4)
        allBlue = allBlue && game[i] == 0 && game[i + 2] == 255;
    EXPECT_TRUE(allBlue) << "a read left native views in the game's frame";

    // Hidden: nothing, even in a frame the game did not redraw.
    view->subview(greenTag)->hidden = true;
    presentAsIs();
    expectAt({
        {10, 10, kRed, "behind the hidden view"},
        {16, 16, kBlue, "where the hidden view was"},
    });

    // Removed, or its content gone: nothing.
    view->removeSubview(redTag);
    view->subview(greenTag)->hidden = false;
    green.reset();
    presentAsIs();
    EXPECT_FALSE(view->presentedNativeViews());
    expectAt({
        {4, 4, kBlue, "a removed view"},
        {16, 16, kBlue, "a view whose content is gone"},
    });

    // The presented frame's own buffer, let go with the last view, comes back.
    add(red, {2, 2, 10, 10});
    present();
    EXPECT_TRUE(view->presentedNativeViews());
    expectAt({{4, 4, kRed, "a view added again"}, {16, 16, kBlue, "no other"}});
}

TEST_F(NativeViewLayerTest, PlacementScalesAndTheFrameCuts)
{
    // A 2:1 picture fitted into a square frame leaves bars of the game.
    auto fitted = std::make_shared<FakeContent>(kRed, 8, 4);
    fitted->picture.placement = NativeViews::aspectFit(8, 4, {0, 0, 10, 10});
    add(fitted, {0, 0, 10, 10});
    // Filled: the picture is wider than the frame, which cuts it.
    auto filled = std::make_shared<FakeContent>(kGreen, 8, 4);
    filled->picture.placement = NativeViews::aspectFill(8, 4, {0, 0, 10, 10});
    add(filled, {20, 0, 10, 10});
    present();
    expectAt({
        {5, 1, kBlue, "bar above a fitted picture"},
        {5, 5, kRed, "the fitted picture"},
        {5, 9, kBlue, "bar below a fitted picture"},
        {20.5f, 5, kGreen, "left edge of a filled picture"},
        {29.5f, 5, kGreen, "right edge of a filled picture"},
        {19, 5, kBlue, "left of the filled frame"},
        {31, 5, kBlue, "right of the filled frame"},
    });

    // Frames and placements that are not numbers draw nothing (and nothing
    // out of bounds), opaque or not.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (bool opaque : {false, true}) {
        auto odd = std::make_shared<FakeContent>(kWhite, 6, 6);
        odd->picture.opaque = opaque;
        const int a = add(odd, {nan, 0, 10, 10});
        const int b = add(odd, {0, 15, inf, 10});
        auto placedOddly = std::make_shared<FakeContent>(kWhite, 6, 6);
        placedOddly->picture.opaque = opaque;
        placedOddly->picture.placement = {nan, 0, 5, 5};
        const int c = add(placedOddly, {30, 15, 5, 5});
        present();
        expectAt({{5, 5, kRed, "the fitted picture, beside frames that are not numbers"},
                  {5, 20, kBlue, "an infinite frame"},
                  {32, 17, kBlue, "a placement that is not a number"}});
        for (int tag : {a, b, c})
            view->removeSubview(tag);
    }

    const FloatRect fit = NativeViews::aspectFit(16, 9, {0, 0, 100, 100});
    EXPECT_FLOAT_EQ(fit.width, 100);
    EXPECT_FLOAT_EQ(fit.height, 56.25f);
    EXPECT_FLOAT_EQ(fit.y, 21.875f);
    const FloatRect none = NativeViews::aspectFit(0, 9, {1, 2, 3, 4});
    EXPECT_FLOAT_EQ(none.width, 3);
}

TEST_F(NativeViewLayerTest, StraightAndPremultipliedPixelsAndPaddedRows)
{
    // Half-transparent white over blue, straight alpha.
    auto straight = std::make_shared<FakeContent>(Rgba{255, 255, 255, 128});
    add(straight, {0, 0, 10, 10});
    // B, G, R, A premultiplied: opaque red, and half-transparent green (0, 128, 0, 128).
    auto bgra = std::make_shared<FakeContent>(Rgba{0, 0, 255, 255});
    bgra->picture.format = NativePicture::Format::BGRAPremultiplied;
    add(bgra, {12, 0, 10, 10});
    auto halfGreen = std::make_shared<FakeContent>(Rgba{0, 128, 0, 128});
    halfGreen->picture.format = NativePicture::Format::BGRAPremultiplied;
    add(halfGreen, {24, 0, 10, 10});
    // Rows padded to 20 bytes for a 3-pixel-wide picture.
    auto padded = std::make_shared<FakeContent>(kRed);
    padded->fill(kRed, 3, 3, 20);
    add(padded, {0, 15, 9, 9});
    present();
    expectAt({
        {5, 5, Rgba{128, 128, 255, 255}, "straight alpha blended"},
        {17, 5, kRed, "BGRA"},
        {29, 5, Rgba{0, 128, 127, 255}, "premultiplied blended"},
        {1, 16, kRed, "padded rows, first column"},
        {8, 23, kRed, "padded rows, last column"},
    }, 3);
}

TEST_F(NativeViewLayerTest, PicturesAreUploadedOnlyWhenTheirSerialChanges)
{
    auto content = std::make_shared<FakeContent>(kRed);
    add(content, {0, 0, 10, 10});
    present();
    const uint64_t first = view->nativePictureUploads();
    EXPECT_EQ(first, 1u);
    // Same serial, other pixels: the uploaded picture is drawn again.
    content->fill(kGreen, 4, 4, 0, false);
    present();
    EXPECT_EQ(view->nativePictureUploads(), first);
    expectColour(at(5, 5), kRed, "an unchanged serial");
    content->fill(kGreen, 4, 4);
    present();
    EXPECT_EQ(view->nativePictureUploads(), first + 1);
    expectColour(at(5, 5), kGreen, "a new serial");

    // An empty picture draws nothing.
    content->picture.pixels = nullptr;
    present();
    expectColour(at(5, 5), kBlue, "an empty picture");
}

// An opaque picture is drawn once at its place and copied into each frame:
// it follows new pictures, moves, placements and the view's edge alike.
TEST_F(NativeViewLayerTest, OpaquePicturesFollowTheirPicturesAndPlaces)
{
    auto content = std::make_shared<FakeContent>(kRed, 8, 4);
    content->picture.opaque = true;
    const int tag = add(content, {2, 2, 10, 10});
    present();
    expectAt({{3, 3, kRed, "an opaque picture"}, {11.5f, 11.5f, kRed, "its last pixel"}, {1, 1, kBlue, "outside"}});
    present();
    expectAt({{6, 6, kRed, "copied again"}, {13, 6, kBlue, "right of it"}});

    content->fill(kGreen, 8, 4);
    content->picture.opaque = true;
    present();
    expectAt({{6, 6, kGreen, "a new picture"}});
    view->subview(tag)->frame = {20, 5, 10, 10};
    content->picture.placement = NativeViews::aspectFit(8, 4, {0, 0, 10, 10});
    present();
    expectAt({{6, 6, kBlue, "where it was"},
              {25, 10, kGreen, "where it went"},
              {25, 6, kBlue, "the bar above the fitted picture"}});
    // A placement between pixels: no pixel of the box is left undrawn.
    content->picture.placement = {0.25f, 0.4f, 6.5f, 3.1f};
    present();
    for (int x = 20 * 3; x < 30 * 3; ++x)
        for (int y = 5 * 3; y < 15 * 3; ++y) {
            const uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
            const bool green = p[0] < 30 && p[1] > 220 && p[2] < 30, blue = p[0] < 30 && p[1] < 30 && p[2] > 220;
            ASSERT_TRUE(green || blue) << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        }
    // Half outside the view: cut at its edge.
    view->subview(tag)->frame = {35, 25, 10, 10};
    content->picture.placement = {};
    present();
    expectAt({{39, 29, kGreen, "the part inside the view"}, {34, 29, kBlue, "left of it"}});
}

// Views that cover most of the frame are drawn on a frame of their own,
// presented in the game's stead: the game's back buffer stays its own, its
// pixels beside opaque pictures come in at every presentation, and pictures
// are drawn again only when what they show, or where, changed.
TEST_F(NativeViewLayerTest, ViewsOverMostOfTheFrameAreDrawnOnAFrameOfTheirOwn)
{
    constexpr int64_t kFrame = 120 * 90;
    auto page = std::make_shared<FakeContent>(kRed, 20, 15);
    page->picture.opaque = true;
    const int pageTag = add(page, {0, 0, 40, 30});
    present();
    expectAt({{0.2f, 0.2f, kRed, "the page's first pixel"}, {39.8f, 29.8f, kRed, "its last"}});
    EXPECT_EQ(view->nativeViewPixelsLastPresented(), kFrame);
    EXPECT_TRUE(gameIsAll(kBlue)) << "the page in the game's back buffer";

    // The game draws again under an unchanged page: nothing to copy.
    gameClears(kGreen);
    presentAsIs();
    expectAt({{20, 15, kRed, "the unchanged page"}});
    EXPECT_EQ(view->nativeViewPixelsLastPresented(), 0);
    EXPECT_TRUE(gameIsAll(kGreen));
    // Read after its presentation (a capture at exit): the same frame.
    frame.clear();
    ASSERT_TRUE(view->readPresentedFrame(frame, width, height));
    expectAt({{20, 15, kRed, "the page read after presenting"}});
    EXPECT_TRUE(gameIsAll(kGreen));

    // A new picture is drawn; a strip of the game shows below the page and
    // comes in at every presentation, the unchanged page does not.
    page->fill(kWhite, 20, 15);
    page->picture.opaque = true;
    view->subview(pageTag)->frame = {0, 0, 40, 25};
    presentAsIs();
    expectAt({{20, 10, kWhite, "the new picture"}, {20, 27, kGreen, "the game below the page"}});
    gameClears(kBlue);
    presentAsIs();
    expectAt({{20, 10, kWhite, "the page"}, {20, 27, kBlue, "the game's new pixels below it"}});
    EXPECT_EQ(view->nativeViewPixelsLastPresented(), 120 * 15);
    EXPECT_TRUE(gameIsAll(kBlue));

    // A translucent view over the page and the game: blended over each, the
    // game's pixels of the moment.
    auto glass = std::make_shared<FakeContent>(Rgba{255, 0, 0, 128});
    const int glassTag = add(glass, {10, 20, 10, 10});
    presentAsIs();
    expectAt({{15, 22, Rgba{255, 127, 127, 255}, "the glass over the page"}}, 3);
    gameClears(kGreen);
    presentAsIs();
    expectAt({{15, 27, Rgba{128, 127, 0, 255}, "the glass over the game's green"}, {25, 27, kGreen, "the game"}}, 3);
    EXPECT_TRUE(gameIsAll(kGreen));

    // Hidden, the views leave nothing behind, even in a game that does not redraw.
    view->subview(pageTag)->hidden = true;
    view->subview(glassTag)->hidden = true;
    presentAsIs();
    expectAt({{20, 10, kGreen, "where the page was"}, {15, 27, kGreen, "where the glass was"}});
    // Shown again: drawn whole.
    view->subview(pageTag)->hidden = false;
    presentAsIs();
    expectAt({{20, 10, kWhite, "the page shown again"}, {20, 27, kGreen, "the game"}});

    // The view grows: so does the frame the views are drawn on.
    view->setFrame({0, 0, 50, 40});
    view->layoutIfNeeded();
    gameClears(kBlue);
    view->setPresentHook([this](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
    view->swapBuffers();
    view->setPresentHook(nullptr);
    ASSERT_EQ(width, 150);
    ASSERT_EQ(height, 120);
    auto pixel = [this](int x, int y) {
        const uint8_t* p = &frame[(static_cast<size_t>(y) * 150 + static_cast<size_t>(x)) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    expectColour(pixel(60, 30), kWhite, "the page in the grown frame");
    expectColour(pixel(140, 110), kBlue, "the game in the grown part");
}

// A picture that changes at every other presentation (a movie's) over a
// strip of the frame is drawn on the game's frame: its box twice and itself
// copy less than the game's pixels around it and the picture at each; the
// same picture still is drawn on a frame of its own, copying the game's
// pixels alone. Either way the frame shows both and the game keeps its own.
TEST_F(NativeViewLayerTest, APictureThatKeepsChangingIsDrawnOnTheGamesFrame)
{
    constexpr int64_t kBox = 120 * 24, kGame = 120 * 90 - kBox;
    auto movie = std::make_shared<FakeContent>(kRed, 8, 8);
    movie->picture.opaque = true;
    add(movie, {0, 0, 40, 8});
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const bool odd = (i / 2) % 2; // of the pictures
        if (i % 2 == 0) {
            movie->fill(odd ? kWhite : kRed, 8, 8);
            movie->picture.opaque = true;
        }
        gameClears(i % 3 ? kGreen : kBlue);
        presentAsIs();
        EXPECT_EQ(view->nativeViewPixelsLastPresented(), 3 * kBox);
        expectAt({{20, 4, odd ? kWhite : kRed, "the picture"}, {20, 20, i % 3 ? kGreen : kBlue, "the game"}});
        EXPECT_TRUE(gameIsAll(i % 3 ? kGreen : kBlue));
    }
    // Still, it goes on a frame of its own.
    for (int i = 0; i < 4; ++i) {
        gameClears(kBlue);
        presentAsIs();
    }
    EXPECT_EQ(view->nativeViewPixelsLastPresented(), kGame);
    expectAt({{20, 4, kWhite, "the still picture"}, {20, 20, kBlue, "the game"}});
    EXPECT_TRUE(gameIsAll(kBlue));
}

// On the views' own frame, a picture that changes is drawn again alone,
// with the pictures in front of it that it overlaps; the others stay.
TEST_F(NativeViewLayerTest, OnTheirOwnFrameOnlyChangedPicturesAndThoseOverThemAreDrawnAgain)
{
    auto opaque = [](Rgba colour) {
        auto content = std::make_shared<FakeContent>(colour, 8, 8);
        content->picture.opaque = true;
        return content;
    };
    auto page = opaque(kRed), band = opaque(kBlue), badge = opaque(kGreen);
    add(page, {0, 0, 40, 20});
    add(band, {0, 20, 40, 10});
    add(badge, {10, 5, 10, 10}); // in front of the page
    gameClears(kWhite);
    presentAsIs();
    expectAt({{2, 2, kRed, "the page"}, {15, 10, kGreen, "the badge"}, {20, 25, kBlue, "the band"}});

    struct Step {
        const char* what;
        std::function<void()> change;
        int64_t pixels; // drawn again
        Rgba page, badge, band;
    } steps[] = {
        {"nothing changed", [] {}, 0, kRed, kGreen, kBlue},
        {"the band", [&] { band->fill(kWhite, 8, 8); }, 120 * 30, kRed, kGreen, kWhite},
        {"the badge", [&] { badge->fill(kBlue, 8, 8); }, 30 * 30, kRed, kBlue, kWhite},
        {"the page, under the badge", [&] { page->fill(kGreen, 8, 8); }, 120 * 60 + 30 * 30, kGreen, kBlue, kWhite},
    };
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        for (auto* content : {page.get(), band.get(), badge.get()})
            content->picture.opaque = true;
        gameClears(kWhite);
        presentAsIs();
        EXPECT_EQ(view->nativeViewPixelsLastPresented(), step.pixels);
        expectAt({{2, 2, step.page, "the page"},
                  {15, 10, step.badge, "the badge"},
                  {20, 25, step.band, "the band"}});
        EXPECT_TRUE(gameIsAll(kWhite));
    }
}

// Storage for views about to show is made ahead on a thread of its own and
// taken by their first presentation; a view that goes leaves its storage
// for the next one of its size. What shows is the same either way.
TEST_F(NativeViewLayerTest, StorageMadeAheadIsTakenAndKeptForTheNextView)
{
    NativeViewStorage* storage = view->nativeViewStorage();
    ASSERT_NE(storage, nullptr);
    const FloatRect frameOfView{0, 0, 40, 20};
    view->prepareNativeViewStorage({frameOfView});
    // The picture's texture and a frame of the views' own.
    while (storage->madeAhead() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(storage->keptCount(), 2u);

    for (Rgba colour : {kRed, kGreen}) {
        auto page = std::make_shared<FakeContent>(colour, 8, 8);
        page->picture.opaque = true;
        const int tag = add(page, frameOfView);
        gameClears(kBlue);
        presentAsIs();
        expectAt({{2, 2, colour, "the view"}, {20, 25, kBlue, "the game"}});
        EXPECT_EQ(storage->keptCount(), 0u) << "the storage was taken";
        view->removeSubview(tag);
        gameClears(kBlue);
        presentAsIs();
        expectAt({{2, 2, kBlue, "where the view was"}});
        EXPECT_EQ(storage->keptCount(), 2u) << "the storage was kept";
    }
    EXPECT_EQ(storage->madeAhead(), 2u);
}

// The pixels no box covers, as boxes that do not overlap.
TEST(NativeViewsUncovered, TheFrameLessTheBoxes)
{
    using Box = NativeViews::Compositor::Box;
    struct Case {
        std::vector<Box> covered;
        int64_t free;
        const char* what;
    };
    const Case cases[] = {
        {{}, 100 * 50, "nothing covered"},
        {{{0, 0, 100, 50}}, 0, "all covered"},
        {{{-10, -10, 200, 200}}, 0, "covered by a box larger than the frame"},
        {{{10, 10, 20, 20}}, 100 * 50 - 400, "a box inside"},
        {{{10, 10, 20, 20}, {20, 20, 20, 20}}, 100 * 50 - 700, "two boxes that overlap"},
        {{{90, 40, 30, 30}, {0, 0, 0, 10}, {5, 5, -3, 4}}, 100 * 50 - 100, "cut at the edges, and empty boxes"},
        {{{0, 0, 100, 20}, {0, 30, 100, 20}}, 100 * 10, "a strip between two"},
    };
    for (const Case& c : cases) {
        const std::vector<Box> free = NativeViews::uncovered(c.covered, 100, 50);
        // Each free pixel is in exactly one box, and in none of the covered.
        std::vector<int> count(100 * 50, 0);
        int64_t area = 0;
        for (const Box& b : free) {
            ASSERT_FALSE(b.isEmpty()) << c.what;
            ASSERT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= 100 && b.y + b.height <= 50) << c.what;
            for (int y = b.y; y < b.y + b.height; ++y)
                for (int x = b.x; x < b.x + b.width; ++x)
                    ++count[static_cast<size_t>(y * 100 + x)];
            area += int64_t(b.width) * b.height;
        }
        EXPECT_EQ(area, c.free) << c.what;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                bool covered = false;
                for (const Box& b : c.covered)
                    covered = covered || (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height);
                ASSERT_EQ(count[static_cast<size_t>(y * 100 + x)], covered ? 0 : 1)
                    << c.what << " at " << x << "," << y;
            }
    }
}

// An opaque picture shown at its size or smaller is picked pixel by pixel
// outside GL and never uploaded whole: it shows exactly the pixels GL's
// nearest sampling shows (the same picture drawn with blending), in either
// frame format and either picture format, wherever it is placed or cut.
TEST_F(NativeViewLayerTest, OpaquePicturesPickedOutsideGLShowWhatGLShows)
{
    struct Case {
        int pixelChoice; // 2: RGBA8, 1: RGB565
        bool bgra;
        int width, height;
        FloatRect frame, placement;
        const char* what;
        // Filtered linearly (drawn larger): here in two steps of 8 bits,
        // by GL in floating point, up to two steps of 8-bit colour apart.
        int slack = 0;
    };
    const Case cases[] = {
        {2, false, 37, 23, {3, 4, 10, 6}, {}, "RGBA frame, a smaller picture"},
        {1, false, 37, 23, {3, 4, 10, 6}, {}, "16-bit frame, a smaller picture"},
        {1, true, 37, 23, {3, 4, 10, 6}, {}, "16-bit frame, a premultiplied BGRA picture"},
        {2, true, 30, 18, {3, 4, 10, 6}, {}, "RGBA frame, a BGRA picture at its size"},
        {1, false, 61, 29, {20, 5, 10, 10}, {0.25f, 0.4f, 6.5f, 3.1f}, "a placement between pixels"},
        {1, false, 61, 31, {35, 25, 10, 10}, {}, "cut at the view's right and bottom edges"},
        {1, false, 61, 31, {-4, -3, 10, 10}, {}, "cut at the view's left and top edges"},
        // Drawn larger than they are: filtered linearly.
        {2, false, 13, 9, {3, 4, 10, 6}, {}, "RGBA frame, a picture drawn larger", 2},
        {1, true, 13, 9, {3, 4, 10, 6}, {}, "16-bit frame, a BGRA picture drawn larger", 2},
        {2, true, 11, 7, {20, 5, 10, 10}, {0.25f, 0.4f, 6.5f, 3.1f}, "drawn larger, placed between pixels", 2},
        {2, false, 9, 61, {35, 25, 10, 10}, {}, "drawn wider only, cut at the view's edges", 2},
        {1, false, 19, 8, {-4, -3, 10, 10}, {}, "drawn larger, cut at the view's left and top edges", 2},
        // Over the whole frame: drawn on a frame of the views' own, which
        // keeps the picture between presentations.
        {2, true, 120, 90, {0, 0, 40, 30}, {}, "over the whole frame, at its size"},
        {1, false, 61, 45, {0, 0, 40, 30}, {}, "over the whole frame, drawn larger", 2},
    };
    for (const Case& c : cases) {
        view = gltest::makeView(40, 30, 0, 0, c.pixelChoice);
        auto content = std::make_shared<FakeContent>(kRed, c.width, c.height);
        // Every pixel of its own colour, so a pixel picked from the wrong
        // row or column shows.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = content->pixels->data() + content->picture.stride * static_cast<size_t>(y) + x * 4;
                p[0] = static_cast<uint8_t>(x * 37 + y * 11);
                p[1] = static_cast<uint8_t>(x * 5 + y * 59);
                p[2] = static_cast<uint8_t>((x * 13) ^ (y * 7));
                p[3] = 255;
            }
        if (c.bgra)
            content->picture.format = NativePicture::Format::BGRAPremultiplied;
        content->picture.placement = c.placement;
        add(content, c.frame);
        present();
        const std::vector<uint8_t> drawnByGL = frame;

        content->picture.opaque = true;
        ++content->picture.serial;
        present();
        EXPECT_EQ(view->nativePictureBytesLastPresented(), 0u) << c.what << ": the picture went up whole";
        // A 16-bit frame: each channel rounded to the nearest level here,
        // where llvmpipe's blending may land on the level below.
        const int level[3] = {(c.pixelChoice == 1 ? 9 : 0) + c.slack, (c.pixelChoice == 1 ? 5 : 0) + c.slack,
                              (c.pixelChoice == 1 ? 9 : 0) + c.slack};
        auto expectGLsPixels = [&](const char* when) {
            int differing = 0;
            size_t first = 0;
            for (size_t i = 0; i < frame.size(); i += 4) {
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::abs(frame[i + k] - drawnByGL[i + k]) <= level[k];
                if (!same && differing++ == 0)
                    first = i / 4;
            }
            EXPECT_EQ(differing, 0) << c.what << ", " << when << ": first at " << first % 120 << "," << first / 120
                                    << ": " << int(frame[first * 4]) << "," << int(frame[first * 4 + 1]) << ","
                                    << int(frame[first * 4 + 2]) << " against GL's " << int(drawnByGL[first * 4])
                                    << "," << int(drawnByGL[first * 4 + 1]) << "," << int(drawnByGL[first * 4 + 2]);
        };
        expectGLsPixels("picked");
        // Shown again unchanged: copied, not picked or sent again.
        present();
        expectGLsPixels("shown again");
        EXPECT_EQ(view->nativePictureBytesLastPresented(), 0u) << c.what;

        // Rows drawn over in place, the picture naming them: the frame is
        // the one picking the whole picture gives. Then rows changed beyond
        // those named, against a picture that was not the one shown: picked
        // whole.
        auto redraw = [&](int top, int bottom, int seed) {
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < c.width; ++x) {
                    uint8_t* p = content->pixels->data() + content->picture.stride * static_cast<size_t>(y) + x * 4;
                    p[0] = static_cast<uint8_t>(x * 3 + y * 17 + seed);
                    p[1] = static_cast<uint8_t>(x * 29 + seed);
                    p[2] = static_cast<uint8_t>(y * 41 + x + seed);
                }
        };
        struct Change {
            int top, bottom, namedTop, namedBottom;
            bool staleSince;
            const char* what;
        } changes[] = {
            {c.height / 3, c.height / 3 + 2, c.height / 3, c.height / 3 + 2, false, "rows in the middle"},
            {0, 1, 0, 1, false, "the first row"},
            {c.height - 1, c.height, c.height - 1, c.height, false, "the last row"},
            {0, 0, 0, 0, false, "no row"},
            {0, c.height, 1, 2, true, "since another picture"},
        };
        int seed = 1;
        for (const Change& change : changes) {
            redraw(change.top, change.bottom, seed += 50);
            const uint64_t shown = content->picture.serial;
            content->picture.changedSince = change.staleSince ? shown + 1000 : shown;
            content->picture.changedTop = change.namedTop;
            content->picture.changedBottom = change.namedBottom;
            ++content->picture.serial;
            present();
            const std::vector<uint8_t> inPart = frame;
            content->picture.changedSince = 0;
            ++content->picture.serial;
            present();
            EXPECT_TRUE(inPart == frame) << c.what << ", " << change.what;
        }
        content->picture.changedSince = 0;
    }
}

// Into a 16-bit frame, each channel of an opaque picture's pixel goes to
// the nearest of its 32 or 64 levels, exactly, for every pixel of a row
// whatever its length (rows are written 16, 8 and 1 pixels at a time): at
// the picture's size, and from a picture twice as large (every other pixel
// of every other row).
TEST_F(NativeViewLayerTest, PicturesInA16BitFrameTakeTheNearestLevelOfEveryChannel)
{
    struct Case {
        float widthPoints; // x 3 pixels
        int scale;         // the picture's pixels for each of the box's
    };
    const Case cases[] = {{1, 1}, {5, 1}, {6, 1}, {11, 1}, {5, 2}, {11, 2}, {40, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widthPoints << " points, 1/" << c.scale);
        view = gltest::makeView(40, 30, 0, 0, 1);
        const int boxWidth = static_cast<int>(c.widthPoints * 3), boxHeight = 6;
        auto content = std::make_shared<FakeContent>(kRed, boxWidth * c.scale, boxHeight * c.scale);
        uint32_t seed = 12345;
        for (size_t i = 0; i < content->pixels->size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            (*content->pixels)[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(seed >> 16);
        }
        content->picture.opaque = true;
        add(content, {0, 10, c.widthPoints, 2});
        present();
        // The picture's pixel under the box's: at its size the same one; twice
        // as large the one after the pixel's centre (or the one before, where
        // the centre falls on the edge between two and floating point decides).
        auto levelsMatch = [&](const uint8_t* got, int px, int py) {
            const uint8_t* want = content->picture.pixels + content->picture.stride * static_cast<size_t>(py) +
                                  static_cast<size_t>(px) * 4;
            // Read back as 8 bits, the level stays in the high bits.
            return got[0] >> 3 == (want[0] * 31 + 127) / 255 && got[1] >> 2 == (want[1] * 63 + 127) / 255 &&
                   got[2] >> 3 == (want[2] * 31 + 127) / 255;
        };
        int wrong = 0;
        for (int y = 0; y < boxHeight; ++y)
            for (int x = 0; x < boxWidth; ++x) {
                const uint8_t* got = &frame[(static_cast<size_t>(30 + y) * 120 + static_cast<size_t>(x)) * 4];
                const int px = x * c.scale + c.scale / 2, py = y * c.scale + c.scale / 2;
                const bool same = levelsMatch(got, px, py) ||
                                  (c.scale > 1 && (levelsMatch(got, px - 1, py) || levelsMatch(got, px, py - 1) ||
                                                   levelsMatch(got, px - 1, py - 1)));
                if (!same && wrong++ == 0)
                    ADD_FAILURE() << "first at " << x << "," << y << ": " << int(got[0]) << "," << int(got[1]) << ","
                                  << int(got[2]);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A picture larger than one upload goes up in bands, one a presentation,
// and shows once whole; the game's frame shows meanwhile.
TEST_F(NativeViewLayerTest, ALargePictureIsUploadedInPartsAcrossPresentations)
{
    const int side = 1700; // 11.6 MB: three bands
    const size_t bytes = size_t(side) * side * 4;
    ASSERT_GT(bytes, NativeViews::Compositor::kWholeUploadBytes);
    auto content = std::make_shared<FakeContent>(kRed, side, side);
    add(content, {0, 0, 10, 10});
    size_t sent = 0;
    int presentations = 0;
    while (sent < bytes && presentations < 10) {
        present();
        ++presentations;
        const size_t now = view->nativePictureBytesLastPresented();
        EXPECT_LE(now, NativeViews::Compositor::kBandUploadBytes) << "presentation " << presentations;
        sent += now;
        if (sent < bytes)
            expectColour(at(5, 5), kBlue, "a picture not wholly uploaded");
    }
    EXPECT_EQ(sent, bytes);
    EXPECT_EQ(presentations, 3);
    expectColour(at(5, 5), kRed, "the whole picture");
    EXPECT_EQ(view->nativePictureUploads(), 1u);
    present();
    EXPECT_EQ(view->nativePictureBytesLastPresented(), 0u) << "an unchanged picture went up again";

    // A new picture of the same size goes up in bands too, the old one shown
    // meanwhile.
    content->fill(kGreen, side, side);
    present();
    expectColour(at(5, 5), kRed, "the previous picture while the next goes up");
    present();
    present();
    expectColour(at(5, 5), kGreen, "the next picture, whole");
    EXPECT_EQ(view->nativePictureUploads(), 2u);

    // A picture that changes while it goes up is sent again whole: two
    // presentations finish the bands under way, three send the latest.
    content->fill(kRed, side, side);
    present();
    content->fill(kWhite, side, side);
    for (int i = 0; i < 5; ++i)
        present();
    expectColour(at(5, 5), kWhite, "the latest picture, whole");
    present();
    EXPECT_EQ(view->nativePictureBytesLastPresented(), 0u);
    // Small pictures go up in one go.
    content->fill(kGreen, 4, 4);
    present();
    EXPECT_EQ(view->nativePictureBytesLastPresented(), 64u);
    expectColour(at(5, 5), kGreen, "a small picture at once");

    // Pictures picked outside GL meanwhile (opaque ones) leave the texture
    // behind: drawn by GL again, the view never shows the older one.
    content->fill(kRed, side, side);
    for (int i = 0; i < 3; ++i)
        present();
    expectColour(at(5, 5), kRed, "a picture drawn by GL");
    content->fill(kGreen, side, side);
    content->picture.opaque = true;
    present();
    expectColour(at(5, 5), kGreen, "the next one, opaque, picked at once");
    content->picture.opaque = false; // the same picture, drawn by GL again
    for (int i = 0; i < 3; ++i) {
        present();
        const Rgba got = at(5, 5);
        EXPECT_FALSE(got.r > 200 && got.g < 50) << "the older picture came back, presentation " << i;
    }
    expectColour(at(5, 5), kGreen, "the same picture drawn by GL, once it is up");
}

// The views are drawn in the game's own context: no second context is
// current while their pictures are asked for and drawn.
TEST_F(NativeViewLayerTest, ViewsAreDrawnInTheViewsOwnContext)
{
    auto content = std::make_shared<FakeContent>(kRed);
    view->makeCurrent();
    const EGLContext own = eglGetCurrentContext();
    std::vector<EGLContext> seen;
    content->onPicture = [&seen] { seen.push_back(eglGetCurrentContext()); };
    add(content, {0, 0, 10, 10});
    present();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], own);
    EXPECT_EQ(eglGetCurrentContext(), own);
    expectColour(at(5, 5), kRed, "the view");
}

TEST_F(NativeViewLayerTest, MultisampledAndResizedViews)
{
    auto content = std::make_shared<FakeContent>(kRed);
    auto multisampled = gltest::makeView(40, 30, 4, 4, 2);
    UISubviewRecord record;
    record.frame = {0, 0, 10, 10};
    record.content = content;
    multisampled->addSubview(record);
    multisampled->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, multisampled->msaaFramebuffer());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    multisampled->setPresentHook([this](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
    multisampled->swapBuffers();
    multisampled->setPresentHook(nullptr);
    ASSERT_EQ(width, 120);
    expectAt({
        {5, 5, kRed, "over a multisampled game"},
        {20, 20, kBlue, "the multisampled game"},
    });
    multisampled.reset();

    // The presented frame follows the view's new size.
    add(content, {40, 30, 10, 10});
    present();
    view->setFrame({0, 0, 50, 40});
    view->layoutIfNeeded();
    view->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    view->setPresentHook([this](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
    view->swapBuffers();
    ASSERT_EQ(width, 150);
    ASSERT_EQ(height, 120);
    EXPECT_TRUE(view->presentedNativeViews());
    const uint8_t* p = &frame[(static_cast<size_t>(35 * 3) * 150 + 45 * 3) * 4];
    expectColour(Rgba{p[0], p[1], p[2], p[3]}, kRed, "a view in the grown part");
}

// Drawn on the game's frame, or on a frame of their own under a picture
// over the whole frame.
TEST_F(NativeViewLayerTest, TheGamesGLStateIsLeftAlone)
{
    for (const bool wholeFrame : {false, true}) {
        SCOPED_TRACE(wholeFrame ? "on a frame of their own" : "on the game's frame");
        view = gltest::makeView(40, 30, 0, 0, 2);
        auto behind = std::make_shared<FakeContent>(kWhite, 8, 6);
        behind->picture.opaque = true;
        if (wholeFrame)
            add(behind, {0, 0, 40, 30});
        auto drawn = std::make_shared<FakeContent>(kRed); // the record holds it weakly
        add(drawn, {0, 0, 10, 10});
        // An opaque picture picked outside GL, sent while the game's unpack
        // state would otherwise cut its rows differently.
        auto picked = std::make_shared<FakeContent>(kGreen, 32, 32);
        picked->picture.opaque = true;
        add(picked, {20, 0, 10, 10});
        view->makeCurrent();
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, texture);
        glViewport(1, 2, 3, 4);
        glScissor(5, 6, 7, 8);
        glEnable(GL_SCISSOR_TEST);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        // ES 3 state a game may leave: a vertex array, a pixel source buffer, a
        // sampler, rows to skip, separate read and draw framebuffers.
        GLuint vertexArray = 0, unpackBuffer = 0, sampler = 0, arrayBuffer = 0, program = glCreateProgram();
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &arrayBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(4));
        glEnableVertexAttribArray(0);
        glVertexAttribDivisor(0, 1);
        glGenBuffers(1, &unpackBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        glGenSamplers(1, &sampler);
        glBindSampler(0, sampler);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 64);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, view->defaultFramebuffer());
        glUseProgram(0);
        view->setPresentHook([this](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
        view->swapBuffers();
        view->setPresentHook(nullptr);
        expectAt({{5, 5, kRed, "the drawn picture"}, {20.5f, 0.5f, kGreen, "the picked picture's first pixel"},
                  {29.5f, 9.5f, kGreen, "its last"}});

        GLint value = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), vertexArray);
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
        EXPECT_EQ(value, 3);
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &value);
        EXPECT_EQ(value, 1);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), arrayBuffer);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), unpackBuffer);
        glActiveTexture(GL_TEXTURE0); // the sampler's unit
        glGetIntegerv(GL_SAMPLER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), sampler);
        glActiveTexture(GL_TEXTURE3);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &value);
        EXPECT_EQ(value, 2);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
        EXPECT_EQ(value, 64);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), view->defaultFramebuffer());
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDeleteBuffers(1, &unpackBuffer);
        glDeleteBuffers(1, &arrayBuffer);
        glBindSampler(0, 0);
        glDeleteSamplers(1, &sampler);
        glDeleteProgram(program);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());

        GLint box[4] = {};
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE3);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(static_cast<GLuint>(value), texture);
        glGetIntegerv(GL_VIEWPORT, box);
        EXPECT_EQ(box[2], 3);
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(box[3], 8);
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        glGetIntegerv(GL_BLEND_SRC_RGB, &value);
        EXPECT_EQ(value, GL_DST_COLOR);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
        EXPECT_EQ(value, 8);
        glDeleteTextures(1, &texture);
        EXPECT_EQ(at(35, 25).r, wholeFrame ? 255 : 0) << "the picture behind the others";
    }
}

TEST_F(NativeViewLayerTest, ATouchBelongsToTheViewItBeganOnUntilItEnds)
{
    using Phase = NativeViewContent::TouchPhase;
    auto back = std::make_shared<FakeContent>(kRed);
    auto front = std::make_shared<FakeContent>(kGreen);
    add(back, {0, 0, 20, 20});
    const int frontTag = add(front, {10, 10, 20, 20});

    // One touch on the front view, one on the game, in one event.
    view->touchesBegan({{1, 15, 12}, {2, 35, 25}});
    ASSERT_EQ(front->received.size(), 1u);
    EXPECT_EQ(front->received[0].phase, Phase::Began);
    EXPECT_FLOAT_EQ(front->received[0].touch.x, 5);
    EXPECT_FLOAT_EQ(front->received[0].touch.y, 2);
    EXPECT_TRUE(back->received.empty()) << "the frontmost view takes the touch";
    ASSERT_EQ(gameBatches.size(), 1u);
    ASSERT_EQ(gameBatches[0].points.size(), 1u);
    EXPECT_EQ(gameBatches[0].points[0].index, 0);

    // Leaving the view keeps the touch the view's; it ends there.
    view->touchesMoved({{1, 39, 1}});
    view->touchesEnded({{1, 39, 1}});
    ASSERT_EQ(front->received.size(), 3u);
    EXPECT_EQ(front->received[1].phase, Phase::Moved);
    EXPECT_FLOAT_EQ(front->received[1].touch.x, 29);
    EXPECT_FLOAT_EQ(front->received[1].touch.y, -9);
    EXPECT_EQ(front->received[2].phase, Phase::Ended);
    EXPECT_EQ(gameBatches.size(), 1u) << "the game saw a native view's touch";

    // A game touch that moves over a view stays the game's; a repeated
    // began of it too.
    view->touchesMoved({{2, 15, 12}});
    view->touchesBegan({{2, 15, 12}});
    EXPECT_EQ(front->received.size(), 3u);
    EXPECT_EQ(gameBatches.size(), 2u);

    // Hidden, or not taking touches: the touch falls through.
    view->subview(frontTag)->hidden = true;
    view->touchesBegan({{3, 15, 12}});
    ASSERT_EQ(back->received.size(), 1u);
    back->touchable = false;
    view->touchesBegan({{4, 5, 5}});
    EXPECT_EQ(back->received.size(), 1u);
    EXPECT_EQ(gameBatches.size(), 3u);
    EXPECT_EQ(gameBatches.back().points[0].index, 1);
}

TEST_F(NativeViewLayerTest, AViewThatGoesAwayKeepsItsTouchesFromTheGame)
{
    auto content = std::make_shared<FakeContent>(kRed);
    const int tag = add(content, {0, 0, 20, 20});
    // The view's own handler removes it (a listener closing the movie).
    content->onTouch = [this, tag] { view->removeSubview(tag); };
    view->touchesBegan({{7, 5, 5}});
    ASSERT_EQ(content->received.size(), 1u);
    view->touchesMoved({{7, 6, 6}});
    view->touchesEnded({{7, 6, 6}});
    EXPECT_EQ(content->received.size(), 1u);
    EXPECT_TRUE(gameBatches.empty()) << "the game saw a touch that began on a native view";

    // Ended, the identity is free again and may begin on the game.
    view->touchesBegan({{7, 6, 6}});
    EXPECT_EQ(gameBatches.size(), 1u);

    // Gone without an end: the identity's next touch is a new one; while the
    // view is there, a repeated began is still its touch.
    auto kept = std::make_shared<FakeContent>(kGreen);
    const int keptTag = add(kept, {0, 0, 20, 20});
    view->touchesBegan({{8, 5, 5}});
    view->touchesBegan({{8, 30, 25}});
    EXPECT_EQ(kept->received.size(), 1u);
    EXPECT_EQ(gameBatches.size(), 1u);
    view->removeSubview(keptTag);
    view->touchesBegan({{8, 30, 25}});
    ASSERT_EQ(gameBatches.size(), 2u);
    EXPECT_EQ(gameBatches.back().phase, engine::TouchBatch::Began);
}

TEST_F(NativeViewLayerTest, HeldTouchesFinishTextInputOnlyFromTheGame)
{
    int finished = 0;
    EngineGLView::setFinishTextInputHook([&finished] { ++finished; });
    auto content = std::make_shared<FakeContent>(kRed);
    add(content, {0, 0, 20, 20});
    view->setPreventTouchEvent(true);
    view->touchesBegan({{1, 5, 5}});
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(content->received.size(), 1u);
    view->touchesBegan({{2, 30, 25}});
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(gameBatches.empty());
}

} // namespace
