// The "spine" bindings where the native side must be looked at: references
// taken by spine._initSkeletonRenderer, registration into an existing "spine"
// object, objects made by "ctor" released by collection, and track-entry
// objects cut loose when their animation goes inside a collection or a
// restart of the script engine.
#include <gtest/gtest.h>

#include <string>

#include "SpineIntegrationSupport.h"
#include "base/Ref.h"

using namespace spinetest;

namespace {

bool addSpineMarker(se::Object* global)
{
    se::Value object;
    se::ObjectHolder plain(se::Object::makePlainObject());
    plain->writeProperty("marker", se::Value(int32_t(7)));
    object.assignObject(plain.get(), false);
    global->writeProperty("spine", object);
    return true;
}

void drainPool() { engine::DeferredReleaseRegistry::shared()->currentPool()->drain(); }

class BindingTest : public SpineIntegrationTest {
protected:
    void collect()
    {
        engine->collectGarbage();
        drainPool();
        engine->collectGarbage();
    }
    std::string atlasText() { return readFile(fixture("hero.atlas")); }
    // The script's texture `tex`, whose parameter callback counts its calls
    // in `calls`; the fixture paths are set too.
    engine::middleware::Texture2D* countingTexture()
    {
        se::Value texture;
        if (!eval(paths() + "var calls = 0; var tex = new middleware.Texture2D(); tex.setRealTextureIndex(9);"
                            "tex.setTexParamCallback(function () { calls++; }); tex",
                  &texture) ||
            !texture.isObject())
            return nullptr;
        return static_cast<engine::middleware::Texture2D*>(texture.asObject()->nativePointer());
    }
    // Script text of the fixture paths.
    std::string paths()
    {
        return "var JSON_FILE = '" + fixture("hero.json") + "', ATLAS_FILE = '" + fixture("hero.atlas") + "';";
    }
};

class ExistingNamespaceTest : public BindingTest {
protected:
    void SetUp() override
    {
        earlyRegistrars.push_back(addSpineMarker);
        BindingTest::SetUp();
    }
};

TEST_F(ExistingNamespaceTest, ClassesJoinAnExistingSpineObject)
{
    EXPECT_EQ(js("[spine.marker, typeof spine.Skeleton, typeof spine.SpineAnimation, typeof spine.TrackEntry,"
                 " typeof spine._initSkeletonRenderer].join()"),
              "7,object,object,object,function"); // class constructors are objects here
    EXPECT_NE(jsb_class_registry_lookup("N5spine13SpineRendererE"), nullptr);
    EXPECT_NE(jsb_class_registry_lookup("N5spine14SpineAnimationE"), nullptr);
    EXPECT_NE(jsb_class_registry_lookup("12spTrackEntry"), nullptr);
}

TEST_F(BindingTest, InitSkeletonRendererHoldsTheTexturesItGivesThePages)
{
    engine::middleware::Texture2D* native = countingTexture();
    ASSERT_NE(native, nullptr);
    int before = native->refCount();
    std::string err;
    js("var atlas = jsb.FileUtils.getInstance().getStringFromFile(ATLAS_FILE); var s = new spine.Skeleton();"
       "spine._initSkeletonRenderer(s, JSON_FILE, atlas, { 'hero.png': tex, 'hero2.png': 3 }, 1); 0");
    EXPECT_EQ(native->refCount(), before) << "a refused textures object keeps no reference";
    EXPECT_EQ(js("calls"), "0");

    // The atlas text names hero.png and hero2.png; only the first has a texture.
    EXPECT_EQ(js("spine._initSkeletonRenderer(s, JSON_FILE, atlas, { 'hero.png': tex }, 1); calls"), "1");
    EXPECT_EQ(native->refCount(), before + 1) << "the page holds one reference";
    js("s = null; 0");
    collect();
    EXPECT_EQ(native->refCount(), before) << "given back with the renderer";
}

TEST_F(BindingTest, SkeletonsSharingTheirDataHoldTheTexturesOnceEach)
{
    // The second renderer reuses the first one's atlas and data, and still
    // takes its reference and hands the page's parameters over as the first.
    engine::middleware::Texture2D* native = countingTexture();
    ASSERT_NE(native, nullptr);
    int before = native->refCount();
    EXPECT_EQ(js("var atlas = jsb.FileUtils.getInstance().getStringFromFile(ATLAS_FILE);"
                 "var s = new spine.Skeleton(), t = new spine.Skeleton();"
                 "spine._initSkeletonRenderer(s, JSON_FILE, atlas, { 'hero.png': tex }, 1);"
                 "spine._initSkeletonRenderer(t, JSON_FILE, atlas, { 'hero.png': tex }, 1); calls"),
              "2");
    EXPECT_EQ(native->refCount(), before + 2);
    js("s = null; 0");
    collect();
    EXPECT_EQ(native->refCount(), before + 1);
    js("t = null; 0");
    collect();
    EXPECT_EQ(native->refCount(), before);
}

TEST_F(BindingTest, AParameterCallbackMayInitialiseTheSameRendererAgain)
{
    // The inner call (scale 2) finishes first; the outer call's skeleton
    // replaces it, and every reference comes back with the renderer.
    engine::middleware::Texture2D* native = countingTexture();
    ASSERT_NE(native, nullptr);
    int before = native->refCount();
    EXPECT_EQ(js("var atlas = jsb.FileUtils.getInstance().getStringFromFile(ATLAS_FILE);"
                 "var s = new spine.SpineAnimation(), nested = 0;"
                 "tex.setTexParamCallback(function () { calls++; if (nested++ == 0)"
                 "  spine._initSkeletonRenderer(s, JSON_FILE, atlas, { 'hero.png': tex }, 2); });"
                 "spine._initSkeletonRenderer(s, JSON_FILE, atlas, { 'hero.png': tex }, 1);"
                 "[calls, s.getSkeleton() !== null, s.findBone('hip').data.length].join()"),
              "2,true," + js("var t = new spine.Skeleton(); t.initWithJsonFile(JSON_FILE, ATLAS_FILE, 1);"
                             "t.findBone('hip').data.length"));
    EXPECT_EQ(js("s.setAnimation(0, 'walk', true) !== null"), "true");
    pass(0.1f);
    js("s = null; t = null; 0");
    collect();
    EXPECT_EQ(native->refCount(), before);
}

TEST_F(BindingTest, AParameterCallbackMayBuildAnotherSkeleton)
{
    // The first page's callback builds a second skeleton; the outer call's
    // second page still finds its own texture afterwards.
    EXPECT_EQ(js(paths() + "var atlas = jsb.FileUtils.getInstance().getStringFromFile(ATLAS_FILE);"
                           "var heard = []; var inner = new spine.Skeleton(), outer = new spine.Skeleton();"
                           "var a = new middleware.Texture2D(), b = new middleware.Texture2D();"
                           "var c = new middleware.Texture2D();"
                           "a.setTexParamCallback(function () { heard.push('a');"
                           "  spine._initSkeletonRenderer(inner, JSON_FILE, atlas, { 'hero.png': c }, 1); });"
                           "b.setTexParamCallback(function () { heard.push('b'); });"
                           "c.setTexParamCallback(function () { heard.push('c'); });"
                           "spine._initSkeletonRenderer(outer, JSON_FILE, atlas, { 'hero.png': a, 'hero2.png': b }, 1);"
                           "heard.join()"),
              "a,c,b");
}

TEST_F(BindingTest, CtorOnAPlainObjectLivesAsLongAsTheObject)
{
    se::Value made;
    ASSERT_TRUE(eval(paths() + "var made = {}; spine.SpineAnimation.prototype.ctor.call(made, JSON_FILE, ATLAS_FILE);"
                               "made",
                     &made));
    void* native = made.asObject()->nativePointer();
    ASSERT_NE(native, nullptr);
    auto* renderer = static_cast<engine::middleware::IMiddleware*>(static_cast<spine::SpineRenderer*>(native));
    EXPECT_TRUE(manager()->isRegistered(renderer));
    EXPECT_EQ(js("spine.Skeleton.prototype.getSkeleton.call(made).boneCount"), "7");
    made = se::Value();
    js("made = null; 0");
    collect();
    EXPECT_FALSE(manager()->isRegistered(renderer)) << "the animation went with its object";
}

// A "ctor" call whose file name's conversion (an array's text is its
// elements' toString) binds the same object first, through another "ctor"
// call: the outer call finds the object taken and makes nothing, so no
// animation is left bound to nobody.
TEST_F(BindingTest, ACtorWhoseArgumentBindsTheObjectFirstIsRefused)
{
    std::string err;
    EXPECT_EQ(jsErr(paths() + "var made = {}; var ctor = spine.SpineAnimation.prototype.ctor;"
                              "ctor.call(made, [{ toString: function () { ctor.call(made); return JSON_FILE; } }],"
                              "  ATLAS_FILE);"
                              "String((spine.Skeleton.prototype.getSkeleton.call(made) || {}).boneCount)",
                    &err),
              "undefined");
    EXPECT_NE(err.find("js_engine_spine_SpineAnimation_ctor : Invalid Native Object"), std::string::npos) << err;
}

TEST_F(BindingTest, EntriesOfAnAnimationCollectedMidFrameAreCutLooseAtOnce)
{
    js(paths() + "var anim = spine.SpineAnimation.createWithJsonFile(JSON_FILE, ATLAS_FILE);"
                 "var entry = anim.setAnimation(0, 'walk', true); var queued = anim.addAnimation(0, 'jump', false, 1);"
                 "anim = null; 0");
    drainPool();
    // The animation's finalizer frees its entries inside the collection.
    engine->collectGarbage();
    std::string err;
    EXPECT_EQ(jsErr("[entry.trackIndex, queued.loop].join()", &err), ",");
    EXPECT_NE(err.find("jsb_spine_TrackEntry_get_trackIndex : Invalid Native Object"), std::string::npos) << err;
    drainPool(); // the rest of the release
    EXPECT_EQ(js("entry instanceof spine.TrackEntry"), "true");
}

// Infinite or undefined times never reach the timelines: the time scale keeps
// its value, a delay or mix of that kind is refused, and a manager step of
// that kind draws the current pose. Every bone stays finite and the looping
// track plays on (a NaN time reaching a timeline would make its frame search
// read before the key-frame arrays, which the sanitizers catch).
TEST_F(BindingTest, NonFiniteTimesAreRefusedAndThePosesStayFinite)
{
    js(paths() + "var anim = spine.SpineAnimation.createWithJsonFile(JSON_FILE, ATLAS_FILE);"
                 "anim.setAnimation(0, 'walk', true); anim.setAnimation(1, 'jump', true);"
                 "var m = middleware.MiddlewareManager.getInstance(); m.update(0.3);"
                 "function finitePose() {"
                 "  return ['hip', 'upper', 'lower'].every(function (name) {"
                 "    var b = anim.findBone(name);"
                 "    return [b.x, b.y, b.rotation, b.scaleX, b.m00, b.worldX, b.worldY].every(isFinite); });"
                 "} 0");
    const char* const values[] = {"Infinity", "-Infinity", "NaN", "1e39"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        std::string v = value;
        EXPECT_EQ(js("anim.setTimeScale(1.5); anim.setTimeScale(" + v + "); anim.getTimeScale()"), "1.5");
        EXPECT_EQ(js("m.update(0.1); m.update(" + v + "); m.update(0.1); finitePose()"), "true");
        // NaN already fails the argument conversion; the others are refused.
        EXPECT_EQ(js("anim.addAnimation(0, 'jump', false, " + v + ") == null"), "true");
        EXPECT_EQ(js("anim.setMix('walk', 'jump', " + v + "); anim.setAnimation(0, 'jump', true); m.update(0.1);"
                     "anim.setAnimation(0, 'walk', true); m.update(0.1); finitePose()"),
                  "true");
    }
    // A finite scale and step whose product is infinite is no step either.
    EXPECT_EQ(js("anim.setTimeScale(1e30); m.update(1e30); m.update(1e30); anim.setTimeScale(1); m.update(0.1);"
                 "finitePose() && m.getGLVBID() > 0"),
              "true");
}

TEST_F(BindingTest, RestartsWithLiveAnimationsAndEntries)
{
    for (int round = 0; round < 2; ++round) {
        js(paths() + "var anims = [], entries = [];"
                     "for (var i = 0; i < 3; i++) {"
                     "  var a = spine.SpineAnimation.createWithJsonFile(JSON_FILE, ATLAS_FILE);"
                     "  a.setEventListener(function (e, ev) { entries.push(e); });"
                     "  entries.push(a.setAnimation(0, 'walk', true)); anims.push(a); }"
                     "var m = middleware.MiddlewareManager.getInstance(); m.update(0.5); m.update(0.5); entries.length");
        restart();
    }
    EXPECT_EQ(js("new spine.TrackEntry() instanceof spine.TrackEntry"), "true");
}

} // namespace
