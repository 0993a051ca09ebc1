// Skeletons made, drawn and dropped give back what they held in the script
// engine's heap. Each renderer's material list (and debug data) is a rooted
// script typed array; a renderer deleted by its script object's finalizer
// runs inside a collection, where nothing may be unprotected, so an array
// dropped there at once stayed protected for as long as the scripts ran.
// Listeners are usually closures over their own skeleton: held by a root,
// they kept the skeleton (and everything it held) for ever. The engine's
// own counts (objects, protected objects, typed arrays by kind) after churn
// and collection are compared with the same scene without it.
#include <gtest/gtest.h>

#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "base/Ref.h"
#include "editor-support/MiddlewareManager.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"
#include "tests/native/support/StackScrub.h"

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
// (a draw touches nothing else of the skeleton); `makeWalker(listening)` and
// `makeDisplay(listening)` make one skeleton of each kind, debug data on,
// and with `listening` every listener (the display's event callback) a
// closure over its own skeleton that counts its calls in `heard`.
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
           "var heard = {spine: 0, dragonBones: 0, wrongThis: 0};"
           "function makeWalker(listening) {"
           "  var w = new spine.SpineAnimation();"
           "  spine._initSkeletonRenderer(w, '" + spine + "hero.json', atlas, {'hero.png': page, 'hero2.png': page}, 1);"
           "  if (listening) {"
           "    var note = function () { heard.spine++; if (this !== w) heard.wrongThis++; w.lastHeard = arguments[0]; };"
           "    w.setStartListener(note); w.setInterruptListener(note); w.setEndListener(note);"
           "    w.setDisposeListener(note); w.setCompleteListenerNative(note); w.setEventListener(note);"
           "  }"
           "  w.setAnimation(0, 'walk', true); w.setDebugBonesEnabled(true); return w;"
           "}"
           "function makeDisplay(listening) {"
           "  var d = factory.buildArmatureDisplay('hero'); d.setDebugBonesEnabled(true);"
           "  if (listening) {"
           "    d.addDBEventListener('loopComplete', function () {});"
           "    d.setDBEventCallback(function (event) {"
           "      heard.dragonBones++; if (this !== d) heard.wrongThis++; d.lastHeard = event; });"
           "    d.getAnimation().play('walk', 0);"
           "  }"
           "  return d;"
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
    void collect()
    {
        for (int i = 0; i < 2; ++i) {
            testsupport::scrubStack();
            engine->collectGarbage();
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        }
        testsupport::scrubStack();
        engine->collectGarbage();
    }

    HeapCounts collectAndCount()
    {
        collect();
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
    {"Spine walker with listeners", {"live.push(makeWalker(true)); frame()", "frame()", "live.pop(); frame()"}},
    {"DragonBones display with an event callback",
     {"live.push(makeDisplay(true)); frame()", "live[live.length - 1].dispose(); frame()", "frame()",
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

        // What a round leaves would count kRounds or more. A word left on
        // the machine stack may keep one dropped skeleton (its rooted arrays
        // with it) alive at either reading, so each count is compared with
        // that slack, both ways, not for equality.
        auto near = [&](double churnedCount, double stillCount) {
            return std::abs(churnedCount - stillCount) < kRounds / 10;
        };
        EXPECT_PRED2(near, churned.protectedObjects, still.protectedObjects);
        EXPECT_PRED2(near, churned.type("Uint32Array"), still.type("Uint32Array"));
        EXPECT_PRED2(near, churned.type("Float32Array"), still.type("Float32Array"));
        EXPECT_LT(churned.objects - still.objects, kRounds / 10);
        runFrame("live.forEach(function (s) { if (s.dispose) s.dispose(); }); live = []; frame()");
    }
}

// A listener lives exactly as long as its skeleton. A walker the script
// keeps hears its animation across collections (the walker alone holds its
// listeners), and so does a display the script dropped without disposing
// it, whose armature still runs and draws: the runtime still calls it, with
// the display as `this`. Let go (the walker dropped, the display's armature
// disposed and released), each is collected with its listeners.
TEST_F(SkeletonMemoryTest, ListenersLiveExactlyAsLongAsTheirSkeleton)
{
    ASSERT_TRUE(eval("var walker = makeWalker(true), gone = {}, armature;"
                     "(function () {"
                     "  var display = makeDisplay(true), material = display.getMaterialData();"
                     "  gone.display = new WeakRef(display); armature = display.armature();"
                     "  live.push({getMaterialData: function () { return material; },"
                     "             getDebugData: function () { return null; }});"
                     "})();"));
    // Three seconds of both animations (one loop is a second), collected
    // every tenth of them.
    for (int i = 0; i < 90; ++i) {
        runFrame("frame()");
        if (i % 3 == 0)
            collect();
    }
    EXPECT_GE(std::stoi(js("heard.spine")), 3);
    EXPECT_GE(std::stoi(js("heard.dragonBones")), 2);
    EXPECT_EQ(js("heard.wrongThis"), "0");
    EXPECT_EQ(js("typeof walker.lastHeard.trackIndex"), "number");

    runFrame("gone.walker = new WeakRef(walker); walker = null; armature.dispose(); live = []; frame()");
    // A word left on the machine stack may keep either a collection longer:
    // a few more frames and collections overwrite it, while a skeleton
    // something still holds stays for all of them.
    for (int i = 0; i < 5; ++i) {
        runFrame("frame()");
        collect();
        if (js("gone.walker.deref() === undefined && gone.display.deref() === undefined") == "true")
            break;
    }
    EXPECT_EQ(js("gone.walker.deref() === undefined"), "true");
    EXPECT_EQ(js("gone.display.deref() === undefined"), "true");
}

} // namespace
