// The "dragonBones" namespace through a launched engine with the whole module
// list, over the integration's process-wide factory (its displays, slots and
// atlases): the prototype audit of the 25 classes against the class tables,
// the conversions and default arguments of each class group, what the
// recycle callback does to the script objects of recycled objects, and what
// the after-cleanup hook leaves behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/Ref.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/Texture2D.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "tests/native/dragonbones/KitTestSupport.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address, so the sanitizer's byte count is used
// for heapInUse.
#define DB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature instead. When neither test holds, DB_TEST_ASAN
// stays undefined, `#if DB_TEST_ASAN` reads it as 0, and heapInUse falls back to mallinfo2.
#define DB_TEST_ASAN 1
#endif
#endif
#if DB_TEST_ASAN
// The sanitizer runtime's count of bytes its allocator handed out (the
// compiler ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using dragonBones::EngineFactory;

// Ends the current deferred-release pool the way the end of a frame would. The recycle test counts
// a wrapper's roots before and after this, to show the root queued during collection is only let
// go here.
void drainPool()
{
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
}

// Fixture over a launched engine. SetUp loads the hero atlas and skeleton into the process-wide
// factory and publishes script globals that every test reads (factory, atlas, ev, display, arm,
// bone, slot, anim, state, the data objects, clock, global, matrix). TearDown checks that the
// engine's clean-up hook left no runtime object behind.
class DragonBonesBindingTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        // This must run first: the engine, its global object and eval used below all come from the
        // base fixture.
        EngineBindingTest::SetUp();
        // The process-wide factory. Tests that destroy it read it back through getFactory at their
        // end, so this field names the current instance again.
        factory = EngineFactory::getFactory();
        // The hero's atlas page is a script-made texture.
        ASSERT_TRUE(eval("var page = new middleware.Texture2D(); page.setRealTextureIndex(3);"));
        // The texture is made by script so that it has a script object. Its native pointer is read
        // back only to hand to the factory. Index 3 is what getTextureAtlasDataByIndex('hero', 3)
        // later finds.
        se::Value pageValue;
        engine->globalObject()->readProperty("page", &pageValue);
        auto* page = static_cast<engine::middleware::Texture2D*>(pageValue.asObject()->nativePointer());
        // The atlas result is not checked here; a missing atlas would show up later as null
        // textures, for example in tex or in slot.getTexture().
        const std::string atlasText = dbtest::readFixture("hero_tex.json");
        factory->parseTextureAtlasData(atlasText.data(), atlasText.size(), page);
        const std::string data = dbtest::readFixture("hero_ske.json");
        // The skeleton must parse, or every script global built below would be missing, so the
        // setup stops here on failure.
        ASSERT_NE(factory->parseDragonBonesData(data.data(), data.size()), nullptr);
        expose("factory", factory);
        // front() needs the atlas parsed above to be filed under "hero". The list is read without
        // a check, so that parse is a precondition of every test.
        expose("atlas", factory->getTextureAtlasData("hero")->front());
        // Borrowed from the pool rather than made with new, so it is a pooled runtime object that
        // the clean-up count sees. TearDown gives it back unless a test already did.
        event = dragonBones::BaseObject::borrowObject<dragonBones::EventObject>();
        expose("ev", event);
        // One script builds every shared global from the same armature. It ends with
        // arm.getName(), so the "hero" result shows that the whole chain ran without a refusal.
        ASSERT_EQ(js("var display = factory.buildArmatureDisplay('hero'); var arm = display.armature();"
                     "var bone = arm.getBone('body');"
                     "var slot = arm.getSlot('body'); var anim = arm.getAnimation(); var state = anim.play('walk');"
                     "var adata = arm.getArmatureData(); var bdata = bone.getBoneData(); var sdata = slot.getSlotData();"
                     "var skin = adata.getDefaultSkin(); var animData = state.getAnimationData();"
                     "var dbdata = factory.getDragonBonesData('hero'); var tex = atlas.getTexture('arm_a');"
                     "var clock = dragonBones.WorldClock.getStaticClock(); var global = bone.getGlobal();"
                     "var matrix = bone.getGlobalTransformMatrix(); arm.getName()"),
                  "hero");
    }

    // The event has to go back before the engine's clean-up runs, so that the remaining-object
    // count printed by the hook can be 0.
    void TearDown() override
    {
        // The engine's clean-up gives every runtime object back and destroys
        // the factory; the event borrowed here goes back first.
        if (!event->isInPool())
            event->returnToPool();
        ::testing::internal::CaptureStdout();
        // The base TearDown runs the engine's clean-up, whose after-cleanup hook prints the
        // remaining-object line. Stdout is captured around it so that line can be checked.
        EngineBindingTest::TearDown();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The match includes the trailing newline, so a count such as 01 or 0 followed by other
        // text on the same line would not pass.
        EXPECT_NE(out.find("After cleanup, dragonbones object remained count: 0\n"), std::string::npos) << out;
        // Clean-up must also destroy the factory and drop its clock, not only return the pooled
        // objects.
        EXPECT_FALSE(EngineFactory::isInit());
        EXPECT_EQ(EngineFactory::getClock(), nullptr);
        EXPECT_TRUE(dragonBones::BaseObject::getAllObjects().empty());
    }

    // Gives a native object its script object through the binding's own wrapper lookup. An ASSERT
    // here ends only this helper, not the calling SetUp, per gtest rules for void helpers.
    template <class T>
    void expose(const char* name, T* native)
    {
        se::Value value;
        ASSERT_TRUE(jsb_wrap_native(native, &value));
        engine->globalObject()->writeProperty(name, value);
    }

    // Runs source and returns only its error text; an empty string means nothing was reported.
    // Tests write EXPECT_EQ(err(...), "") to show a call is silent. When out is given, it receives
    // the script's result.
    std::string err(const std::string& source, std::string* out = nullptr)
    {
        std::string text;
        std::string result = jsErr(source, &text);
        if (out)
            *out = result;
        return text;
    }

    // The count a function names when called with nine arguments (-1: it
    // took the call, -2: some other line).
    int expectedCount(const std::string& call)
    {
        // Nine arguments is above every fixed count in the tables (the highest is 7, for
        // intersectsSegment). So a fixed-count binding always refuses and names its count. For
        // example, "... was expecting 7" yields stoi("7") = 7, since stoi stops at the first
        // non-digit.
        std::string text = err(call + "(1,2,3,4,5,6,7,8,9)");
        const std::string marker = "wrong number of arguments: 9, was expecting ";
        size_t at = text.find(marker);
        if (at != std::string::npos)
            return std::stoi(text.substr(at + marker.size()));
        // Empty text means the call took nine arguments, which matches the -1 entries (getDisplay,
        // getSlots, getBones). Any other error, such as "Error processing arguments", gives -2,
        // which no table entry expects, so the test fails.
        return text.empty() ? -1 : -2;
    }

    // Advancing the factory by 0 is what releases armatures that scripts disposed.
    void advance(float dt) { factory->update(dt); }

    // Puts fixture text on the global object, so scripts can parse it by name instead of embedding
    // it in source.
    void writeString(const char* name, const std::string& text)
    {
        se::Value value;
        value.assignString(text);
        engine->globalObject()->writeProperty(name, value);
    }

    // Reset at the end of each test that destroys the factory, so it never names a destroyed
    // instance.
    EngineFactory* factory = nullptr;
    // Borrowed in SetUp and exposed as "ev". Tests write its bone, slot and armature fields
    // through script.
    dragonBones::EventObject* event = nullptr;
};

// One expected row of the audit: what the class's prototype, constructor and instances must show
// from script.
struct ClassTable {
    const char* name;
    // An empty string means the prototype's parent must be Object.prototype itself. Slot, for
    // example, has no returnToPool because it has no BaseObject parent.
    const char* parent;   // script parent class, or "" for none
    // Evaluated in the fixture's globals, so it may only use names defined in SetUp.
    const char* instance; // a script expression giving an object of the class
    // Prototype properties that are not counted as methods; they are compared together with the
    // method names as one set.
    std::vector<const char*> accessors;
    // The count the binding names when refusing nine arguments. It is not always the only count
    // accepted: fadeIn is called with 1, 2 and 3 arguments, yet names 6.
    std::vector<std::pair<const char*, int>> methods; // expected count; -1: any count
    // Functions on the constructor itself, checked the same way as methods, with cls as the
    // receiver.
    std::vector<std::pair<const char*, int>> statics;
};

