// Hand-written DragonBones bindings (module 12): functions and read-only
// properties added to the classes that the generated module made, the
// runtime's recycle callback, which cuts the script object of every runtime
// object the pools take back (and of the transforms inside it) loose from
// it, the same for the clock of a runtime instance that is destroyed, and
// the after-cleanup hook, which stops the factory's per-frame
// updates, gives every live runtime object back and destroys the factory and
// the shared runtime instance when the script engine shuts down.
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"

#include <cstdio>
#include <algorithm>
#include <map>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "editor-support/MiddlewareManager.h"
#include "editor-support/Texture2D.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "scripting/script-engine/CleanupTask.h"

using namespace dragonBones;
using engine::middleware::Texture2D;
using jsb_auto::ClassOf;

namespace {

// --- recycling ---------------------------------------------------------------------------------

// A texture set with setReplacedTexture is drawn by the armature's slots: the
// armature keeps it alive until another one replaces it or the armature goes
// back to the pool.
std::unordered_map<Armature*, Texture2D*>& replacedTextures()
{
    static auto* held = new std::unordered_map<Armature*, Texture2D*>();
    return *held;
}

void dropReplacedTexture(Armature* armature)
{
    auto& held = replacedTextures();
    auto it = held.find(armature);
    if (it == held.end())
        return;
    Texture2D* texture = it->second;
    held.erase(it);
    texture->dropRef();
}

// The rest of a detach, once unprotecting is allowed: the native pointer
// leaves the script object, the root and the binding's reference go. During
// the engine's clean-up (or for a wrapper of an earlier context) only the
// reference goes: the context and its objects are being released anyway.
void finishDetach(se::Object* wrapper)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (engine->isValid() && !engine->isInCleanup() && wrapper->vmId() == engine->vmId()) {
        engine->flushPendingException();
        se::ScriptScope scope;
        wrapper->unbindNative(false);
        wrapper->unroot();
    }
    wrapper->releaseRef();
}

// Unmaps the script object of a native address at once (a later wrap of a
// reused object makes a new one); the rest waits for the end of the frame
// when the collector is running. Even then the native pointer leaves the
// script object at once when it sits in the object's own private slot
// (setting that slot is allowed inside a collection): a script that calls the
// object before the end of the frame finds no native object, rather than a
// recycled one that the pools may reuse or free meanwhile.
void detach(void* native)
{
    if (!se::NativePtrToSeObjectMap::exists())
        return;
    auto entry = se::NativePtrToSeObjectMap::lookup(native);
    if (entry == se::NativePtrToSeObjectMap::noEntry())
        return;
    se::Object* wrapper = entry->second;
    se::NativePtrToSeObjectMap::remove(entry);
    if (se::ScriptEngine::shared()->isCollectingGarbage()) {
        if (JSObjectGetPrivate(wrapper->jsObject()))
            wrapper->unbindNative(false);
        CleanupTask::runWhenPoolClears([wrapper] { finishDetach(wrapper); });
        return;
    }
    finishDetach(wrapper);
}

// Called by the runtime for every object it pools (kind 0) or deletes
// (kind 1). The transforms and the matrix inside a bone or slot, and the
// transform inside a bone data, have script objects of their own, mapped by
// their addresses: they go with their owner.
void onRecycleOrDestroy(BaseObject* object, int)
{
    if (auto* armature = dynamic_cast<Armature*>(object))
        dropReplacedTexture(armature);
    jsb_dragonbones::forgetRecycled(object);
    detach(object);
    if (auto* transformObject = dynamic_cast<TransformObject*>(object)) {
        detach(&transformObject->global);
        detach(&transformObject->offset);
        detach(&transformObject->globalTransformMatrix);
    } else if (auto* boneData = dynamic_cast<BoneData*>(object)) {
        detach(&boneData->transform);
    }
}

// A runtime instance's clock goes with the instance (destroyFactory): a
// script that kept it finds no native object there any more.
void onClockDestroyed(WorldClock* clock) { detach(clock); }

