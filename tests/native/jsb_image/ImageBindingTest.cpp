// jsb.loadImage and jsb.saveImageData driven from script, with the
// completions pumped through the application's scheduler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/DecodeBudget.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_image.h"
#include "scripting/script-engine/SeApi.h"
#include "../support/RunTool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JSB_IMAGE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JSB_IMAGE_TEST_SANITIZED 1
#endif
#endif

namespace {

std::string imageFixture(const std::string& name) { return std::string(ENGINE_FIXTURES_DIR) + "/image/" + name; }

// Blocks of at least a given size allocated while watching, with their
// addresses: seen through the sanitizer runtime's allocation hook in the
// sanitizer build, and otherwise through this program's own malloc, calloc
// and realloc, which hand every call on to the C library's.
struct Allocation {
    const volatile void* address;
    size_t size;
};
constexpr int kMostWatched = 16;
std::atomic<bool> gWatching{false};
std::atomic<size_t> gWatchedSize{0};
std::atomic<int> gWatchedCount{0};
Allocation gWatched[kMostWatched];

void noteAllocation(const volatile void* address, size_t size)
{
    if (!gWatching.load(std::memory_order_relaxed) || size < gWatchedSize.load(std::memory_order_relaxed))
        return;
    const int at = gWatchedCount.fetch_add(1);
    if (at < kMostWatched)
        gWatched[at] = {address, size};
}

void watchAllocationsOf(size_t atLeast)
{
    gWatchedCount = 0;
    gWatchedSize = atLeast;
    gWatching = true;
}

std::vector<Allocation> watchedAllocations()
{
    gWatching = false;
    const int count = std::min(gWatchedCount.load(), kMostWatched);
    return std::vector<Allocation>(gWatched, gWatched + count);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Standard output of `file -b path`, run without a shell.
std::string identify(const std::string& path)
{
    return testsupport::runTool({"/usr/bin/file", "-b", path});
}

// The pixels the decoder itself gives for a file.
std::string decodedPixels(const std::string& path, int* width = nullptr, int* height = nullptr)
{
    engine::Image* image = new engine::Image();
    std::string pixels;
    if (image->initWithImageFile(path)) {
        pixels.assign(reinterpret_cast<const char*>(image->getData()), static_cast<size_t>(image->getDataLen()));
        if (width)
            *width = image->getWidth();
        if (height)
            *height = image->getHeight();
    }
    image->dropRef();
    return pixels;
}

// A PVR (version 3) file of 5-6-5 pixels: one level, no metadata.
std::string rgb565Pvr(int width, int height, const std::vector<uint16_t>& pixels)
{
    std::string file(52, '\0');
    auto put32 = [&file](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0, 0x03525650);
    put32(8, 'r' | ('g' << 8) | ('b' << 16)); // channel order
    put32(12, 5 | (6 << 8) | (5 << 16));       // channel bits
    put32(24, static_cast<uint32_t>(height));
    put32(28, static_cast<uint32_t>(width));
    put32(32, 1); // depth
    put32(36, 1); // surfaces
    put32(40, 1); // faces
    put32(44, 1); // mipmap levels
    for (uint16_t p : pixels) {
        file += static_cast<char>(p & 0xFF);
        file += static_cast<char>(p >> 8);
    }
    return file;
}

} // namespace

#ifdef JSB_IMAGE_TEST_SANITIZED
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {
void noteFree(const volatile void*) {}
[[maybe_unused]] const int kHooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) noexcept
{
    void* block = __libc_malloc(size);
    if (block)
        noteAllocation(block, size);
    return block;
}

void* calloc(size_t count, size_t size) noexcept
{
    void* block = __libc_calloc(count, size);
    if (block)
        noteAllocation(block, count * size);
    return block;
}

void* realloc(void* old, size_t size) noexcept
{
    void* block = __libc_realloc(old, size);
    if (block)
        noteAllocation(block, size);
    return block;
}
}
#endif

namespace {

engine::Application* gApplication = nullptr;
int gNativeCalls = 0;

bool noteCall(se::State& s)
{
    ++gNativeCalls;
    return true;
}
SE_FUNCTION(noteCall)

} // namespace

class ImageBindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        gApplication = new engine::Application("test", 32, 32);
    }
    static void TearDownTestSuite()
    {
        delete gApplication;
        gApplication = nullptr;
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/jsb_image_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        files = engine::FileUtils::getInstance();
        files->setSearchPaths({scratch + "/", std::string(ENGINE_FIXTURES_DIR) + "/image/"});
        files->purgeCachedEntries();
        launch();
    }

    void TearDown() override
    {
        engine->cleanup();
        std::filesystem::remove_all(scratch);
    }

    void launch()
    {
        engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(jsb_register_global_variables);
        engine->addBindingRegistrar([](se::Object* global) {
            global->addFunction("noteCall", SE_ENTRY(noteCall));
            return true;
        });
        ASSERT_TRUE(engine->launch());
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    }

    std::string evalText(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), &v, "test.js"))
            << source;
        return v.asDisplayString();
    }

    // Advances the scheduler until the script expression is true (by
    // default for an event that must come: the tests' deadline, far beyond
    // any load, apptest::kEventDeadlineSeconds).
    bool pumpUntil(const std::string& condition, double seconds = 240.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (evalText(condition) != "true") {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            engine::Application::scheduler()->advance(0);
            usleep(1000);
        }
        return true;
    }
    void pumpFor(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            engine::Application::scheduler()->advance(0);
            usleep(1000);
        }
    }

    se::ScriptEngine* engine = nullptr;
    engine::FileUtils* files = nullptr;
    std::string scratch;
};

// Colour pictures without alpha reach the script as RGBA: decoded that way
// (JPEG) or widened after decoding (TGA).
TEST_F(ImageBindingTest, ColourPicturesArriveAsRgbaWithOpaqueAlpha)
{
    for (const char* name : {"color.jpg", "r24-top.tga"}) {
        SCOPED_TRACE(name);
        int width = 0, height = 0;
        const std::string rgb = decodedPixels(imageFixture(name), &width, &height);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(width * height * 3));

        evalText(std::string("var info = undefined; jsb.loadImage('") + name + "', function (i) { info = i; });");
        ASSERT_TRUE(pumpUntil("info !== undefined"));
        EXPECT_EQ(evalText("[info.width, info.height, info.bpp, info.hasAlpha, info.compressed, info.premultiplyAlpha,"
                           " info.numberOfMipmaps, 'mipmaps' in info, info.glFormat, info.glInternalFormat,"
                           " info.glType, info.data instanceof Uint8Array, info.data.length].join()"),
                  std::to_string(width) + "," + std::to_string(height) +
                      ",32,true,false,false,0,false,6408,6408,5121,true," + std::to_string(width * height * 4));
        // The colour bytes are the decoder's, each pixel followed by 255.
        std::string expected;
        for (size_t i = 0; i < rgb.size(); i += 3)
            expected += rgb.substr(i, 3) + '\xff';
        se::Value data;
        ASSERT_TRUE(engine->evalString("info.data", -1, &data));
        engine::Data bytes;
        ASSERT_TRUE(jsb_unpack_data(data, &bytes));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.bytes()), static_cast<size_t>(bytes.byteCount())),
                  expected);
        EXPECT_EQ(evalText("Object.keys(info).join()"),
                  "data,width,height,premultiplyAlpha,bpp,hasAlpha,compressed,numberOfMipmaps,glFormat,"
                  "glInternalFormat,glType");
    }
}