// The classes in their registration order, with their accessors, methods
// (those of the hand-written module last) and static functions.
const std::vector<ClassTable>& classTables()
{
    // Built once on first use. The entry order must equal Object.keys(dragonBones), which follows
    // registration order, and there are 25 entries.
    static const std::vector<ClassTable> tables = {
        {"Slot", "", "slot", {"displayController"},
         {{"_updateColor", 0}, {"setRawDisplayDatas", 1}, {"getVisible", 0}, {"getSlotData", 0}, {"getName", 0},
          {"_setZorder", 1}, {"invalidUpdate", 0}, {"getChildArmature", 0}, {"intersectsSegment", 7}, {"update", 1},
          {"updateTransformAndMatrix", 0}, {"getParent", 0}, {"getBoundingBoxData", 0}, {"setChildArmature", 1},
          {"replaceDisplayData", 2}, {"containsPoint", 2}, {"setVisible", 1}, {"getDisplay", -1},
          {"setDisplay", 2}},
         {}},
        {"Matrix", "", "matrix", {"a", "b", "c", "d", "tx", "ty"}, {}, {}},
        {"Transform", "", "global", {"x", "y", "skew", "rotation", "scaleX", "scaleY"}, {}, {{"normalizeRadian", 1}}},
        {"BaseObject", "", "arm", {}, {{"returnToPool", 0}}, {{"clearPool", 1}, {"setMaxCount", 2}}},
        {"Animation", "BaseObject", "anim", {"timeScale"},
         {{"init", 1}, {"gotoAndPlayByTime", 3}, {"fadeIn", 6}, {"playConfig", 1}, {"isCompleted", 0}, {"play", 2},
          {"getState", 1}, {"stop", 1}, {"getLastAnimationName", 0}, {"getLastAnimationState", 0},
          {"getAnimationNames", 0}, {"advanceTime", 1}, {"isPlaying", 0}, {"gotoAndPlayByProgress", 3},
          {"getAnimationConfig", 0}, {"reset", 0}, {"hasAnimation", 1}, {"gotoAndStopByTime", 2},
          {"gotoAndStopByProgress", 2}, {"gotoAndPlayByFrame", 3}, {"gotoAndStopByFrame", 2}},
         {}},
        {"TextureData", "BaseObject", "tex", {},
         {{"getParent", 0}, {"setFrame", 1}, {"getRegion", 0}, {"getFrame", 0}, {"setParent", 1}},
         {{"createRectangle", 0}}},
        {"EngineTextureData", "TextureData", "tex", {}, {}, {}},
        {"BaseFactory", "", "factory", {},
         {{"replaceSkin", 4}, {"replaceAnimation", 3}, {"getClock", 0}, {"removeDragonBonesData", 2},
          {"removeTextureAtlasData", 2}, {"parseDragonBonesData", 3}, {"clear", 1}, {"addDragonBonesData", 2},
          {"buildArmature", 4}, {"addTextureAtlasData", 2}, {"getArmatureData", 2}, {"replaceSlotDisplay", 6},
          {"changeSkin", 3}, {"replaceDisplay", 3}, {"getDragonBonesData", 1}, {"parseTextureAtlasData", 4}},
         {}},
        {"EngineFactory", "BaseFactory", "factory", {},
         {{"parseDragonBonesDataOnly", 3}, {"getSoundEventManager", 0}, {"handleTextureAtlasData", 3}, {"update", 1},
          {"remove", 1}, {"getTextureAtlasDataByIndex", 2}, {"add", 1}, {"buildArmatureDisplay", 4},
          {"stopSchedule", 0}, {"removeTextureAtlasDataByIndex", 2}},
         {{"isInit", 0}, {"destroyFactory", 0}, {"getClock", 0}, {"getInstance", 0}}},
        {"WorldClock", "", "clock", {},
         {{"clear", 0}, {"contains", 1}, {"getClock", 0}, {"advanceTime", 1}, {"setClock", 1}},
         {{"getStaticClock", 0}}},
        {"TextureAtlasData", "BaseObject", "atlas", {"name"},
         {{"createTexture", 0}, {"getTexture", 1}, {"addTexture", 1}},
         {}},
        {"EngineArmatureDisplay", "", "display", {},
         {{"getAnimation", 0}, {"hasDBEventListener", 1}, {"setColor", 1}, {"dbInit", 1}, {"addDBEventListener", 2},
          {"getMaterialData", 0}, {"dbUpdate", 0}, {"dispatchDBEvent", 2}, {"dispose", 1},
          {"setOpacityModifyRGB", 1}, {"getRootDisplay", 0}, {"setDBEventCallback", 1}, {"setDebugBonesEnabled", 1},
          {"removeDBEventListener", 2}, {"dbClear", 0}, {"armature", 0}, {"convertToRootSpace", 1},
          {"getDebugData", 0}},
         {{"create", 0}}},
        {"AnimationState", "BaseObject", "state",
         {"additiveBlending", "displayControl", "playTimes", "timeScale", "weight", "autoFadeOutTime", "fadeTotalTime",
          "name"},
         {{"isCompleted", 0}, {"play", 0}, {"fadeOut", 2}, {"getName", 0}, {"stop", 0}, {"setCurrentTime", 1},
          {"getCurrentTime", 0}, {"getTotalTime", 0}, {"init", 3}, {"isFadeIn", 0}, {"addBoneMask", 2},
          {"containsBoneMask", 1}, {"removeAllBoneMask", 0}, {"getAnimationData", 0}, {"isFadeComplete", 0},
          {"advanceTime", 2}, {"isPlaying", 0}, {"removeBoneMask", 2}, {"getCurrentPlayTimes", 0}, {"isFadeOut", 0}},
         {}},
        {"BoneData", "BaseObject", "bdata", {"name", "parent"},
         {{"setParent", 1}, {"getTransfrom", 0}, {"setUserData", 1}, {"getUserData", 0}, {"getParent", 0}},
         {}},
        {"ArmatureData", "BaseObject", "adata", {"frameRate", "name", "animations", "bones", "skins", "slots"},
         {{"getBone", 1}, {"addAction", 2}, {"setUserData", 1}, {"getSlot", 1}, {"getSkin", 1},
          {"setDefaultAnimation", 1}, {"setType", 1}, {"setParent", 1}, {"getDefaultSkin", 0}, {"getMesh", 3},
          {"setDefaultSkin", 1}, {"getAnimationNames", 0}, {"getType", 0}, {"addConstraint", 1}, {"getUserData", 0},
          {"getAABB", 0}, {"getParent", 0}, {"getDefaultAnimation", 0}, {"getAnimation", 1}, {"getConstraint", 1},
          {"sortBones", 0}},
         {}},
        {"EngineTextureAtlasData", "TextureAtlasData", "atlas", {}, {{"setRenderTexture", 1}, {"getRenderTexture", 0}},
         {}},
        {"TransformObject", "BaseObject", "bone", {},
         {{"getOffset", 0}, {"getGlobal", 0}, {"getOrigin", 0}, {"getGlobalTransformMatrix", 0}, {"getArmature", 0},
          {"updateGlobalTransform", 0}},
         {}},
        {"EngineSlot", "Slot", "slot", {}, {{"getTexture", 0}, {"updateWorldMatrix", 0}}, {}},
        {"Armature", "BaseObject", "arm", {},
         {{"getBone", 1}, {"getClock", 0}, {"getSlot", 1}, {"setClock", 1}, {"_bufferAction", 2},
          {"getCacheFrameRate", 0}, {"getAnimatable", 0}, {"getName", 0}, {"dispose", 0}, {"invalidUpdate", 2},
          {"_addBone", 1}, {"getFlipY", 0}, {"getFlipX", 0}, {"intersectsSegment", 7}, {"setCacheFrameRate", 1},
          {"_addConstraint", 1}, {"setFlipY", 1}, {"setFlipX", 1}, {"getArmatureData", 0}, {"_addSlot", 1},
          {"advanceTime", 1}, {"getAnimation", 0}, {"getParent", 0}, {"getEventDispatcher", 0},
          {"containsPoint", 2}, {"getProxy", 0}, {"getDisplay", 0}, {"getSlots", -1}, {"getBones", -1}, {"getBoneByDisplay", 1},
          {"getSlotByDisplay", 1}, {"setReplacedTexture", 1}, {"getReplacedTexture", 0}},
         {}},
        {"Bone", "TransformObject", "bone", {},
         {{"getOffsetMode", 0}, {"getParent", 0}, {"getName", 0}, {"contains", 1}, {"update", 1},
          {"updateByConstraint", 0}, {"getVisible", 0}, {"init", 2}, {"invalidUpdate", 0}, {"setOffsetMode", 1},
          {"setVisible", 1}, {"getBoneData", 0}},
         {}},
        {"SkinData", "BaseObject", "skin", {"name"}, {{"addDisplay", 2}, {"getDisplay", 2}}, {}},
        {"EventObject", "BaseObject", "ev", {"type", "name", "armature", "bone", "slot", "animationState"},
         {{"getBone", 0}, {"getData", 0}, {"getAnimationState", 0}, {"getArmature", 0}, {"getSlot", 0}},
         {{"actionDataToInstance", 3}}},
        {"SlotData", "BaseObject", "sdata", {"name", "parent"},
         {{"setUserData", 1}, {"setColor", 1}, {"getUserData", 0}, {"getColor", 0}, {"setBlendMode", 1},
          {"getBlendMode", 0}, {"setParent", 1}, {"getParent", 0}},
         {{"createColor", 0}, {"getDefaultColor", 0}}},
        {"DragonBonesData", "BaseObject", "dbdata", {"name", "armatureNames"},
         {{"setUserData", 1}, {"getUserData", 0}, {"getFrameIndices", 0}, {"getArmature", 1},
          {"getArmatureNames", 0}, {"addArmature", 1}},
         {}},
        {"AnimationData", "", "animData", {"frameCount", "playTimes", "duration", "fadeInTime", "name"},
         {{"getActionTimeline", 0}, {"setParent", 1}, {"setActionTimeline", 1}, {"getSlotCachedFrameIndices", 1},
          {"addConstraintTimeline", 2}, {"getBoneCachedFrameIndices", 1}, {"getZOrderTimeline", 0},
          {"setZOrderTimeline", 1}, {"getParent", 0}},
         {}},
    };
    return tables;
}