// Stops the factory's per-frame updates, gives every live runtime object back
// to the pool, deletes the pools and then the factory and the shared runtime
// instance; reports the count before and what is left after. A factory made
// by a script may have made the shared instance without the process-wide
// factory: that instance goes too, so nothing outlives the engine.
void afterCleanup()
{
    // The context is gone, and the roots with it.
    jsb_dragonbones::forgetKeptDisplays();
    const bool factory = EngineFactory::isInit();
    const bool sharedInstance = EngineFactory::getClock() != nullptr;
    if (!factory && !sharedInstance && BaseObject::getAllObjects().empty())
        return;
    const bool limit = BaseObject::isPoolLimitEnabled();
    BaseObject::setPoolLimitEnabled(false);
    if (factory) {
        if (auto* manager = engine::middleware::MiddlewareManager::existingInstance())
            manager->removeTimer(EngineFactory::getFactory());
    }
    // A factory holds what it files (see BaseObject): the factories let go
    // first, so that everything below goes back to the pool.
    EngineFactory::clearAllFactories();
    printf("Starting to cleanup dragonbones object, count: %d\n",
           static_cast<int>(BaseObject::getAllObjects().size()));
    fflush(stdout);
    // Returning an armature returns its bones and slots with it: the pools
    // skip what has gone meanwhile, in one pass over the live objects.
    BaseObject::_returnAllToPool();
    BaseObject::clearPool(0);
    EngineFactory::destroyFactory();
    BaseObject::setPoolLimitEnabled(limit);
    const std::vector<BaseObject*>& left = BaseObject::getAllObjects();
    printf("After cleanup, dragonbones object remained count: %d\n", static_cast<int>(left.size()));
    fflush(stdout);
    for (BaseObject* object : left) {
        printf("Leak dragonbones object: %s, %p\n", typeid(*object).name(), static_cast<void*>(object));
        fflush(stdout);
    }
    // What is left is not freed, and no later clean-up reports it again.
    BaseObject::_forgetLiveObjects();
}

// --- helpers of the bodies ---------------------------------------------------------------------

template <class T>
bool packObjects(const std::vector<T*>& objects, se::Value* out)
{
    se::ObjectHolder array(se::Object::makeArrayObject(static_cast<uint32_t>(objects.size())));
    if (!array)
        return false;
    se::Value element;
    for (size_t i = 0; i < objects.size(); ++i) {
        jsb_wrap_native(objects[i], &element);
        array->writeElement(static_cast<uint32_t>(i), element);
    }
    out->assignObject(array.get(), true);
    return true;
}

template <class T>
bool packNamedObjects(const std::map<std::string, T*>& objects, se::Value* out)
{
    se::ObjectHolder map(se::Object::makePlainObject());
    se::Value element;
    for (const auto& entry : objects) {
        if (entry.first.empty())
            continue;
        jsb_wrap_native(entry.second, &element);
        map->writeProperty(entry.first.c_str(), element);
    }
    out->assignObject(map.get(), true);
    return true;
}

// "jsb: ERROR: ..." followed by a message of its own (not "<binding> : ...").
void reportConversion(const char* file, int line, const char* binding, const char* message)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n%s", file, line, binding, message);
    fflush(stderr);
}

bool checkCount(se::State& s, const jsb_auto::Site& site, size_t count)
{
    if (s.arguments().size() == count)
        return true;
    se::wrongArgumentCount(site.file, site.line, static_cast<int>(s.arguments().size()), static_cast<int>(count));
    return false;
}

// The bone or slot that shows a given display (a native object of any kind).
template <class T>
bool lookupByDisplay(se::State& s, const jsb_auto::Site& site, T* (Armature::*lookup)(void*) const)
{
    auto* cobj = jsb_auto::nativeOf<Armature>(s, site);
    if (!cobj || !checkCount(s, site, 1))
        return false;
    void* display = nullptr;
    if (!jsb_unwrap_native(s.arguments()[0], &display)) {
        jsb_auto::reportArguments(site);
        return false;
    }
    return jsb_wrap_native((cobj->*lookup)(display), &s.result());
}

} // namespace