// A load holds one block of the picture's RGBA size, and the script's
// Uint8Array is that block: while a large picture loads, the only block of
// at least its RGB size that is allocated is the one the array is over,
// where a widening copy or a copy into the script would make another.
TEST_F(ImageBindingTest, PixelsReachTheScriptWithoutASecondCopy)
{
    const int side = 2048;
    const size_t rgbaBytes = static_cast<size_t>(side) * side * 4;
    std::string pixels(rgbaBytes, '\0');
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            char* p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
            p[0] = static_cast<char>(x * 255 / side);
            p[1] = static_cast<char>(y * 255 / side);
            p[2] = static_cast<char>((x ^ y) & 0x3F);
            p[3] = static_cast<char>(255 - (x + y) * 64 / (2 * side));
        }
    engine::Image* source = new engine::Image();
    ASSERT_TRUE(source->initWithRawPixels(reinterpret_cast<const unsigned char*>(pixels.data()),
                                          static_cast<int64_t>(pixels.size()), side, side, 8, false));
    ASSERT_TRUE(source->writeToImageFile(scratch + "/large.jpg"));
    ASSERT_TRUE(source->writeToImageFile(scratch + "/large.png"));
    source->dropRef();
    pixels = std::string();
    files->purgeCachedEntries();

    for (const char* name : {"large.jpg", "large.png"}) {
        SCOPED_TRACE(name);
        evalText("var large = undefined;");
        watchAllocationsOf(rgbaBytes / 4 * 3);
        evalText(std::string("jsb.loadImage('") + name + "', function (i) { large = i; });");
        const bool loaded = pumpUntil("large !== undefined");
        const std::vector<Allocation> blocks = watchedAllocations();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(evalText("[large.width, large.data.length, large.data[3]].join()"),
                  std::to_string(side) + "," + std::to_string(rgbaBytes) + ",255");
        se::Value data;
        ASSERT_TRUE(engine->evalString("large.data", -1, &data));
        uint8_t* bytes = nullptr;
        size_t length = 0;
        ASSERT_TRUE(data.isObject() && data.asObject()->typedArrayBytes(&bytes, &length));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].address, bytes);
        EXPECT_EQ(blocks[0].size, rgbaBytes);
    }
    evalText("large = undefined;");
}

TEST_F(ImageBindingTest, PngWithAlphaKeepsItsOwnFormatAndADataUrlGivesTheSamePixels)
{
    const std::string png = readFile(imageFixture("src-rgba.png"));
    evalText("var fromFile, fromUrl;"
             "jsb.loadImage('src-rgba.png', function (i) { fromFile = i; });"
             "jsb.loadImage('data:image/png;base64," +
             base64(png) + "', function (i) { fromUrl = i; });");
    ASSERT_TRUE(pumpUntil("fromFile !== undefined && fromUrl !== undefined"));
    EXPECT_EQ(evalText("[fromFile.width, fromFile.height, fromFile.bpp, fromFile.hasAlpha, fromFile.glFormat,"
                       " fromFile.data.length].join()"),
              "13,7,32,true,6408," + std::to_string(13 * 7 * 4));
    EXPECT_EQ(evalText("JSON.stringify(fromFile) === JSON.stringify(fromUrl)"), "true");
    EXPECT_EQ(evalText("Array.prototype.every.call(fromFile.data, function (b, i) { return b === fromUrl.data[i]; })"),
              "true");
    se::Value data;
    ASSERT_TRUE(engine->evalString("fromUrl.data", -1, &data));
    engine::Data bytes;
    ASSERT_TRUE(jsb_unpack_data(data, &bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.bytes()), static_cast<size_t>(bytes.byteCount())),
              decodedPixels(imageFixture("src-rgba.png")));
}

TEST_F(ImageBindingTest, FileUrlsResolveRelativePathsAndAbsoluteOnes)
{
    writeFile(scratch + "/copy.png", readFile(imageFixture("src-rgba.png")));
    files->purgeCachedEntries();
    evalText("var a, b; jsb.loadImage('file://copy.png', function (i) { a = i; });"
             "jsb.loadImage('file://" +
             scratch + "/copy.png', function (i) { b = i; });");
    ASSERT_TRUE(pumpUntil("a !== undefined && b !== undefined"));
    EXPECT_EQ(evalText("[a.width, b.width].join()"), "13,13");
}

TEST_F(ImageBindingTest, EmptyPathCallsBackAtOnceWithNoArgument)
{
    EXPECT_EQ(evalText("var count = -1; jsb.loadImage('', function () { count = arguments.length; }); count"), "0");
}

