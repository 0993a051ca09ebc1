// Skeletons made, drawn and dropped give back what they held in the script
// engine's heap. Each renderer's material list (and debug data) is a rooted
// script typed array; a renderer deleted by its script object's finalizer
// runs inside a collection, where nothing may be unprotected, so an array
// dropped there at once stayed protected for as long as the scripts ran.
// The engine's own counts (objects, protected objects, typed arrays by kind)
// after churn and collection are compared with the same scene without it.
#include <gtest/gtest.h>

#include <JavaScriptCore/JavaScript.h>

#include <map>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "base/Ref.h"
#include "editor-support/MiddlewareManager.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

// Exported by JavaScriptCore without a public header: the heap's counts.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

namespace {

struct HeapCounts {
    double objects = 0;
    double protectedObjects = 0;
    std::map<std::string, double> byType;

    double type(const char* name) const
    {
        auto it = byType.find(name);
        return it == byType.end() ? 0 : it->second;
    }
};

double numberProperty(JSContextRef ctx, JSObjectRef object, const char* name)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    double value = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, key, nullptr), nullptr);
    JSStringRelease(key);
    return value;
}

// Script text of the scene: `frame()` runs the manager's pass and reads
// every live skeleton's material list and debug data as a renderer would
// (a draw touches nothing else of the skeleton); `makeWalker()` and
// `makeDisplay()` make one skeleton of each kind, debug data on.
std::string sceneScript()
{
    const std::string spine = std::string(ENGINE_FIXTURES_DIR) + "/spine/";
    const std::string db = std::string(ENGINE_FIXTURES_DIR) + "/dragonbones/";
    return "var files = jsb.FileUtils.getInstance(), live = [];"
           "var page = new middleware.Texture2D(); page.setRealTextureIndex(1);"
           "var atlas = files.getStringFromFile('" + spine + "hero.atlas');"
           "var factory = dragonBones.EngineFactory.getInstance();"
           "factory.parseDragonBonesData(files.getStringFromFile('" + db + "hero_ske.json'));"
           "factory.parseTextureAtlasData(files.getStringFromFile('" + db + "hero_tex.json'), page);"
           "var manager = middleware.MiddlewareManager.getInstance();"
           "function makeWalker() {"
           "  var w = new spine.SpineAnimation();"
           "  spine._initSkeletonRenderer(w, '" + spine + "hero.json', atlas, {'hero.png': page, 'hero2.png': page}, 1);"
           "  w.setAnimation(0, 'walk', true); w.setDebugBonesEnabled(true); return w;"
           "}"
           "function makeDisplay() {"
           "  var d = factory.buildArmatureDisplay('hero'); d.setDebugBonesEnabled(true); return d;"
           "}"
           "function read(array, words) { var sum = 0; for (var k = 0; array && k < words; k++) sum += array[k]; return sum; }"
           "function frame() {"
           "  manager.update(1 / 30); var sum = 0;"
           "  live.forEach(function (s) { var m = s.getMaterialData();"
           "    sum += read(m, m ? 2 + 4 * m[0] : 0) + read(s.getDebugData(), 8); });"
           "  return sum;"
           "}";
}

class SkeletonMemoryTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        view = gltest::makeView();
        EngineBindingTest::SetUp();
        ASSERT_TRUE(eval(sceneScript()));
    }
    void TearDown() override
    {
        EngineBindingTest::TearDown();
        engine::middleware::MiddlewareManager::destroyInstance();
    }

    // A collection, the end of the frame (where what finalizers could not
    // do is done), and a collection of what that let go.
    HeapCounts collectAndCount()
    {
        for (int i = 0; i < 2; ++i) {
            engine->collectGarbage();
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        }
        engine->collectGarbage();
        JSContextRef ctx = engine->context();
        JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
        HeapCounts counts;
        counts.objects = numberProperty(ctx, stats, "objectCount");
        counts.protectedObjects = numberProperty(ctx, stats, "protectedObjectCount");
        JSStringRef key = JSStringCreateWithUTF8CString("objectTypeCounts");
        JSObjectRef types = JSValueToObject(ctx, JSObjectGetProperty(ctx, stats, key, nullptr), nullptr);
        JSStringRelease(key);
        JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, types);
        for (size_t i = 0; i < JSPropertyNameArrayGetCount(names); ++i) {
            JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
            char text[128];
            JSStringGetUTF8CString(name, text, sizeof text);
            counts.byType[text] = JSValueToNumber(ctx, JSObjectGetProperty(ctx, types, name, nullptr), nullptr);
        }
        JSPropertyNameArrayRelease(names);
        return counts;
    }

    void runFrame(const char* script)
    {
        EXPECT_TRUE(eval(script)) << script;
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    }

    std::unique_ptr<EngineGLView> view;
};

struct ChurnCase {
    const char* kind;
    // One round, a frame of script text each (the end of the frame, where
    // the host drains its deferred-release pool, follows each): a skeleton
    // made, drawn and dropped the way a game drops that kind.
    std::vector<const char*> frames;
};

// A walker is dropped by reference. A display is disposed and drawn for one
// more frame, by which time its armature has gone back to the pool: its
// script object then holds its last reference, which the collector drops.
const ChurnCase kChurn[] = {
    {"Spine walker", {"live.push(makeWalker()); frame()", "frame()", "live.pop(); frame()"}},
    {"DragonBones display",
     {"live.push(makeDisplay()); frame()", "live[live.length - 1].dispose(); frame()", "frame()",
      "live.pop(); frame()"}},
};

TEST_F(SkeletonMemoryTest, DroppedSkeletonsGiveBackTheirScriptHeap)
{
    constexpr int kRounds = 150;
    for (const ChurnCase& churn : kChurn) {
        SCOPED_TRACE(churn.kind);
        auto round = [&] {
            for (const char* frame : churn.frames)
                runFrame(frame);
        };
        // A still scene of both kinds, each kind made and dropped a few
        // times first so that what is made once (classes, shared data) is
        // in both counts.
        runFrame("for (var i = 0; i < 5; i++) { live.push(makeWalker()); live.push(makeDisplay()); } frame()");
        for (int i = 0; i < 5; ++i)
            round();
        for (int i = 0; i < 10; ++i)
            runFrame("frame()");
        const HeapCounts still = collectAndCount();
        for (int i = 0; i < kRounds; ++i)
            round();
        const HeapCounts churned = collectAndCount();

        EXPECT_EQ(churned.protectedObjects, still.protectedObjects);
        EXPECT_EQ(churned.type("Uint32Array"), still.type("Uint32Array"));
        EXPECT_EQ(churned.type("Float32Array"), still.type("Float32Array"));
        // Live objects: what a round leaves would count kRounds or more.
        EXPECT_LT(churned.objects - still.objects, kRounds / 10);
        runFrame("live.forEach(function (s) { if (s.dispose) s.dispose(); }); live = []; frame()");
    }
}

} // namespace