// --- Armature ----------------------------------------------------------------------------------

static bool js_engine_dragonbones_Armature_getDisplay(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_Armature_getDisplay);
    auto* cobj = jsb_auto::nativeOf<Armature>(s, site);
    if (!cobj || !checkCount(s, site, 0))
        return false;
    return jsb_wrap_native(jsb_dragonbones::displayOf(cobj), &s.result());
}
SE_FUNCTION(js_engine_dragonbones_Armature_getDisplay)

static bool js_engine_dragonbones_Armature_getSlots(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<Armature>(s, JSB_AUTO_SITE(js_engine_dragonbones_Armature_getSlots));
    return cobj && packObjects(cobj->getSlots(), &s.result());
}
SE_FUNCTION(js_engine_dragonbones_Armature_getSlots)

static bool js_engine_dragonbones_Armature_getBones(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<Armature>(s, JSB_AUTO_SITE(js_engine_dragonbones_Armature_getBones));
    return cobj && packObjects(cobj->getBones(), &s.result());
}
SE_FUNCTION(js_engine_dragonbones_Armature_getBones)

static bool js_engine_dragonbones_Armature_getBoneByDisplay(se::State& s)
{
    return lookupByDisplay(s, JSB_AUTO_SITE(js_engine_dragonbones_Armature_getBoneByDisplay), &Armature::getBoneByDisplay);
}
SE_FUNCTION(js_engine_dragonbones_Armature_getBoneByDisplay)

static bool js_engine_dragonbones_Armature_getSlotByDisplay(se::State& s)
{
    return lookupByDisplay(s, JSB_AUTO_SITE(js_engine_dragonbones_Armature_getSlotByDisplay), &Armature::getSlotByDisplay);
}
SE_FUNCTION(js_engine_dragonbones_Armature_getSlotByDisplay)

static bool js_engine_dragonbones_Armature_setReplacedTexture(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_Armature_setReplacedTexture);
    auto* cobj = jsb_auto::nativeOf<Armature>(s, site);
    if (!cobj || !checkCount(s, site, 1))
        return false;
    Texture2D* texture = nullptr;
    if (!jsb_unwrap_native(s.arguments()[0], &texture)) {
        jsb_auto::reportArguments(site);
        return false;
    }
    if (texture)
        texture->holdRef();
    dropReplacedTexture(cobj);
    if (texture)
        replacedTextures()[cobj] = texture;
    cobj->setReplacedTexture(texture);
    return true;
}
SE_FUNCTION(js_engine_dragonbones_Armature_setReplacedTexture)

static bool js_engine_dragonbones_Armature_getReplacedTexture(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_Armature_getReplacedTexture);
    auto* cobj = jsb_auto::nativeOf<Armature>(s, site);
    if (!cobj || !checkCount(s, site, 0))
        return false;
    // Only a texture this module holds for the armature is a Texture2D.
    auto it = replacedTextures().find(cobj);
    Texture2D* texture = it != replacedTextures().end() && it->second == cobj->getReplacedTexture() ? it->second
                                                                                                   : nullptr;
    return jsb_wrap_native(texture, &s.result());
}
SE_FUNCTION(js_engine_dragonbones_Armature_getReplacedTexture)

// --- ArmatureData, DragonBonesData -------------------------------------------------------------

static bool js_engine_dragonbones_ArmatureData_get_animations(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<ArmatureData>(s, JSB_AUTO_SITE(js_engine_dragonbones_ArmatureData_get_animations));
    return cobj && packNamedObjects(cobj->animations, &s.result());
}
SE_GETTER(js_engine_dragonbones_ArmatureData_get_animations)