TEST_F(ImageBindingTest, FailuresToStartReportAndNeverCallBack)
{
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"missing.png",
         "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 892): File (missing.png) doesn't exist!\n"},
        // Without the base64 marker a data URL is just a (missing) file name.
        {"data:image/png,abcd",
         "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 892): File (data:image/png,abcd) doesn't exist!\n"},
        {"data:image/png;base64,", "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 879): Decode base64 image "
                                   "data failed!\n"},
    };
    evalText("var called = 0;");
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(std::string("jsb.loadImage('") + c.path + "', function () { ++called; })"), "undefined");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(c.line), 0u) << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke js_loadImage, location: "
                           "scripting/js-bindings/manual/jsb_global.cpp:"),
                  std::string::npos)
            << err;
    }
    testing::internal::CaptureStderr();
    evalText("jsb.loadImage('a.png')");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 916): wrong number of arguments: 1, "
                       "was expecting 2\n[ERROR] Failed to invoke js_loadImage"),
              0u)
        << err;
    pumpFor(0.1);
    EXPECT_EQ(evalText("called"), "0");
}

// Damaged bytes, and texture containers cut short of a mipmap level.
TEST_F(ImageBindingTest, BytesThatAreNoImageCallBackWithNoArgument)
{
    const std::string pvr = readFile(imageFixture("mips-8x2.pvr"));
    const std::string dds = readFile(imageFixture("dxt5-16x4.dds"));
    writeFile(scratch + "/bad.png", "\x89PNG\r\n\x1a\n but no more");
    writeFile(scratch + "/cut.pvr", pvr.substr(0, pvr.size() - 4));
    writeFile(scratch + "/cut.dds", dds.substr(0, dds.size() - 16));
    files->purgeCachedEntries();
    for (const char* name : {"bad.png", "cut.pvr", "cut.dds"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        evalText(std::string("var count = -1; jsb.loadImage('") + name +
                 "', function () { count = arguments.length; });");
        const bool done = pumpUntil("count !== -1");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done);
        EXPECT_EQ(evalText("count"), "0");
        EXPECT_NE(err.find(std::string("[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 850): "
                                       "initWithImageFile: ") +
                           name + " failed!\n"),
                  std::string::npos)
            << err;
    }
}

// Decoded pixels held by loads in flight stay within the budget: loads past
// it wait for earlier ones to be delivered. An image larger than the whole
// budget, such as a tiny JPEG that declares 16384 x 16384, fails at once and
// calls back once with the failure.
TEST_F(ImageBindingTest, DecodedBytesInFlightStayWithinTheBudget)
{
    const size_t onePicture = 13 * 7 * 4;
    engine::DecodeBudget::setCapacity(2 * onePicture);
    engine::DecodeBudget::resetPeak();
    evalText("var done = 0, good = 0; for (var i = 0; i < 20; i++) jsb.loadImage('" + imageFixture("src-rgba.png") +
             "', function (info) { done++; if (info && info.width === 13) good++; });");
    ASSERT_TRUE(pumpUntil("done === 20"));
    EXPECT_EQ(evalText("good"), "20");
    EXPECT_LE(engine::DecodeBudget::peak(), 2 * onePicture);
    EXPECT_EQ(engine::DecodeBudget::inUse(), 0u);

    engine::DecodeBudget::setCapacity(onePicture - 1);
    testing::internal::CaptureStdout();
    evalText("var calls = 0, args = -1; jsb.loadImage('" + imageFixture("src-rgba.png") +
             "', function () { calls++; args = arguments.length; });");
    ASSERT_TRUE(pumpUntil("calls === 1"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("more than the decode budget"), std::string::npos);
    engine::DecodeBudget::setCapacity(0);

    std::string jpeg = readFile(imageFixture("color.jpg"));
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) { // height, then width: 16384 each
        jpeg[at] = '\x40';
        jpeg[at + 1] = '\x00';
    }
    writeFile(scratch + "/huge.jpg", jpeg);
    files->purgeCachedEntries();
    evalText("var hugeCalls = 0, hugeArgs = -1;"
             "jsb.loadImage('huge.jpg', function () { hugeCalls++; hugeArgs = arguments.length; });");
    ASSERT_TRUE(pumpUntil("hugeCalls === 1"));
    pumpUntil("hugeCalls > 1", 0.3);
    EXPECT_EQ(evalText("hugeCalls + ':' + hugeArgs + ':' + args"), "1:0:0");
    EXPECT_EQ(engine::DecodeBudget::inUse(), 0u);
}