// Produces the same text as the script's .sort().join(). For ASCII names, byte order and JS
// code-unit order agree: {"b", "_a", "A"} gives "A,_a,b", because 'A' (65) < '_' (95) < 'b' (98).
// An empty list gives "", as [].join() does.
std::string sortedList(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

TEST_F(DragonBonesBindingTest, PrototypesMatchTheClassTables)
{
    // The expected key list is built from the tables in their order; any class added, lost or
    // reordered in registration changes the text.
    std::string order;
    for (const ClassTable& table : classTables())
        order += std::string(order.empty() ? "" : ",") + table.name;
    EXPECT_EQ(js("Object.keys(dragonBones).join()"), order);

    for (const ClassTable& table : classTables()) {
        // Each failure below is labelled with the class it came from, as one loop covers all 25.
        SCOPED_TRACE(table.name);
        std::string cls = std::string("dragonBones.") + table.name;
        // The engine keeps a class's functions in a table: names are compared
        // as sets.
        std::vector<std::string> names(table.accessors.begin(), table.accessors.end());
        // Accessors and methods both live on the prototype, so they are merged into one expected
        // set.
        for (const auto& method : table.methods)
            names.push_back(method.first);
        // 'constructor' is dropped because every prototype has it and no table lists it.
        EXPECT_EQ(js("Object.getOwnPropertyNames(" + cls + ".prototype).filter(function (n) {"
                     " return n !== 'constructor'; }).sort().join()"),
                  sortedList(names));
        // *table.parent is the first character, so the empty string selects Object.prototype.
        std::string parent = *table.parent ? std::string("dragonBones.") + table.parent + ".prototype"
                                           : std::string("Object.prototype");
        // Checks the direct parent only; deeper ancestry is covered by the parent's own row.
        EXPECT_EQ(js("Object.getPrototypeOf(" + cls + ".prototype) === " + parent), "true");
        std::vector<std::string> statics;
        for (const auto& fn : table.statics)
            statics.push_back(fn.first);
        // Only function-valued own properties count, so non-function constructor properties such
        // as prototype, length and name do not enter the comparison.
        EXPECT_EQ(js("Object.getOwnPropertyNames(" + cls + ").filter(function (n) {"
                     " return n !== 'constructor' && typeof " + cls + "[n] === 'function'; }).sort().join()"),
                  sortedList(statics));
        // Confirms the sample object really is of the class before its methods are probed on it.
        EXPECT_EQ(js(std::string(table.instance) + " instanceof " + cls), "true");
        // Counts are probed on an instance, so a method with the right name but the wrong argument
        // rules fails here.
        for (const auto& method : table.methods)
            EXPECT_EQ(expectedCount(std::string(table.instance) + "." + method.first), method.second) << method.first;
        // Statics are called on the constructor, with no instance involved.
        for (const auto& fn : table.statics)
            EXPECT_EQ(expectedCount(cls + "." + fn.first), fn.second) << fn.first;
    }
    // Each native class is found under its type name.
    for (const char* key : {"N11dragonBones4SlotE", "N11dragonBones8ArmatureE", "N11dragonBones13AnimationDataE",
                            "N11dragonBones10WorldClockE", "N11dragonBones9TransformE",
                            "N11dragonBones17EngineTextureDataE", "N11dragonBones13EngineFactoryE",
                            "N11dragonBones21EngineArmatureDisplayE", "N11dragonBones22EngineTextureAtlasDataE",
                            "N11dragonBones10EngineSlotE"})
        EXPECT_NE(jsb_class_registry_lookup(key), nullptr) << key;
}

// BaseObject statics, Transform, Matrix members and TransformObject getters, with their refusals.
TEST_F(DragonBonesBindingTest, BaseObjectMatrixTransformAndTransformObject)
{
    std::string e;
    // A string is refused for the pool's class index.
    EXPECT_NE(err("dragonBones.BaseObject.clearPool('x')").find(
                  "js_engine_dragonbones_BaseObject_clearPool : Error processing arguments"),
              std::string::npos);
    e = err("dragonBones.BaseObject.clearPool(1, 2)");
    EXPECT_NE(e.find("wrong number of arguments: 2, was expecting 1"), std::string::npos) << e;
    // A boolean is refused for a class index, though other integer arguments in this file take
    // true as 1 (setCacheFrameRate).
    EXPECT_NE(err("dragonBones.BaseObject.setMaxCount(true, 5)").find("setMaxCount : Error processing arguments"),
              std::string::npos);
    // Class indices the pools would have to grow to are refused.
    for (const char* bad : {"-1", "1e12"})
        EXPECT_NE(err(std::string("dragonBones.BaseObject.setMaxCount(") + bad + ", 5)").find("Error processing"),
                  std::string::npos)
            << bad;
    // Large counts are accepted, and clearing pool 0 is silent.
    EXPECT_EQ(err("dragonBones.BaseObject.setMaxCount(0, 1e9); dragonBones.BaseObject.clearPool(0)"), "");
    // 3π ≈ 9.4248 is brought into range by removing 2π, giving 3.1416.
    EXPECT_EQ(js("dragonBones.Transform.normalizeRadian(3 * Math.PI).toFixed(4)"), "3.1416");
    EXPECT_NE(err("dragonBones.Transform.normalizeRadian('a')").find("normalizeRadian : Error processing arguments"),
              std::string::npos);
    // A refused value leaves the member as it was.
    e = err("matrix.a = 2; matrix.a = '3'; matrix.a = NaN");
    EXPECT_NE(e.find("js_engine_dragonbones_Matrix_set_a : Error processing new value"), std::string::npos) << e;
    EXPECT_EQ(js("matrix.a"), "2");
    // Members are the live fields of the bone, one script object each.
    EXPECT_EQ(js("bone.getGlobal() === global && bone.getGlobalTransformMatrix() === matrix"), "true");
    // The write is seen through a fresh getGlobal(), so the member is the bone's field, not a
    // copy.
    EXPECT_EQ(js("global.x = 7.5; bone.getGlobal().x"), "7.5");
    // The bone's origin is the very transform its bone data holds.
    EXPECT_EQ(js("bone.getOrigin() === bdata.getTransfrom()"), "true");
    EXPECT_EQ(js("bone.getArmature() === arm"), "true");
    // A prototype as this answers undefined silently.
    EXPECT_EQ(err("dragonBones.BaseObject.prototype.returnToPool(); dragonBones.Matrix.prototype.a"), "");
}

// Default arguments, integer and float conversions of Animation and AnimationState, and which
// values each member refuses.
TEST_F(DragonBonesBindingTest, AnimationAndAnimationStateArguments)
{
    // Left-out arguments take the fixed values.
    EXPECT_EQ(js("var s = anim.fadeIn('walk'); [s.getName(), s.playTimes, s.timeScale, anim.getState('walk') === s].join()"),
              "walk,0,1,true");
    // The float 2.9 given for playTimes is truncated to 2.
    EXPECT_EQ(js("anim.gotoAndPlayByTime('walk', 0.5, 2.9).playTimes"), "2");
    // A negative frame gives a current time of 0.
    EXPECT_EQ(js("anim.gotoAndPlayByFrame('walk', -3).getCurrentTime()"), "0");
    // The third argument is playTimes; true converts to 1.
    EXPECT_EQ(js("anim.fadeIn('walk', 0.2, true).playTimes"), "1");
    // The fade time is a float, and a numeric string is refused for it.
    std::string e = err("anim.fadeIn('walk', '0.2')");
    EXPECT_NE(e.find("js_engine_dragonbones_Animation_fadeIn : Error processing arguments"), std::string::npos);
    // A boolean is also refused for the float fade time, unlike the integer playTimes.
    EXPECT_NE(err("anim.fadeIn('walk', true)").find("Error processing arguments"), std::string::npos);
    e = err("anim.fadeIn()");
    EXPECT_NE(e.find("wrong number of arguments: 0, was expecting 6"), std::string::npos) << e;
    // An unknown name gives null, and a number for a name is taken without error.
    EXPECT_EQ(js("anim.getState('none') === null && anim.hasAnimation(7) === false"), "true");
    // Each call builds a new array, so pushing onto one leaves the animation's list as it was.
    // This list is ordered jump,walk, while adata.getAnimationNames() gives walk,jump.
    EXPECT_EQ(js("var a = anim.getAnimationNames(); a.push('x'); anim.getAnimationNames().join()"), "jump,walk");
    // A configuration has no script object: playConfig cannot be given one.
    EXPECT_NE(err("anim.playConfig(null)").find("playConfig : Error processing arguments"), std::string::npos);
    // No configuration was given, so null is returned.
    EXPECT_EQ(js("anim.getAnimationConfig()"), "null");
    EXPECT_NE(err("anim.timeScale = 'fast'").find("set_timeScale : Error processing new value"), std::string::npos);
    // timeScale is stored as a 32-bit float, so 0.1 reads back as Math.fround(0.1), not as 0.1.
    EXPECT_EQ(js("anim.timeScale = 0.1; anim.timeScale === Math.fround(0.1)"), "true");

    // Replaces the global state with a fresh play of walk. fadeOut(0.3, 0) puts it in fade-out at
    // once.
    EXPECT_EQ(js("state = anim.play('walk'); state.fadeOut(0.3, 0); state.isFadeOut()"), "true");
    // -1 reads back as 0 and 3.7 as 3.
    EXPECT_EQ(js("state.playTimes = -1; var a = state.playTimes; state.playTimes = 3.7; [a, state.playTimes].join()"),
              "0,3");
    EXPECT_NE(err("state.playTimes = '3'").find("set_playTimes : Error processing new value"), std::string::npos);
    // The refused string left the earlier 3 in place.
    EXPECT_EQ(js("state.playTimes"), "3");
    // A number written to name is stored as its string, "42".
    EXPECT_EQ(js("state.name = 42; state.getName() === '42'"), "true");
    // Boolean members use JS truthiness: the non-empty string 'false' gives true, and 0 gives
    // false.
    EXPECT_EQ(js("state.additiveBlending = 'false'; var a = state.additiveBlending; state.additiveBlending = 0;"
                 "[a, state.additiveBlending].join()"),
              "true,false");
    e = err("state.advanceTime(1)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 2"), std::string::npos) << e;
    // A null third argument is refused for init.
    EXPECT_NE(err("state.init(arm, animData, null)").find("AnimationState_init : Error processing arguments"),
              std::string::npos);
    EXPECT_EQ(js("state.addBoneMask('body'); state.containsBoneMask('body')"), "true");
    // The state's data is the same object the armature data files under 'walk'.
    EXPECT_EQ(js("state.getAnimationData() === adata.getAnimation('walk')"), "true");
}