static bool js_engine_dragonbones_ArmatureData_get_bones(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<ArmatureData>(s, JSB_AUTO_SITE(js_engine_dragonbones_ArmatureData_get_bones));
    return cobj && packNamedObjects(cobj->bones, &s.result());
}
SE_GETTER(js_engine_dragonbones_ArmatureData_get_bones)

static bool js_engine_dragonbones_ArmatureData_get_skins(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<ArmatureData>(s, JSB_AUTO_SITE(js_engine_dragonbones_ArmatureData_get_skins));
    return cobj && packNamedObjects(cobj->skins, &s.result());
}
SE_GETTER(js_engine_dragonbones_ArmatureData_get_skins)

static bool js_engine_dragonbones_ArmatureData_get_slots(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<ArmatureData>(s, JSB_AUTO_SITE(js_engine_dragonbones_ArmatureData_get_slots));
    return cobj && packNamedObjects(cobj->slots, &s.result());
}
SE_GETTER(js_engine_dragonbones_ArmatureData_get_slots)

static bool js_engine_dragonbones_DragonBonesData_get_armatureNames(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_DragonBonesData_get_armatureNames);
    auto* cobj = jsb_auto::nativeOf<DragonBonesData>(s, site);
    if (!cobj)
        return false;
    if (!jsb_pack_string_vector(cobj->getArmatureNames(), &s.result())) {
        reportConversion(site.file, site.line, site.name, "Convert ArmatureNames to se::Value failed!");
        return false;
    }
    return true;
}
SE_GETTER(js_engine_dragonbones_DragonBonesData_get_armatureNames)

// --- Slot --------------------------------------------------------------------------------------

// The display of the child armature the slot shows; null for any other
// display (an image or a mesh, which the slot draws itself).
static bool js_engine_dragonbones_Slot_getDisplay(se::State& s)
{
    auto* cobj = jsb_auto::nativeOf<Slot>(s, JSB_AUTO_SITE(js_engine_dragonbones_Slot_getDisplay));
    if (!cobj)
        return false;
    Armature* child = cobj->getChildArmature();
    EngineArmatureDisplay* display =
        child && cobj->getDisplay() == static_cast<void*>(child) ? jsb_dragonbones::displayOf(child) : nullptr;
    return jsb_wrap_native(display, &s.result());
}
SE_FUNCTION(js_engine_dragonbones_Slot_getDisplay)

static bool js_engine_dragonbones_Slot_setDisplay(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_Slot_setDisplay);
    auto* cobj = jsb_auto::nativeOf<Slot>(s, site);
    if (!cobj || !checkCount(s, site, 2))
        return false;
    void* display = nullptr;
    if (!jsb_unwrap_native(s.arguments()[0], &display)) {
        reportConversion(site.file, site.line, site.name, "Convert se::Value to dragonBones::DBEngineSprite failed!");
        return false;
    }
    int32_t type = 0;
    if (!jsb_unpack_int32(s.arguments()[1], &type)) {
        reportConversion(site.file, site.line, site.name, "Convert se::Value to dragonBones::DisplayType failed!");
        return false;
    }
    // The runtime reads an armature display as an armature: only an
    // armature's own script object may be shown as one.
    if (type == static_cast<int32_t>(DisplayType::Armature) && display) {
        Armature* armature = nullptr;
        if (!jsb_unwrap_native(s.arguments()[0], &armature)) {
            reportConversion(site.file, site.line, site.name,
                             "Convert se::Value to dragonBones::DBEngineSprite failed!");
            return false;
        }
    }
    cobj->setDisplay(display, static_cast<DisplayType>(type));
    return true;
}
SE_FUNCTION(js_engine_dragonbones_Slot_setDisplay)

// --- BaseFactory -------------------------------------------------------------------------------