// A budget that holds one RGBA picture of a colour JPEG but not two: four
// loads take turns, none waiting for bytes it holds itself, and all are
// delivered as 32-bit pictures with the budget given back.
TEST_F(ImageBindingTest, ALoadNeverWaitsForBytesItHoldsItself)
{
    const size_t pixels = 13 * 7;              // color.jpg
    engine::DecodeBudget::setCapacity(5 * pixels); // RGB (3) or RGBA (4), not both
    evalText("var rgbDone = 0, rgbGood = 0; for (var i = 0; i < 4; i++) jsb.loadImage('" +
             imageFixture("color.jpg") +
             "', function (info) { rgbDone++; if (info && info.width === 13 && info.bpp === 32) rgbGood++; });");
    const bool delivered = pumpUntil("rgbDone === 4");
    engine::DecodeBudget::setCapacity(0); // lets a stuck load go before the check fails
    ASSERT_TRUE(delivered);
    EXPECT_EQ(evalText("rgbGood"), "4");
    pumpUntil("false", 0.1);
    EXPECT_EQ(engine::DecodeBudget::inUse(), 0u);
}

// A clean-up (a restart of the scripts, or the end) while loads wait for the
// budget returns at once: the results holding it will never be delivered,
// so the workers it joins must not wait for them.
TEST_F(ImageBindingTest, CleanUpWithLoadsWaitingForTheBudgetReturns)
{
    engine::DecodeBudget::setCapacity(13 * 7 * 4); // one src-rgba.png at a time
    evalText("for (var i = 0; i < 12; i++) jsb.loadImage('src-rgba.png', function () {});");
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine::DecodeBudget::inUse() == 0 && std::chrono::steady_clock::now() < held)
        usleep(1000);
    ASSERT_GT(engine::DecodeBudget::inUse(), 0u);
    usleep(100000); // the other workers reach the budget and wait
    std::atomic<bool> cleaned{false}, released{false};
    std::thread watchdog([&] {
        // Lets a stuck clean-up go after a generous wait, so that a failure
        // does not hang the suite; the clean-up must not have needed it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cleaned && std::chrono::steady_clock::now() < until)
            usleep(10000);
        if (!cleaned) {
            released = true;
            engine::DecodeBudget::setCapacity(0);
        }
    });
    engine->cleanup();
    cleaned = true;
    watchdog.join();
    EXPECT_FALSE(released) << "the clean-up waited until the budget was released";
    engine::DecodeBudget::setCapacity(0);
    // The results made meanwhile are dropped with the restart's posted work.
    engine::Application::scheduler()->dropPostedFunctions();
    EXPECT_EQ(engine::DecodeBudget::inUse(), 0u);
    launch();
}

TEST_F(ImageBindingTest, CallbackThatIsNoFunctionDoesNotBringTheCallDown)
{
    testing::internal::CaptureStderr();
    evalText("jsb.loadImage('src-rgba.png', 42); jsb.loadImage('', {}); var later;"
             "jsb.loadImage('src-rgba.png', function (i) { later = i; });");
    std::string err = testing::internal::GetCapturedStderr();
    // The two loads decode on different workers and may complete in either
    // order: pump until both have.
    const char* const kLine = "the callback is not a function (42)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((evalText("later !== undefined") != "true" || err.find(kLine) == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        testing::internal::CaptureStderr();
        engine::Application::scheduler()->advance(0);
        usleep(1000);
        err += testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(evalText("later !== undefined"), "true");
    EXPECT_NE(err.find(kLine), std::string::npos) << err;
    EXPECT_NE(err.find("the callback is not a function ([object Object])"), std::string::npos) << err;
}