// Armature, Bone and Slot: lookups, counts, conversions and what each method returns.
TEST_F(DragonBonesBindingTest, ArmatureBoneAndSlot)
{
    // Missing names give null. A slot's parent is the same object as the bone found by that
    // parent's name.
    EXPECT_EQ(js("arm.getBone('body') === bone && arm.getBone('none') === null && slot.getParent() === arm.getBone("
                 "slot.getParent().getName())"),
              "true");
    std::string e = err("arm.invalidUpdate(1, 2, 3)");
    EXPECT_NE(e.find("wrong number of arguments: 3, was expecting 2"), std::string::npos) << e;
    e = err("arm.intersectsSegment(1, 2, 3)");
    EXPECT_NE(e.find("wrong number of arguments: 3, was expecting 7"), std::string::npos) << e;
    EXPECT_NE(err("arm.intersectsSegment('a', 0, 1, 1)").find("Armature_intersectsSegment : Error processing"),
              std::string::npos);
    // The result is either null or a Slot object, never anything else.
    EXPECT_EQ(js("var hit = arm.intersectsSegment(-1000, -1000, 1000, 1000); hit === null || hit instanceof dragonBones.Slot"),
              "true");
    // NaN is refused like a string for the time step.
    for (const char* bad : {"NaN", "'0.1'"})
        EXPECT_NE(err(std::string("arm.advanceTime(") + bad + ")").find("Armature_advanceTime : Error processing"),
                  std::string::npos);
    // Truthiness again: '' gives false and {} gives true. Array join shows the values as
    // "false,true".
    EXPECT_EQ(js("arm.setFlipX(''); var a = arm.getFlipX(); arm.setFlipX({}); [a, arm.getFlipX()].join()"),
              "false,true");
    // true converts to the integer 1.
    EXPECT_EQ(js("arm.setCacheFrameRate(true); arm.getCacheFrameRate()"), "1");
    EXPECT_NE(err("arm.setClock(5)").find("Armature_setClock : Error processing"), std::string::npos);
    // Setting a clock adds the armature to it, and null takes it off again. join renders null as
    // an empty string, hence the trailing comma; the same holds for every ",," result in this
    // file.
    EXPECT_EQ(js("arm.setClock(clock); var on = clock.contains(arm); arm.setClock(null);"
                 "[on, clock.contains(arm), arm.getClock()].join()"),
              "true,false,");
    // An interface pointer gives the armature's own script object.
    EXPECT_EQ(js("arm.getAnimatable() === arm && arm.getParent() === null"), "true");
    // A null or undefined pointer is refused where these calls need an object.
    for (const char* call : {"arm._addBone(null)", "arm._addSlot(undefined)", "bone.init(null, arm)"})
        EXPECT_NE(err(call).find("Error processing arguments"), std::string::npos) << call;

    // A bone does not contain itself; the root does contain body; null is not contained.
    EXPECT_EQ(js("[bone.contains(bone), arm.getBone('root').contains(bone), bone.contains(null)].join()"),
              "false,true,false");
    EXPECT_NE(err("bone.update('x')").find("js_engine_dragonbones_Bone_update : Error processing arguments"),
              std::string::npos);
    EXPECT_EQ(js("bone.setOffsetMode(2); bone.getOffsetMode()"), "2");
    // Bone reaches returnToPool through its BaseObject parent. Slot has none, as its row's parent
    // is empty, and getGlobal is not on Slot's chain.
    EXPECT_EQ(js("typeof bone.returnToPool + typeof slot.returnToPool + typeof slot.getGlobal"),
              "functionundefinedundefined");
    // _setZorder reports true for this change.
    EXPECT_EQ(js("slot._setZorder(3)"), "true");
    EXPECT_NE(err("slot._setZorder({})").find("js_engine_dragonbones_Slot__setZorder : Error processing arguments"),
              std::string::npos);
    e = err("slot.replaceDisplayData(null)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 2"), std::string::npos) << e;
    // Four arguments are taken (next line), while three and eight are refused. The message names 7
    // either way.
    e = err("slot.intersectsSegment(1, 2, 3, 4, null, null, null, null)");
    EXPECT_NE(e.find("wrong number of arguments: 8, was expecting 7"), std::string::npos) << e;
    // The slot's form answers a number, while the armature's answers a slot or null.
    EXPECT_EQ(js("typeof slot.intersectsSegment(0, 0, 1, 1) + slot.containsPoint(0, 0)"), "numberfalse");
    // displayController holds any value, including undefined, and reads it back unchanged.
    EXPECT_EQ(js("slot.displayController = 5; var a = slot.displayController; slot.displayController = undefined;"
                 "a + '/' + slot.displayController"),
              "5/undefined");
}