static bool js_engine_dragonbones_BaseFactory_parseTextureAtlasData(se::State& s)
{
    const auto site = JSB_AUTO_SITE(js_engine_dragonbones_BaseFactory_parseTextureAtlasData);
    auto* cobj = jsb_auto::nativeOf<BaseFactory>(s, site);
    if (!cobj)
        return false;
    const se::ValueList& args = s.arguments();
    if (args.size() < 2 || args.size() > 4) {
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(args.size()), 4);
        return false;
    }
    std::string text;
    std::string name;
    float scale = 1.0f;
    // The atlas hook of the integration reads the texture as a Texture2D.
    Texture2D* texture = nullptr;
    bool ok = jsb_unpack_string(args[0], &text);
    ok &= jsb_unwrap_native(args[1], &texture);
    if (args.size() > 2)
        ok &= jsb_unpack_string(args[2], &name);
    if (args.size() > 3)
        ok &= jsb_unpack_float(args[3], &scale);
    if (!ok) {
        jsb_auto::reportArguments(site);
        return false;
    }
    // The texts' conversions may have run the script, which may have
    // destroyed the factory.
    cobj = jsb_auto::nativeOf<BaseFactory>(s, site);
    if (!cobj)
        return false;
    return jsb_wrap_native(cobj->parseTextureAtlasData(text.data(), text.size(), texture, name, scale), &s.result());
}
SE_FUNCTION(js_engine_dragonbones_BaseFactory_parseTextureAtlasData)

bool register_all_dragonbones_manual(se::Object*)
{
    if (se::Object* proto = ClassOf<Armature>::currentPrototype()) {
        proto->addFunction("getDisplay", SE_ENTRY(js_engine_dragonbones_Armature_getDisplay));
        proto->addFunction("getSlots", SE_ENTRY(js_engine_dragonbones_Armature_getSlots));
        proto->addFunction("getBones", SE_ENTRY(js_engine_dragonbones_Armature_getBones));
        proto->addFunction("getBoneByDisplay", SE_ENTRY(js_engine_dragonbones_Armature_getBoneByDisplay));
        proto->addFunction("getSlotByDisplay", SE_ENTRY(js_engine_dragonbones_Armature_getSlotByDisplay));
        proto->addFunction("setReplacedTexture", SE_ENTRY(js_engine_dragonbones_Armature_setReplacedTexture));
        proto->addFunction("getReplacedTexture", SE_ENTRY(js_engine_dragonbones_Armature_getReplacedTexture));
    }
    if (se::Object* proto = ClassOf<ArmatureData>::currentPrototype()) {
        proto->defineAccessor("animations", SE_ENTRY(js_engine_dragonbones_ArmatureData_get_animations), nullptr);
        proto->defineAccessor("bones", SE_ENTRY(js_engine_dragonbones_ArmatureData_get_bones), nullptr);
        proto->defineAccessor("skins", SE_ENTRY(js_engine_dragonbones_ArmatureData_get_skins), nullptr);
        proto->defineAccessor("slots", SE_ENTRY(js_engine_dragonbones_ArmatureData_get_slots), nullptr);
    }
    if (se::Object* proto = ClassOf<DragonBonesData>::currentPrototype())
        proto->defineAccessor("armatureNames", SE_ENTRY(js_engine_dragonbones_DragonBonesData_get_armatureNames),
                              nullptr);
    if (se::Object* proto = ClassOf<Slot>::currentPrototype()) {
        proto->addFunction("getDisplay", SE_ENTRY(js_engine_dragonbones_Slot_getDisplay));
        proto->addFunction("setDisplay", SE_ENTRY(js_engine_dragonbones_Slot_setDisplay));
    }
    if (se::Object* proto = ClassOf<BaseFactory>::currentPrototype())
        proto->addFunction("parseTextureAtlasData", SE_ENTRY(js_engine_dragonbones_BaseFactory_parseTextureAtlasData));

    BaseObject::setObjectRecycleOrDestroyCallback(&onRecycleOrDestroy);
    WorldClock::setDestroyCallback(&onClockDestroyed);
    se::ScriptEngine::shared()->addPostCleanupHook(&afterCleanup);
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