// 5-6-5 pixels carry the RGB GL format as well: they are widened by their
// own layout, never read as three-byte pixels past the end of the data.
TEST_F(ImageBindingTest, Rgb565PixelsAreWidenedToRgbaBytes)
{
    writeFile(scratch + "/rgb565.pvr", rgb565Pvr(4, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410, 0xF800,
                                                        0x07E0}));
    files->purgeCachedEntries();
    evalText("var p; jsb.loadImage('rgb565.pvr', function (i) { p = i; });");
    ASSERT_TRUE(pumpUntil("p !== undefined"));
    EXPECT_EQ(evalText("[p.width, p.height, p.bpp, p.hasAlpha, p.glFormat, p.glInternalFormat, p.glType,"
                       " p.data.length, p.numberOfMipmaps, JSON.stringify(p.mipmaps)].join()"),
              "4,2,32,true,6408,6408,5121,32,1,[{\"offset\":0,\"length\":32}]");
    EXPECT_EQ(evalText("Array.prototype.slice.call(p.data, 0, 24).join()"),
              "255,0,0,255,0,255,0,255,0,0,255,255,255,255,255,255,0,0,0,255,132,130,132,255");
}

// The decoders of TGA and of the texture containers count nothing of the
// decode budget themselves: a picture of theirs that is widened holds the
// budget for its whole RGBA block, as every other load does, and one
// larger than the budget is refused.
TEST_F(ImageBindingTest, WidenedPicturesHoldTheBudgetForTheirWholeBlock)
{
    writeFile(scratch + "/rgb565.pvr", rgb565Pvr(4, 2, std::vector<uint16_t>(8, 0x07E0)));
    files->purgeCachedEntries();
    int width = 0, height = 0;
    decodedPixels(imageFixture("r24-top.tga"), &width, &height);
    struct Case {
        const char* name;
        size_t rgbaBytes;
    };
    for (const Case c : {Case{"r24-top.tga", static_cast<size_t>(width * height * 4)}, Case{"rgb565.pvr", 32}}) {
        SCOPED_TRACE(c.name);
        engine::DecodeBudget::setCapacity(0);
        engine::DecodeBudget::resetPeak();
        evalText(std::string("var w = undefined; jsb.loadImage('") + c.name + "', function (i) { w = i; });");
        ASSERT_TRUE(pumpUntil("w !== undefined"));
        EXPECT_EQ(evalText("w.data.length"), std::to_string(c.rgbaBytes));
        EXPECT_EQ(engine::DecodeBudget::peak(), c.rgbaBytes);

        engine::DecodeBudget::setCapacity(c.rgbaBytes - 1);
        testing::internal::CaptureStdout();
        evalText(std::string("var refused = -1; jsb.loadImage('") + c.name +
                 "', function () { refused = arguments.length; });");
        const bool called = pumpUntil("refused !== -1");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(called);
        EXPECT_EQ(evalText("refused"), "0");
        EXPECT_NE(out.find("more than the decode budget"), std::string::npos) << out;
    }
    engine::DecodeBudget::setCapacity(0);
    EXPECT_EQ(engine::DecodeBudget::inUse(), 0u);
}

TEST_F(ImageBindingTest, RemoteLoadsWithoutADownloaderEndOnTheFailurePath)
{
    // The failures are told on the main thread as the downloader reports
    // them, however late that is: its standard error is read while it pumps,
    // until all three lines are there.
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool first = true;; first = false) {
        testing::internal::CaptureStderr();
        // The scheme in any case is a URL, not a file name.
        if (first)
            evalText("var called = 0; var r1 = jsb.loadImage('http://127.0.0.1:9/a.png', function () { ++called; });"
                     "var r2 = jsb.loadImage('https://127.0.0.1:9/b.png', function () { ++called; });"
                     "var r3 = jsb.loadImage('HTTP://127.0.0.1:9/c.png', function () { ++called; });");
        pumpFor(0.05);
        err += testing::internal::GetCapturedStderr();
        size_t lines = 0;
        for (size_t at = err.find("failed!"); at != std::string::npos; at = err.find("failed!", at + 1))
            ++lines;
        if (lines >= 3 || std::chrono::steady_clock::now() > deadline)
            break;
    }
    // One line each, in the order the connections failed.
    std::vector<std::string> told;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        told.push_back(line);
    std::sort(told.begin(), told.end());
    const std::string prefix = "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 90): Getting image from ";
    EXPECT_EQ(told, (std::vector<std::string>{prefix + "(HTTP://127.0.0.1:9/c.png) failed!",
                                              prefix + "(http://127.0.0.1:9/a.png) failed!",
                                              prefix + "(https://127.0.0.1:9/b.png) failed!"}));
    EXPECT_EQ(evalText("[called, r1, r2, r3].join()"), "0,,,");
}