// The data classes: lookups, user data, type and integer conversions, and the collection
// accessors.
TEST_F(DragonBonesBindingTest, DataClasses)
{
    // Missing names give no error for any of the four lookups.
    EXPECT_EQ(err("adata.getBone('none'); adata.getSlot('none'); adata.getSkin('none'); adata.getAnimation('none')"),
              "");
    // undefined for a name also finds nothing, giving null.
    EXPECT_EQ(js("[adata.getBone('none'), adata.getBone(undefined), adata.getConstraint('none')].join()"), ",,");
    std::string e = err("adata.getBone()");
    EXPECT_NE(e.find("wrong number of arguments: 0, was expecting 1"), std::string::npos) << e;
    EXPECT_NE(err("adata.setUserData(5)").find("ArmatureData_setUserData : Error processing arguments"),
              std::string::npos);
    // null is accepted for user data even though the number 5 is refused.
    EXPECT_EQ(js("adata.setUserData(null); adata.getUserData()"), "null");
    // true is written as type 1, and the original type is put back afterwards.
    EXPECT_EQ(js("var t = adata.getType(); adata.setType(true); var r = adata.getType(); adata.setType(t); r"), "1");
    EXPECT_NE(err("adata.setType('2')").find("Error processing arguments"), std::string::npos);
    // 2.9 gives 2, -3 gives 0, and true gives 1.
    EXPECT_EQ(js("var f = []; [2.9, -3, true].forEach(function (v) { adata.frameRate = v; f.push(adata.frameRate); });"
                 "f.join()"),
              "2,0,1");
    EXPECT_NE(err("adata.frameRate = 'x'").find("ArmatureData_set_frameRate : Error processing new value"),
              std::string::npos);
    // The refused 'x' left the 1 written last above.
    EXPECT_EQ(js("adata.frameRate"), "1");
    // The number becomes the string "12", and the original name is restored.
    EXPECT_EQ(js("var n = adata.name; adata.name = 12; var r = adata.name; adata.name = n; typeof r + r"),
              "string12");
    EXPECT_EQ(js("JSON.stringify(adata.getAABB()).indexOf('width') > 0 && adata.getParent() === dbdata"), "true");
    // animations is an object keyed by name. Its values are the same script objects that
    // getAnimation returns.
    EXPECT_EQ(js("Object.keys(adata.animations).sort().join() + '/' + (adata.animations.walk === adata.getAnimation('walk'))"),
              "jump,walk/true");
    // The hero has 6 bones and 5 slots; body's entry is the bdata global.
    EXPECT_EQ(js("Object.keys(adata.bones).length + ',' + (adata.bones.body === bdata) + ',' + Object.keys(adata.slots).length"),
              "6,true,5");
    EXPECT_EQ(js("adata.skins['default'] === skin"), "true");
    // A new array is built on each call; the order here is walk,jump.
    EXPECT_EQ(js("adata.getAnimationNames() !== adata.getAnimationNames() && adata.getAnimationNames().join() === 'walk,jump'"),
              "true");
    EXPECT_NE(err("adata.addAction(null, true)").find("addAction : Error processing arguments"), std::string::npos);

    // The parent property and setParent/getParent read one field.
    EXPECT_EQ(js("var p = bdata.getParent(); bdata.parent = null; var a = bdata.getParent(); bdata.setParent(p);"
                 "[a, bdata.parent === p, p !== null].join()"),
              ",true,true");
    // The same Transform object is returned on each call.
    EXPECT_EQ(js("bdata.getTransfrom() === bdata.getTransfrom() && bdata.getTransfrom() instanceof dragonBones.Transform"),
              "true");
    // The default is an identity color, with all multipliers 1 and all offsets 0. The expected
    // JSON also fixes the key order.
    EXPECT_EQ(js("JSON.stringify(dragonBones.SlotData.getDefaultColor())"),
              "{\"alphaMultiplier\":1,\"redMultiplier\":1,\"greenMultiplier\":1,\"blueMultiplier\":1,"
              "\"alphaOffset\":0,\"redOffset\":0,\"greenOffset\":0,\"blueOffset\":0}");
    e = err("dragonBones.SlotData.createColor(1)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << e;
    EXPECT_EQ(js("sdata.setBlendMode(3); sdata.getBlendMode()"), "3");
    // A display name missing from an existing slot entry gives null.
    EXPECT_EQ(js("skin.getDisplay('body', 'none')"), "null");

    // AnimationData has no script parent (an empty row parent), so it has no returnToPool;
    // ArmatureData inherits one.
    EXPECT_EQ(js("typeof animData.returnToPool + typeof adata.returnToPool"), "undefinedfunction");
    // NaN and a boolean are both refused for the float duration; only the message is checked.
    EXPECT_NE(err("animData.duration = NaN; animData.duration = true").find("set_duration : Error processing new value"),
              std::string::npos);
    // true gives 1, -1 gives 0, and 10.7 gives 10.
    EXPECT_EQ(js("var f = []; [true, -1, 10.7].forEach(function (v) { animData.frameCount = v; f.push(animData.frameCount); });"
                 "f.join()"),
              "1,0,10");
    EXPECT_EQ(js("animData.getSlotCachedFrameIndices('none') === null && animData.getParent() === adata"), "true");
    e = err("animData.addConstraintTimeline(null)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 2"), std::string::npos) << e;

    // The accessor and the getter give the same names in the same order.
    EXPECT_EQ(js("dbdata.armatureNames.join() + '/' + dbdata.getArmatureNames().join()"), "hero,hat/hero,hat");
    EXPECT_EQ(js("dbdata.getArmature('hero') === adata && dbdata.getArmature('none') === null"), "true");
    // Frame indices come back as an array, and unset user data as null.
    EXPECT_EQ(js("Array.isArray(dbdata.getFrameIndices()) && dbdata.getUserData() === null"), "true");
}