TEST_F(ImageBindingTest, CallbacksOfLoadsInFlightAreDroppedAtCleanup)
{
    gNativeCalls = 0;
    evalText("for (var i = 0; i < 24; ++i) jsb.loadImage('color.jpg', function () { noteCall(); });"
             "jsb.loadImage('http://127.0.0.1:9/c.png', function () { noteCall(); });");
    engine->cleanup(); // joins the workers; their completions are posted but must not run
    launch();
    testing::internal::CaptureStderr();
    pumpFor(0.2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gNativeCalls, 0);
    // Only the remote load's own failure line: nothing reaches the old context.
    EXPECT_EQ(err, "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 90): Getting image from "
                   "(http://127.0.0.1:9/c.png) failed!\n");

    // The new launch loads as usual.
    evalText("var again; jsb.loadImage('color.jpg', function (i) { again = i; });");
    ASSERT_TRUE(pumpUntil("again !== undefined"));
    EXPECT_EQ(gNativeCalls, 0);
}

TEST_F(ImageBindingTest, SaveImageDataWritesPngOrJpegByName)
{
    const std::string pixels = decodedPixels(imageFixture("src-rgba.png"));
    ASSERT_EQ(pixels.size(), 13u * 7u * 4u);
    evalText("var pixels = new Uint8Array(" + std::to_string(pixels.size()) + ");");
    se::Value array;
    ASSERT_TRUE(engine->evalString("pixels", -1, &array));
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(array.asObject()->typedArrayBytes(&bytes, &length));
    memcpy(bytes, pixels.data(), pixels.size());

    struct Case {
        const char* name;
        const char* fileSays;
    };
    const Case cases[] = {{"out.png", "PNG image data, 13 x 7, 8-bit/color RGBA"},
                          {"OUT.PNG", "PNG image data, 13 x 7, 8-bit/color RGBA"},
                          {"out.jpg", "JPEG image data"},
                          {"out.bin", "JPEG image data"}};
    for (const Case& c : cases) {
        const std::string path = scratch + "/" + c.name;
        EXPECT_EQ(evalText("jsb.saveImageData(pixels, 13, 7, '" + path + "')"), "true") << c.name;
        EXPECT_EQ(identify(path).find(c.fileSays), 0u) << c.name << ": " << identify(path);
    }
    EXPECT_EQ(decodedPixels(scratch + "/out.png"), pixels);
}

TEST_F(ImageBindingTest, SaveImageDataRefusesWhatItCannotWrite)
{
    const std::string path = scratch + "/refused.png";
    struct Case {
        std::string call;
        const char* result;
    };
    const Case cases[] = {
        // 2 x 2 pixels need 16 bytes: a shorter array is never read past its end.
        {"jsb.saveImageData(new Uint8Array(15), 2, 2, '" + path + "')", "false"},
        {"jsb.saveImageData(new Uint8Array(16).subarray(4), 2, 2, '" + path + "')", "false"},
        {"jsb.saveImageData(new Uint8Array(16), 0, 2, '" + path + "')", "false"},
        {"jsb.saveImageData(new Uint8Array(16), 2, 2, '" + scratch + "/no/such/dir/x.png')", "false"},
        {"jsb.saveImageData([0, 0, 0, 0], 1, 1, '" + path + "')", "undefined"},
        {"jsb.saveImageData(new Uint8Array(4), 'one', 1, '" + path + "')", "undefined"},
        {"jsb.saveImageData(new Uint8Array(4), 1, 1)", "undefined"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(c.call), c.result) << c.call;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    testing::internal::CaptureStderr();
    evalText("jsb.saveImageData(new Uint8Array(4), 'one', 1, 'x.png')");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("js_saveImageData : Error processing arguments[ERROR] Failed to invoke js_saveImageData, "
                       "location: scripting/js-bindings/manual/jsb_global.cpp:"),
              std::string::npos)
        << err;
    testing::internal::CaptureStderr();
    evalText("jsb.saveImageData(1, 2, 3)");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, 948): wrong number of arguments: 3, "
                       "was expecting 4\n[ERROR] Failed to invoke js_saveImageData"),
              0u)
        << err;
}