// EventObject members, texture atlases and their textures, and the static and factory clocks.
TEST_F(DragonBonesBindingTest, EventObjectTexturesAndClocks)
{
    // The freshly borrowed event has no bone or slot, so every value is null.
    EXPECT_EQ(js("[ev.getBone(), ev.bone, ev.getSlot()].join()"), ",,");
    // Writing the member sets the native field, which both the getter and the accessor then read.
    EXPECT_EQ(js("ev.bone = bone; ev.getBone() === bone && ev.bone === bone"), "true");
    EXPECT_EQ(js("ev.bone = null; ev.getBone()"), "null");
    EXPECT_NE(err("ev.armature = 5").find("js_engine_dragonbones_EventObject_set_armature : Error processing new value"),
              std::string::npos);
    // An object of another class is refused where an armature is expected.
    EXPECT_NE(err("ev.armature = bone").find("Error processing new value"), std::string::npos);
    // A number written to type is stored as its string, "5".
    EXPECT_EQ(js("ev.type = 5; typeof ev.type + ev.type"), "string5");
    std::string e = err("ev.getBone(1)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << e;
    e = err("dragonBones.EventObject.actionDataToInstance(null, ev)");
    EXPECT_NE(e.find("wrong number of arguments: 2, was expecting 3"), std::string::npos) << e;

    // Texture lookup returns the same tex object, and that texture's parent is the atlas.
    EXPECT_EQ(js("atlas.getTexture('none') === null && atlas.getTexture('arm_a') === tex && tex.getParent() === atlas"),
              "true");
    e = err("atlas.getTexture()");
    EXPECT_NE(e.find("wrong number of arguments: 0, was expecting 1"), std::string::npos) << e;
    EXPECT_NE(err("atlas.addTexture(5)").find("addTexture : Error processing arguments"), std::string::npos);
    // A texture an atlas already files cannot be filed again.
    EXPECT_NE(err("atlas.addTexture(tex)").find("addTexture : Error processing arguments"), std::string::npos);
    EXPECT_EQ(js("atlas.getTexture('arm_a') === tex"), "true");
    // setParent(null) clears the parent, which join then shows as empty.
    EXPECT_EQ(js("var t = atlas.createTexture(); t.setParent(atlas); var a = t.getParent() === atlas; t.setParent(null);"
                 "[t instanceof dragonBones.TextureData, a, t.getParent()].join()"),
              "true,true,");
    EXPECT_EQ(js("JSON.stringify(dragonBones.TextureData.createRectangle())"), "{\"x\":0,\"y\":0,\"width\":0,\"height\":0}");
    // arm_b has a frame in the fixture and arm_a has none. The string concatenation renders that
    // null as "null".
    EXPECT_EQ(js("JSON.stringify(atlas.getTexture('arm_b').getFrame()) + tex.getFrame()"),
              "{\"x\":-2,\"y\":-1,\"width\":16,\"height\":8}null");
    // The name is changed, read back, then restored for later checks.
    EXPECT_EQ(js("var n = atlas.name; atlas.name = 'renamed'; var r = atlas.name; atlas.name = n; r"), "renamed");

    // The static clock has no parent clock of its own.
    EXPECT_EQ(js("clock === dragonBones.WorldClock.getStaticClock() && clock.getClock() === null"), "true");
    EXPECT_NE(err("clock.setClock(5)").find("WorldClock_setClock : Error processing arguments"), std::string::npos);
    e = err("clock.clear(1)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << e;
    // The factory's clock is a different object from the static clock.
    EXPECT_EQ(js("factory.getClock() instanceof dragonBones.WorldClock && factory.getClock() !== clock"), "true");
}

// BaseFactory functions and the hand-written Armature, Slot and factory functions.
TEST_F(DragonBonesBindingTest, FactoryAndHandWrittenFunctions)
{
    std::string e = err("factory.buildArmature()");
    EXPECT_NE(e.find("wrong number of arguments: 0, was expecting 4"), std::string::npos) << e;
    // Unknown names give null from both calls.
    EXPECT_EQ(js("factory.getDragonBonesData('none') === null && factory.buildArmature('none') === null"), "true");
    EXPECT_EQ(js("factory.getArmatureData('hero') === adata"), "true");
    EXPECT_NE(err("factory.replaceSkin(null, skin)").find("replaceSkin : Error processing arguments"),
              std::string::npos);
    // Replacing a skin with the default skin succeeds.
    EXPECT_EQ(js("factory.replaceSkin(arm, skin)"), "true");

    // A new array comes back on each call, but its elements are the same script objects: 5 slots
    // and 6 bones.
    EXPECT_EQ(js("var s = arm.getSlots(); s.length + ',' + (s[0] instanceof dragonBones.Slot) + ',' +"
                 "(arm.getSlots()[1] === s[1]) + ',' + arm.getBones().length"),
              "5,true,true,6");
    // Given a slot as the display, the armature finds that slot, and its parent bone.
    EXPECT_EQ(js("arm.getSlotByDisplay(slot) === slot && arm.getBoneByDisplay(slot) === slot.getParent()"), "true");
    EXPECT_EQ(js("arm.getSlotByDisplay(null)"), "null");
    // The replaced texture comes back as the same script object that was passed in.
    EXPECT_EQ(js("var t = new middleware.Texture2D(); arm.setReplacedTexture(t); arm.getReplacedTexture() === t"),
              "true");
    EXPECT_NE(err("arm.setReplacedTexture(bone)").find("setReplacedTexture : Error processing arguments"),
              std::string::npos);
    EXPECT_EQ(js("arm.setReplacedTexture(null); arm.getReplacedTexture()"), "null");
    e = err("arm.getReplacedTexture(1)");
    // This refusal names the hand-written binding's source file, unlike the generated bindings'
    // messages.
    EXPECT_NE(e.find("jsb_dragonbones_manual.cpp"), std::string::npos) << e;
    // Only an armature may be shown as an armature display.
    EXPECT_NE(err("slot.setDisplay(bone, 1)").find("Convert se::Value to dragonBones::DBEngineSprite failed!"),
              std::string::npos);
    // The string 'x' is not a display type.
    EXPECT_NE(err("slot.setDisplay(null, 'x')").find("Convert se::Value to dragonBones::DisplayType failed!"),
              std::string::npos);

    writeString("atlasText", dbtest::readFixture("hero_tex.json"));
    // Three arguments are taken, with 'second' as the name, and they build a full atlas from the
    // same text.
    EXPECT_EQ(js("var a2 = factory.parseTextureAtlasData(atlasText, new middleware.Texture2D(), 'second');"
                 "a2 instanceof dragonBones.TextureAtlasData && a2.getTexture('arm_a') !== null"),
              "true");
    EXPECT_NE(err("factory.parseTextureAtlasData(atlasText, bone)").find("parseTextureAtlasData : Error processing"),
              std::string::npos);
    // One argument is refused with a message naming 4, though two (above) and three are taken.
    e = err("factory.parseTextureAtlasData(atlasText)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 4"), std::string::npos) << e;
}

// EngineFactory's own functions, the constructor hook, and destroying the process-wide factory.
TEST_F(DragonBonesBindingTest, EngineFactoryFunctionsAndLifetime)
{
    writeString("skeText", dbtest::readFixture("hero_ske.json"));
    // getInstance keeps returning the fixture's factory, and the static getClock is that factory's
    // clock.
    EXPECT_EQ(js("var f = dragonBones.EngineFactory.getInstance();"
                 "[dragonBones.EngineFactory.isInit(), f === factory, dragonBones.EngineFactory.getInstance() === f,"
                 " dragonBones.EngineFactory.getClock() === factory.getClock()].join()"),
              "true,true,true,true");
    EXPECT_NE(err("factory.update('0.016')").find("js_engine_dragonbones_EngineFactory_update : Error processing arguments"),
              std::string::npos);
    EXPECT_NE(err("factory.getTextureAtlasDataByIndex('hero', '1')")
                  .find("js_engine_dragonbones_EngineFactory_getTextureAtlasDataByIndex : Error processing arguments"),
              std::string::npos);
    // The page's texture index is 3.
    EXPECT_EQ(js("[factory.getTextureAtlasDataByIndex('hero', 3) === atlas,"
                 " factory.getTextureAtlasDataByIndex('hero', 9)].join()"),
              "true,");
    std::string e = err("factory.buildArmatureDisplay()");
    EXPECT_NE(e.find("wrong number of arguments: 0, was expecting 4"), std::string::npos) << e;
    EXPECT_EQ(js("factory.buildArmatureDisplay('none')"), "null");
    // Parsed without registering; the name and scale take their defaults.
    EXPECT_EQ(js("var only = factory.parseDragonBonesDataOnly(skeText);"
                 "[only instanceof dragonBones.DragonBonesData, only !== dbdata, factory.getDragonBonesData('hero') === dbdata]"
                 ".join()"),
              "true,true,true");
    EXPECT_NE(err("factory.add(null)").find("js_engine_dragonbones_EngineFactory_add : Error processing arguments"),
              std::string::npos);
    // remove takes the armature off the factory's clock and add puts it back.
    EXPECT_EQ(js("factory.remove(arm); var off = factory.getClock().contains(arm); factory.add(arm);"
                 "[off, factory.getClock().contains(arm)].join()"),
              "false,true");
    e = err("dragonBones.EngineFactory.isInit(1)");
    EXPECT_NE(e.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << e;

    // A factory made by the constructor is a further one, with the shared
    // clock and data of its own; "_ctor" gets the script's arguments.
    EXPECT_EQ(js("var ctorCalls = [];"
                 "dragonBones.EngineFactory.prototype._ctor = function (a, b) { ctorCalls.push(a, b, this instanceof dragonBones.EngineFactory); };"
                 "var own = new dragonBones.EngineFactory(1, 2); delete dragonBones.EngineFactory.prototype._ctor;"
                 "[ctorCalls.join(), own !== factory, own.getClock() === factory.getClock(),"
                 " own.buildArmature('hero')].join()"),
              "1,2,true,true,true,");

    // Destroying the process-wide factory cuts its script object loose; the
    // next getInstance makes a new one.
    EXPECT_EQ(js("arm.dispose(); factory.update(0); dragonBones.EngineFactory.destroyFactory();"
                 "String(dragonBones.EngineFactory.isInit())"),
              "false");
    // The old script object no longer reaches a native factory.
    EXPECT_NE(err("factory.getClock()").find("Invalid Native Object"), std::string::npos);
    // The new instance holds no 'hero' data, so the lookup gives null, shown empty.
    EXPECT_EQ(js("var again = dragonBones.EngineFactory.getInstance();"
                 "[again !== factory, dragonBones.EngineFactory.isInit(), again.getDragonBonesData('hero')].join()"),
              "true,true,");
    // Points the fixture at the new instance so the field no longer names the destroyed one.
    factory = EngineFactory::getFactory();
}

// What a script reads from getGlobal() after a frame is that frame's pose:
// it agrees with the global matrix, for a bone that the walk moves.
TEST_F(DragonBonesBindingTest, GlobalTransformsAreCurrentAfterEachFrame)
{
    // agree compares the global transform with the matrix: x and y against tx and ty, and cos and
    // sin of rotation times scaleX against a and b, within 1e-4. Each frame of 0.15 s pushes a
    // pair, so even indices hold the four agree results and seen[1] and seen[3] are x after the
    // first and second frames. Those two must differ, which shows the bone moved.
    EXPECT_EQ(js("var agree = function (o) { var g = o.getGlobal(), m = o.getGlobalTransformMatrix(), e = 1e-4;"
                 "  return Math.abs(g.x - m.tx) < e && Math.abs(g.y - m.ty) < e"
                 "    && Math.abs(Math.cos(g.rotation) * g.scaleX - m.a) < e && Math.abs(Math.sin(g.rotation) * g.scaleX - m.b) < e; };"
                 "var seen = [];"
                 "for (var i = 0; i < 4; i++) { middleware.MiddlewareManager.getInstance().update(0.15);"
                 "  seen.push(agree(bone), global.x); }"
                 "[seen[0], seen[2], seen[4], seen[6], seen[1] !== seen[3]].join()"),
              "true,true,true,true,true");
}

// A clock a script kept after destroyFactory: its native object went with
// the runtime instance (meant for the sanitizer build).
TEST_F(DragonBonesBindingTest, AClockKeptAfterDestroyFactoryIsEmpty)
{
    // The instance clock is not the static clock, so comparing them gives false.
    EXPECT_EQ(js("var kept = factory.getClock(); arm.dispose(); factory.update(0);"
                 "dragonBones.EngineFactory.destroyFactory(); kept === clock"),
              "false");
    // All three refusals show up in one run, so a refused call does not stop the script.
    const std::string e = err("kept.advanceTime(0.1); kept.getClock(); kept.clear()");
    for (const char* name : {"advanceTime", "getClock", "clear"})
        EXPECT_NE(e.find(std::string("js_engine_dragonbones_WorldClock_") + name + " : Invalid Native Object"),
                  std::string::npos)
            << e;
    // The static clock is no instance's and lives on.
    EXPECT_EQ(js("clock.advanceTime(0.1); clock.getClock()"), "null");
    // Points the fixture at the instance getFactory gives now.
    factory = EngineFactory::getFactory();
}

// A display the script disposed and then cleared, left to the engine's
// clean-up while its armature still awaits its release: the armature lets go
// of the display before the display can go (meant for the sanitizer build).
TEST_F(DragonBonesBindingTest, ADisposedAndClearedDisplayOutlivesNothing)
{
    // After dispose and dbClear, both links read null. Dropping the global leaves the display to
    // the engine's clean-up in TearDown, while arm stays held by its global.
    EXPECT_EQ(js("display.dispose(); display.dbClear(); var answers = [display.armature(), arm.getDisplay()].join();"
                 "display = null; answers"),
              ",");
}

TEST_F(DragonBonesBindingTest, ArmatureDisplaysSlotsAndAtlasesOfTheIntegration)
{
    // Each create makes a new display that has no armature yet, shown empty by join.
    EXPECT_EQ(js("var made = dragonBones.EngineArmatureDisplay.create();"
                 "[made !== dragonBones.EngineArmatureDisplay.create(), made.armature(),"
                 " made instanceof dragonBones.EngineArmatureDisplay].join()"),
              "true,,true");
    // The root display is itself. The body slot has no display object to give, so it is shown
    // empty.
    EXPECT_EQ(js("[arm.getDisplay() === display, display.getRootDisplay() === display, display.getAnimation() === anim,"
                 " slot.getDisplay()].join()"),
              "true,true,true,");
    // A slot showing a child armature gives the child's display.
    EXPECT_EQ(js("var hat = arm.getSlot('hat'); var hatDisplay = hat.getDisplay();"
                 "[hatDisplay instanceof dragonBones.EngineArmatureDisplay, hatDisplay.armature() === hat.getChildArmature(),"
                 " hatDisplay.getRootDisplay() === display, hatDisplay.armature().getParent() === hat].join()"),
              "true,true,true,true");
    // For the root display, the point comes back unchanged.
    EXPECT_EQ(js("JSON.stringify(display.convertToRootSpace({x: 1, y: 2}))"), "{\"x\":1,\"y\":2}");
    // A point without y is refused.
    EXPECT_NE(err("display.convertToRootSpace({x: 1})")
                  .find("js_engine_dragonbones_EngineArmatureDisplay_convertToRootSpace : Error processing arguments"),
              std::string::npos);
    // This color object is refused.
    EXPECT_NE(err("display.setColor({r: 1, g: 2, b: 3})").find("setColor : Error processing arguments"),
              std::string::npos);
    std::string e = err("display.dispose(1, 2)");
    EXPECT_NE(e.find("wrong number of arguments: 2, was expecting 1"), std::string::npos) << e;

    // One event callback, for the added types only; a non-function clears it.
    EXPECT_EQ(js("var got = []; display.setDBEventCallback(function (e) { got.push(e === ev, this === display); });"
                 "display.addDBEventListener('custom', function () { got.push('listener'); });"
                 "display.dispatchDBEvent('custom', ev); display.dispatchDBEvent('other', ev);"
                 "var has = [display.hasDBEventListener('custom'), display.hasDBEventListener(5)];"
                 "display.setDBEventCallback(5); display.dispatchDBEvent('custom', ev);"
                 "display.removeDBEventListener('custom', null);"
                 "got.concat(has, display.hasDBEventListener('custom')).join()"),
              "true,true,true,false,false");

    // The material list is one array, filled by each frame; debug data
    // exists from the first frame with debug bones.
    EXPECT_EQ(js("[display.getMaterialData() === display.getMaterialData(),"
                 " display.getMaterialData() instanceof Uint32Array, display.getDebugData()].join()"),
              "true,true,");
    // After one frame with debug bones, the first element is 4 times the bone count: 4 × 6 = 24
    // for the hero. The first material entry is then above 0.
    EXPECT_EQ(js("display.setDebugBonesEnabled(true); middleware.MiddlewareManager.getInstance().update(0.1);"
                 "var debug = display.getDebugData();"
                 "[debug instanceof Float32Array, debug[0] === 4 * arm.getBones().length, display.getMaterialData()[0] > 0]"
                 ".join()"),
              "true,true,true");

    // updateWorldMatrix gives undefined, shown empty by join. typeof gives the text "undefined"
    // because EngineSlot inherits nothing from BaseObject.
    EXPECT_EQ(js("[slot instanceof dragonBones.EngineSlot, slot.getTexture() === page, typeof slot.returnToPool,"
                 " slot.updateWorldMatrix(), tex instanceof dragonBones.EngineTextureData].join()"),
              "true,true,undefined,,true");
    // The atlas's render texture is the page SetUp made.
    EXPECT_EQ(js("atlas.getRenderTexture() === page"), "true");
    EXPECT_NE(err("atlas.setRenderTexture(bone)").find("setRenderTexture : Error processing arguments"),
              std::string::npos);
    // Without a render texture the regions lose their frames.
    EXPECT_EQ(js("atlas.setRenderTexture(null); [atlas.getRenderTexture(), slot.getTexture()].join()"), ",");
}

// What recycling does to script objects and to native fields that still point at the recycled
// objects.
TEST_F(DragonBonesBindingTest, RecycledObjectsLeaveTheirScriptObjectsEmpty)
{
    // Script references to a slot, a bone and its global are kept before the armature is disposed,
    // and the event is pointed at the bone and the slot.
    EXPECT_EQ(js("var oldSlot = arm.getSlot('arm'); var oldBone = arm.getBone('head'); var oldGlobal = oldBone.getGlobal();"
                 "ev.bone = oldBone; ev.slot = oldSlot; arm.dispose(); 'ok'"),
              "ok");
    advance(0.0f); // releases the disposed armature
    // Fields a script pointed at the recycled objects no longer name them.
    EXPECT_EQ(event->bone, nullptr);
    EXPECT_EQ(event->slot, nullptr);
    // All three old script objects, including the Transform inside a recycled bone, now refuse
    // with Invalid Native Object.
    std::string e = err("oldSlot.getName(); oldGlobal.x; arm.getName()");
    EXPECT_NE(e.find("js_engine_dragonbones_Slot_getName : Invalid Native Object"), std::string::npos) << e;
    EXPECT_NE(e.find("js_engine_dragonbones_Transform_get_x : Invalid Native Object"), std::string::npos) << e;
    EXPECT_NE(e.find("js_engine_dragonbones_Armature_getName : Invalid Native Object"), std::string::npos) << e;
    // The pooled objects come back as new script objects.
    EXPECT_EQ(js("var again = factory.buildArmature('hero'); again !== arm && again.getSlot('arm') !== oldSlot &&"
                 "again.getBone('head').getGlobal() !== oldGlobal"),
              "true");

    // A recycle during collection unmaps the pointer and empties the script
    // object at once: no script reaches the pooled record, which the pools
    // may reuse or free before the frame ends. The root goes at the end of
    // the frame.
    auto* record = dragonBones::BaseObject::borrowObject<dragonBones::EventObject>();
    expose("held", record);
    se::Value heldValue;
    engine->globalObject()->readProperty("held", &heldValue);
    se::Object* wrapper = heldValue.asObject();
    // The root count before recycling; the next steps must keep it until the pool drains.
    const uint32_t roots = wrapper->rootCount();
    // Recycling happens while the engine is marked as collecting garbage.
    engine->markCollectingGarbage(true);
    record->returnToPool();
    engine->markCollectingGarbage(false);
    // The native pointer no longer maps to any script object.
    EXPECT_EQ(se::NativePtrToSeObjectMap::lookup(record), se::NativePtrToSeObjectMap::noEntry());
    EXPECT_NE(err("held.type = 'still'").find("EventObject_set_type : Invalid Native Object"), std::string::npos);
    // The root is still held until the pool drains.
    EXPECT_EQ(wrapper->rootCount(), roots);
    drainPool();
    // Draining releases exactly one root.
    EXPECT_EQ(wrapper->rootCount(), roots - 1);
    EXPECT_NE(err("held.type").find("EventObject_get_type : Invalid Native Object"), std::string::npos);

    // Returning what another object owns is refused; an armature is disposed.
    EXPECT_NE(err("again.getBone('head').returnToPool()").find("returnToPool ignored"), std::string::npos);
    EXPECT_EQ(js("again.getBone('head').getName()"), "head");
    // On an armature, returnToPool disposes it, yet the name still answers until the next advance
    // releases it.
    EXPECT_EQ(js("again.returnToPool(); again.getName()"), "hero");
    advance(0.0f);
    EXPECT_NE(err("again.getName()").find("Invalid Native Object"), std::string::npos);
}

// An argument whose conversion runs the script (an array's text is its
// elements' toString) that lets the call's own object go: disposing a display and clearing the pools, clearing
// the factory's data, destroying the process-wide factory. The call then
// finds no object and refuses, as for one already gone; an object argument
// freed by a later argument is refused the same way (meant for the
// sanitizer build, where the freed objects would be read).
TEST_F(DragonBonesBindingTest, AnArgumentThatLetsItsCallsObjectGoLeavesTheCallRefused)
{
    // Fixture texts are placed on the global object so the case scripts can parse them.
    writeString("skeText", dbtest::readFixture("hero_ske.json"));
    writeString("atlasText", dbtest::readFixture("hero_tex.json"));
    // when returns a one-element array whose element's toString runs free and then returns the
    // text, so converting the argument to a string runs the freeing code. The shared display is
    // disposed and released first, so only each case's own objects are in play.
    ASSERT_TRUE(eval("function when(free, text) { return [{ toString: function () { free(); return text; } }]; }"
                     "function freeDisplay() { d.dispose(); middleware.MiddlewareManager.getInstance().update(1 / 60);"
                     "  dragonBones.BaseObject.clearPool(0); }"
                     "function clearFactory() { factory.clear(true); dragonBones.BaseObject.clearPool(0); }"
                     "function destroyFactory() { dragonBones.EngineFactory.destroyFactory(); }"
                     "display.dispose(); middleware.MiddlewareManager.getInstance().update(0);"));
    // One case: a setup script, a call whose argument frees the call's own object, and the
    // expected refusal.
    struct Case {
        const char* setup;
        // The call is evaluated inside String(), so a refused call reads as "undefined".
        const char* call;    // its value is undefined when refused
        // Matched after the js_engine_dragonbones_ prefix, which is added at the check.
        const char* refusal; // js_engine_dragonbones_...
    };
    const Case cases[] = {
        // A display of the case's own, disposed and its objects freed by the pools.
        {"var d = factory.buildArmatureDisplay('hero'); var a = d.armature()", "a.getSlot(when(freeDisplay, 'body'))",
         "Armature_getSlot : Invalid Native Object"},
        {"var d = factory.buildArmatureDisplay('hero'); var a = d.armature()", "a.getBone(when(freeDisplay, 'body'))",
         "Armature_getBone : Invalid Native Object"},
        {"var d = factory.buildArmatureDisplay('hero'); var an = d.armature().getAnimation()",
         "an.play(when(freeDisplay, 'walk'), 1)", "Animation_play : Invalid Native Object"},
        {"var d = factory.buildArmatureDisplay('hero'); var an = d.armature().getAnimation()",
         "an.fadeIn(when(freeDisplay, 'walk'), 0.2)", "Animation_fadeIn : Invalid Native Object"},
        {"var d = factory.buildArmatureDisplay('hero'); var st = d.armature().getAnimation().play('walk')",
         "void (st.name = when(freeDisplay, 'run'))", "AnimationState_set_name : Invalid Native Object"},
        // The factory's data and atlases, cleared and freed.
        {"var dd = factory.getDragonBonesData('hero')", "dd.getArmature(when(clearFactory, 'hero'))",
         "DragonBonesData_getArmature : Invalid Native Object"},
        {"var dd = factory.parseDragonBonesData(skeText)", "void (dd.name = when(clearFactory, 'other'))",
         "DragonBonesData_set_name : Invalid Native Object"},
        {"var at = factory.parseTextureAtlasData(atlasText, page)", "at.getTexture(when(clearFactory, 'arm_a'))",
         "TextureAtlasData_getTexture : Invalid Native Object"},
        // An argument freed by a later argument's conversion: the call takes
        // its native objects after the texts, and finds this one gone.
        {"var dd = factory.parseDragonBonesData(skeText)", "factory.addDragonBonesData(dd, when(clearFactory, 'again'))",
         "BaseFactory_addDragonBonesData : Error processing arguments"},
        // The process-wide factory, destroyed.
        {"var f = dragonBones.EngineFactory.getInstance()",
         "f.parseDragonBonesData(skeText, [{ toString: function () { dragonBones.EngineFactory.destroyFactory();"
         " return 'WM'; } }])",
         "BaseFactory_parseDragonBonesData : Invalid Native Object"},
        {"var f = dragonBones.EngineFactory.getInstance(); f.parseDragonBonesData(skeText)",
         "f.buildArmatureDisplay(when(destroyFactory, 'hero'))", "EngineFactory_buildArmatureDisplay : Invalid Native Object"},
        {"var f = dragonBones.EngineFactory.getInstance()", "f.parseTextureAtlasData(when(destroyFactory, atlasText), page)",
         "BaseFactory_parseTextureAtlasData : Invalid Native Object"},
    };
    // Cases run in order on one engine. Later setups make new objects or take a new instance from
    // getInstance, so each case does not depend on the ones before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(eval(c.setup));
        std::string answer;
        // answer receives the String() text, and e receives the error text.
        const std::string e = err(std::string("String(") + c.call + ")", &answer);
        EXPECT_EQ(answer, "undefined");
        EXPECT_NE(e.find(std::string("js_engine_dragonbones_") + c.refusal), std::string::npos) << e;
    }
    // The runtime goes on: a new factory parses, builds and plays.
    EXPECT_EQ(js("var g = dragonBones.EngineFactory.getInstance(); g.parseDragonBonesData(skeText);"
                 "g.parseTextureAtlasData(atlasText, page);"
                 "var shown = g.buildArmatureDisplay('hero'); shown.getAnimation().play('walk');"
                 "middleware.MiddlewareManager.getInstance().update(1 / 60); shown.armature().getSlot('body').getName()"),
              "body");
    // The cases destroyed the instance the fixture named, so the field is read again.
    factory = EngineFactory::getFactory();
}

} // namespace

namespace {

using DragonBonesCleanupTest = EngineBindingTest;

// Bytes of the native heap in use (the sanitizer's allocator under ASan).
size_t heapInUse()
{
#if DB_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc's mallinfo2 reports in uordblks the bytes held in allocated chunks, as size_t.
    return mallinfo2().uordblks;
#endif
}

// Fifty restarts with armatures alive: each built through the process-wide
// factory from script-parsed data and a script-made page, playing with a
// child armature, listening for events, a second factory made by the
// constructor, and the script holding slots, bones and displays. Every
// clean-up gives all runtime objects back, and the native heap stays flat.
TEST_F(DragonBonesCleanupTest, FiftyRestartsWithPlayingArmaturesLeaveNothingBehind)
{
    const std::string skeleton = dbtest::readFixture("hero_ske.json");
    const std::string atlas = dbtest::readFixture("hero_tex.json");
    // The baseline is taken after the tenth clean-up, so growth counts only cycles 11 to 50.
    size_t tenth = 0;
    // Fifty full start, build and clean-up cycles on one test body. Each cycle's script leaves
    // armatures playing and referenced when restart runs.
    for (int cycle = 1; cycle <= 50; ++cycle) {
        SCOPED_TRACE(cycle);
        // The texts are rewritten at the start of every cycle, so each script finds them on the
        // global object of the engine as it stands after the previous restart.
        se::Value text;
        text.assignString(skeleton);
        engine->globalObject()->writeProperty("skeText", text);
        text.assignString(atlas);
        engine->globalObject()->writeProperty("atlasText", text);
        // kept[0] is the constructed factory, and each loop pass pushes five values. So kept[4] is
        // the first display's hat display, checked as an EngineArmatureDisplay. Two 0.1 updates
        // must have fired the event callback.
        ASSERT_EQ(js("var f = dragonBones.EngineFactory.getInstance(); f.parseDragonBonesData(skeText);"
                     "f.parseTextureAtlasData(atlasText, new middleware.Texture2D());"
                     "var kept = [new dragonBones.EngineFactory()], events = 0;"
                     "for (var i = 0; i < 3; i++) {"
                     "  var d = f.buildArmatureDisplay('hero');"
                     "  d.addDBEventListener('frameEvent', function () {});"
                     "  d.setDBEventCallback(function () { events++; });"
                     "  var a = d.armature(); a.getAnimation().play('walk');"
                     "  kept.push(d, a.getSlots(), a.getBones(), a.getSlot('hat').getDisplay(), a.getBone('body').getGlobal());"
                     "}"
                     "var m = middleware.MiddlewareManager.getInstance(); m.update(0.1); m.update(0.1);"
                     "events > 0 && kept[4] instanceof dragonBones.EngineArmatureDisplay"),
                  "true");
        ::testing::internal::CaptureStdout();
        // Clean-up runs while the script still holds armatures, displays, slots, bones and a
        // second factory.
        restart();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Each restart must report a count of 0 and print no leak line.
        EXPECT_NE(out.find("After cleanup, dragonbones object remained count: 0\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Leak dragonbones object"), std::string::npos) << out;
        // These ASSERTs stop the test at the first cycle that leaves objects behind or a factory
        // alive, so later cycles are not measured on top of a leak.
        ASSERT_TRUE(dragonBones::BaseObject::getAllObjects().empty());
        ASSERT_FALSE(EngineFactory::isInit());
        if (cycle == 10)
            tenth = heapInUse();
    }
    // A leak of one armature per cycle would be tens of kilobytes by now.
    const long growth = static_cast<long>(heapInUse()) - static_cast<long>(tenth);
    // 64 KiB is 65536 bytes, about 1638 bytes for each of the 40 cycles measured. The difference
    // is signed, so a shrinking heap passes.
    EXPECT_LT(growth, 64 * 1024) << growth;
}

// With no runtime objects alive, the clean-up hook prints nothing mentioning dragonbones objects,
// and after restart the bindings are registered again.
TEST_F(DragonBonesCleanupTest, CleanupWithoutRuntimeObjectsPrintsNothing)
{
    ASSERT_TRUE(dragonBones::BaseObject::getAllObjects().empty());
    ::testing::internal::CaptureStdout();
    restart();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Any line containing this text, a zero count included, fails here.
    EXPECT_EQ(out.find("dragonbones object"), std::string::npos) << out;
    // The prototype still has its methods after restart.
    EXPECT_EQ(js("typeof dragonBones.Armature.prototype.getSlots"), "function");
}

} // namespace
