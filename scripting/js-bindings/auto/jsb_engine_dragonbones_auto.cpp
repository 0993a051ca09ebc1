// Generated bindings of the "dragonBones" namespace: the DragonBones runtime's
// data, armatures, bones, slots, animations and factories, and the
// integration's display, slot, atlas and factory classes, declared line by
// line through the generated-binding family.
//
// The runtime owns every pooled object; script objects never own one. Where
// a runtime operation would keep or read a null object, the line refuses
// undefined and null (JSB_REFUSE_NULL). The few adapters below exist where
// the script form of an operation differs from the native one, or where the
// native operation would let a script free memory another object still uses.
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "editor-support/IMiddleware.h"
#include "editor-support/Texture2D.h"
#include "scripting/script-engine/KeepAlive.h"

using dragonBones::Animation;
using dragonBones::AnimationData;
using dragonBones::AnimationState;
using dragonBones::Armature;
using dragonBones::ArmatureData;
using dragonBones::BaseFactory;
using dragonBones::BaseObject;
using dragonBones::Bone;
using dragonBones::BoneData;
using dragonBones::DragonBonesData;
using dragonBones::EngineArmatureDisplay;
using dragonBones::EngineFactory;
using dragonBones::EngineSlot;
using dragonBones::EngineTextureAtlasData;
using dragonBones::EngineTextureData;
using dragonBones::EventObject;
using dragonBones::Matrix;
using dragonBones::SkinData;
using dragonBones::Slot;
using dragonBones::SlotData;
using dragonBones::TextureAtlasData;
using dragonBones::TextureData;
using dragonBones::Transform;
using dragonBones::TransformObject;
using dragonBones::WorldClock;
using jsb_auto::NonNull;
using jsb_auto::Self;

namespace jsb_dragonbones {

// Returns true on both paths. A null rectangle becomes script null rather than a conversion
// failure. A present one becomes a new plain object with x, y, width and height copied as numbers
// at call time, so later changes to the native rectangle do not show in it.
bool packRectangle(const dragonBones::Rectangle* value, se::Value* out)
{
    if (!value) {
        out->assignNull();
        return true;
    }
    se::ObjectHolder object(se::Object::makePlainObject());
    object->writeProperty("x", se::Value(value->x));
    object->writeProperty("y", se::Value(value->y));
    object->writeProperty("width", se::Value(value->width));
    object->writeProperty("height", se::Value(value->height));
    out->assignObject(object.get(), true);
    return true;
}

// Same shape as packRectangle, for the eight colour fields: four multipliers and four offsets
// become numbers on a new plain object. The result is a snapshot, not a live view, and a null
// transform becomes script null and still counts as success.
bool packColorTransform(const dragonBones::ColorTransform* value, se::Value* out)
{
    if (!value) {
        out->assignNull();
        return true;
    }
    se::ObjectHolder object(se::Object::makePlainObject());
    object->writeProperty("alphaMultiplier", se::Value(value->alphaMultiplier));
    object->writeProperty("redMultiplier", se::Value(value->redMultiplier));
    object->writeProperty("greenMultiplier", se::Value(value->greenMultiplier));
    object->writeProperty("blueMultiplier", se::Value(value->blueMultiplier));
    object->writeProperty("alphaOffset", se::Value(value->alphaOffset));
    object->writeProperty("redOffset", se::Value(value->redOffset));
    object->writeProperty("greenOffset", se::Value(value->greenOffset));
    object->writeProperty("blueOffset", se::Value(value->blueOffset));
    out->assignObject(object.get(), true);
    return true;
}

// Writes each value as a double into a new array of the same length, so {7, -2} becomes [7, -2].
// Every 32-bit int and unsigned value is exact in a double, which holds integers up to 2^53, and a
// float widens exactly. Fails only when no array could be made, and then leaves out unassigned.
template <class N>
static bool packNumbers(const std::vector<N>& values, se::Value* out)
{
    // The length is narrowed to uint32_t here, like each index below, and the elements are then
    // written by index.
    se::ObjectHolder array(se::Object::makeArrayObject(static_cast<uint32_t>(values.size())));
    if (!array)
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        array->writeElement(static_cast<uint32_t>(i), se::Value(static_cast<double>(values[i])));
    out->assignObject(array.get(), true);
    return true;
}

// Packs ints and floats through packNumbers and strings through jsb_pack_string_vector into one
// plain object. The first packer that fails ends the call with false and leaves out unassigned. A
// null record becomes script null.
bool packUserData(const dragonBones::UserData* value, se::Value* out)
{
    if (!value) {
        out->assignNull();
        return true;
    }
    se::ObjectHolder object(se::Object::makePlainObject());
    // One scratch value carries each array in turn. Each array is written into the object before
    // the next packer overwrites the scratch value, so a write must never be moved after the
    // following pack.
    se::Value field;
    if (!packNumbers(value->ints, &field))
        return false;
    object->writeProperty("ints", field);
    if (!packNumbers(value->floats, &field))
        return false;
    object->writeProperty("floats", field);
    if (!jsb_pack_string_vector(value->strings, &field))
        return false;
    object->writeProperty("strings", field);
    out->assignObject(object.get(), true);
    return true;
}

// A null list becomes script null; otherwise the list is packed as packNumbers does, so {0, 3}
// gives [0, 3].
bool packIntList(const std::vector<int>* value, se::Value* out)
{
    if (!value) {
        out->assignNull();
        return true;
    }
    return packNumbers(*value, out);
}

// Unsigned counterpart of packIntList. A full 32-bit value such as 4294967295 arrives in the
// script unchanged, because it becomes a double and not a signed int.
bool packUnsignedList(const std::vector<unsigned>* value, se::Value* out)
{
    if (!value) {
        out->assignNull();
        return true;
    }
    return packNumbers(*value, out);
}

namespace {

// Every runtime object whose pointer fields a script has set. noteScriptPointers records them and
// forgetRecycled reads them. Being a set, it has no order and no duplicates.
std::unordered_set<dragonBones::BaseObject*>& scriptPointerHolders()
{
    // Allocated once and never deleted, so the set is never destroyed and stays usable from calls
    // made while other statics are torn down at exit. The other registries below use the same
    // pattern.
    static auto* holders = new std::unordered_set<dragonBones::BaseObject*>();
    return *holders;
}

// Nulls the field only when it holds exactly the recycled object's address. Both sides are
// compared as const void* so that a field of any pointer type can be checked against the recycled
// BaseObject pointer.
template <class F, class V>
void clearIf(F*& field, const V* recycled)
{
    // A null field is skipped without comparing.
    if (field && static_cast<const void*>(field) == static_cast<const void*>(recycled))
        field = nullptr;
}

// Displays that a script initialised (dbInit) with an armature whose proxy
// they are not: the runtime never tells them when that armature goes, so each
// is held (one reference) until the armature goes back to the pool, and then
// forgets it.
std::unordered_map<EngineArmatureDisplay*, Armature*>& scriptInitialisedDisplays()
{
    // Maps each held display to the armature it was last initialised with. There is at most one
    // entry per display, and each entry stands for exactly one holdRef on that display.
    static auto* displays = new std::unordered_map<EngineArmatureDisplay*, Armature*>();
    return *displays;
}

// Releases every display held for the recycled armature, in two passes. First each matching entry
// is erased while iterating, through the iterator that erase returns. Then each collected display
// is detached and dropped. Because the passes are split, no map iterator is live while dbInit and
// dropRef run, and a display deleted by dropRef is already out of the map.
void forgetArmature(Armature* recycled)
{
    auto& displays = scriptInitialisedDisplays();
    std::vector<EngineArmatureDisplay*> released;
    for (auto it = displays.begin(); it != displays.end();) {
        // Entries for other armatures stay. For example, with {D1: A, D2: B} and A recycled, only
        // D1 is collected.
        if (it->second != recycled) {
            ++it;
            continue;
        }
        released.push_back(it->first);
        it = displays.erase(it);
    }
    for (EngineArmatureDisplay* display : released) {
        // Detaches only a display still showing the recycled armature; a display switched to
        // another armature by other means keeps that armature.
        if (display->getArmature() == recycled)
            display->dbInit(nullptr);
        // Balances the single holdRef taken in initDisplay for this entry.
        display->dropRef(); // may delete the display
    }
}

// Initialises the display with the armature and keeps the one-hold-per-entry rule. When the
// armature's proxy is this display, nothing is held and any earlier hold is dropped. Otherwise the
// first such call takes a hold, and later calls only retarget the entry. Example: D initialised
// with A, whose proxy is elsewhere, gives {D: A} and one hold; then with C, {D: C} and still one
// hold; then with B, whose proxy is D, the entry and the hold both go.
void initDisplay(EngineArmatureDisplay* display, Armature* armature)
{
    auto& displays = scriptInitialisedDisplays();
    auto it = displays.find(display);
    // Compares the armature's proxy with the display viewed through its IArmatureProxy base. The
    // comparison is taken before dbInit runs.
    const bool own = armature->getProxy() == static_cast<dragonBones::IArmatureProxy*>(display);
    display->dbInit(armature);
    if (own) {
        if (it != displays.end()) {
            displays.erase(it);
            display->dropRef(); // still held by its armature
        }
        return;
    }
    // First init with an armature this display is not proxy for: take the single reference and
    // record the armature, so forgetArmature can later release both.
    if (it == displays.end()) {
        display->holdRef();
        displays.emplace(display, armature);
    } else {
        // Already held: the existing reference covers the new armature too, so only the recorded
        // target changes.
        it->second = armature;
    }
}

// Displays kept for their event callback (see keepForEvents), with the
// armature whose release ends the keep (null for the sound-event display),
// and the same by that armature.
struct KeptDisplay {
    // The armature the display was built with when last kept. Whenever it is non-null, it is the
    // key of this display's entry in keptByArmature.
    Armature* builtWith = nullptr;
    // Tracks the script object that owns the event callback, so that object is kept while the
    // display can still deliver events.
    se::KeepAlive scriptObject;
};
std::unordered_map<EngineArmatureDisplay*, KeptDisplay>& keptDisplays()
{
    // Maps each display to its keep record. keptByArmature below is its reverse index, and
    // keepForEvents and releaseKept always update both together.
    static auto* kept = new std::unordered_map<EngineArmatureDisplay*, KeptDisplay>();
    return *kept;
}
std::unordered_map<Armature*, EngineArmatureDisplay*>& keptByArmature()
{
    // Each armature maps to at most one kept display, namely the one whose builtWith it is.
    static auto* kept = new std::unordered_map<Armature*, EngineArmatureDisplay*>();
    return *kept;
}

// Gives the root back (at the end of the frame inside a collection).
void releaseKept(EngineArmatureDisplay* display)
{
    // A display that is not kept is ignored. For a kept one, the reverse entry goes too, so no
    // armature stays mapped to a display that is no longer kept.
    auto& kept = keptDisplays();
    auto it = kept.find(display);
    if (it == kept.end())
        return;
    // Only displays built with an armature have a reverse entry to remove; the sound-event display
    // has none.
    if (it->second.builtWith)
        keptByArmature().erase(it->second.builtWith);
    // Erasing the record destroys its KeepAlive member along with it.
    kept.erase(it);
}

} // namespace

// Keeps the callback's owning script object for as long as the display can receive runtime events,
// or ends the keep. A display hears the runtime only when it was built with an armature or is the
// shared sound-event display. A null holder, or a display that hears nothing, releases any
// existing keep. Repeated calls update the display's single entry rather than adding another.
void keepForEvents(EngineArmatureDisplay* display, se::Object* callbackHolder)
{
    // Read from the display on each call, so a display that was rebuilt moves its reverse entry to
    // the new armature below.
    Armature* builtWith = display->getBuiltArmature();
    const bool hearsRuntime = builtWith || display == EngineFactory::getSharedSoundEventManager();
    if (!callbackHolder || !hearsRuntime) {
        releaseKept(display);
        return;
    }
    // operator[] creates the entry on first use with builtWith null. If the display has an
    // armature, the next check then sees a change and fills in the reverse entry.
    KeptDisplay& entry = keptDisplays()[display];
    // Example: D was kept while built with A and is now built with B. A's reverse entry goes,
    // builtWith becomes B, and B maps to D. For the sound-event display, builtWith stays null and
    // no reverse entry is made.
    if (entry.builtWith != builtWith) {
        if (entry.builtWith)
            keptByArmature().erase(entry.builtWith);
        entry.builtWith = builtWith;
        if (builtWith)
            keptByArmature()[builtWith] = display;
    }
    // Only a different holder is tracked anew; the same holder keeps its tracking. hold runs on
    // every call either way.
    if (entry.scriptObject.object() != callbackHolder)
        entry.scriptObject.track(callbackHolder);
    entry.scriptObject.hold();
}

// Drops every keep at once, reverse index first, without calling into any display; both maps are
// empty afterwards.
void forgetKeptDisplays()
{
    keptByArmature().clear();
    keptDisplays().clear();
}

// Set insertion, so recording the same holder twice leaves one entry. The holder stays recorded
// until it is itself recycled.
void noteScriptPointers(dragonBones::BaseObject* holder) { scriptPointerHolders().insert(holder); }

// Returns the armature's proxy only when that proxy is an EngineArmatureDisplay and is also the
// armature's display. A null armature, a proxy of another type, or a proxy that is not the
// armature's display each give null.
EngineArmatureDisplay* displayOf(const Armature* armature)
{
    if (!armature)
        return nullptr;
    auto* display = dynamic_cast<EngineArmatureDisplay*>(armature->getProxy());
    return display && armature->getDisplay() == static_cast<void*>(display) ? display : nullptr;
}

// Called for an object going back to the pool. For an armature, it first releases the displays
// held for it and ends the event keep of the display built with it. Then the object leaves the
// holder set, and every remaining holder has each pointer field that names it set to null. A later
// read of such a field therefore sees null rather than a reused pool object.
void forgetRecycled(dragonBones::BaseObject* recycled)
{
    if (auto* armature = dynamic_cast<Armature*>(recycled)) {
        forgetArmature(armature);
        // Released, it hands its display no more events.
        auto kept = keptByArmature().find(armature);
        // releaseKept removes both this reverse entry and the display's own record.
        if (kept != keptByArmature().end())
            releaseKept(kept->second);
    }
    auto& holders = scriptPointerHolders();
    // Removed before the loop, so the recycled object is neither scanned as a holder nor left in
    // the set once the pool reuses it.
    holders.erase(recycled);
    // Each recycle scans every recorded holder, so its cost grows with the number of objects whose
    // pointers scripts have set.
    for (dragonBones::BaseObject* holder : holders) {
        // The casts are tried in this order, and a holder is handled by the first branch whose
        // cast succeeds. A holder of any other type is left untouched.
        if (auto* texture = dynamic_cast<TextureData*>(holder)) {
            clearIf(texture->parent, recycled);
        } else if (auto* boneData = dynamic_cast<BoneData*>(holder)) {
            clearIf(boneData->parent, recycled);
        } else if (auto* slotData = dynamic_cast<SlotData*>(holder)) {
            clearIf(slotData->parent, recycled);
        } else if (auto* animationData = dynamic_cast<AnimationData*>(holder)) {
            clearIf(animationData->parent, recycled);
        } else if (auto* armatureData = dynamic_cast<ArmatureData*>(holder)) {
            // ArmatureData has three such fields: its parent, its default skin and its default
            // animation.
            clearIf(armatureData->parent, recycled);
            clearIf(armatureData->defaultSkin, recycled);
            clearIf(armatureData->defaultAnimation, recycled);
        } else if (auto* event = dynamic_cast<EventObject*>(holder)) {
            // Four EventObject fields can point at a recycled object, and each is checked on its
            // own.
            clearIf(event->armature, recycled);
            clearIf(event->bone, recycled);
            clearIf(event->slot, recycled);
            clearIf(event->animationState, recycled);
        }
    }
}

} // namespace jsb_dragonbones

namespace {

// A native setter of a pointer field, noting its object (see
// noteScriptPointers).
template <auto Fn, class F = decltype(Fn)>
struct Noting;
// Matches only non-const member functions. A const one finds no specialisation and fails to
// compile, since the primary template is declared but not defined.
template <auto Fn, class R, class C, class... A>
struct Noting<Fn, R (C::*)(A...)> {
    static R call(Self<C> self, A... args)
    {
        // Recorded before the setter runs, so the holder is in the set by the time the new pointer
        // is stored. Setting a null pointer also records the holder.
        jsb_dragonbones::noteScriptPointers(self.object);
        return (self.object->*Fn)(args...);
    }
};

// A class type index of the runtime's pools (0: every class). Negative and
// absurdly large indices are refused: the pools grow to the index given.
struct PoolTypeIndex {
    // Defaults to 0, the every-class index; the clearPool binding passes PoolTypeIndex{} for a
    // call that leaves the index out.
    std::size_t value = 0;
};
// Inclusive upper bound on accepted indices.
constexpr int64_t kLargestPoolTypeIndex = 1024;

// Accepts values the long unpacker takes, within 0 to 1024 inclusive. So -1 and 1025 are refused,
// while 0 and 1024 pass. A refused value fails the call's argument conversion and never reaches
// the pools.
bool unpackPoolTypeIndex(const se::Value& v, PoolTypeIndex* out)
{
    int64_t raw = 0;
    if (!jsb_unpack_long(v, &raw) || raw < 0 || raw > kLargestPoolTypeIndex)
        return false;
    // The range check has already run, so the cast to size_t cannot wrap.
    out->value = static_cast<std::size_t>(raw);
    return true;
}

} // namespace

// Makes PoolTypeIndex arguments convert through unpackPoolTypeIndex.
JSB_UNPACK_WITH(PoolTypeIndex, unpackPoolTypeIndex)

namespace {

// Unwraps the checked index for the runtime's static pool calls; in setMaxCount below, the count
// passes through unchanged.
void clearPool(PoolTypeIndex index) { BaseObject::clearPool(index.value); }
void setMaxCount(PoolTypeIndex index, uint32_t maxCount) { BaseObject::setMaxCount(index.value, maxCount); }

// A script may give back only what nothing else holds. An armature is
// disposed (its owner, the runtime, releases it at the next advance). Shared
// skeleton data and atlases go back at once when nothing holds them, else
// once the last factory that files them and the last armature that reads them
// let go; a texture record only while no atlas files it. Bones, slots,
// events, animation states and data records belong to their armature,
// animation or data; returning them would leave their owner holding a
// recycled object.
void returnToPool(Self<BaseObject> self)
{
    BaseObject* object = self.object;
    // An object already in the pool is left as it is, so calling this a second time changes
    // nothing.
    if (object->isInPool())
        return;
    // An armature is disposed rather than pooled directly.
    if (auto* armature = dynamic_cast<Armature*>(object)) {
        armature->dispose();
    } else if (dynamic_cast<DragonBonesData*>(object) || dynamic_cast<TextureAtlasData*>(object) ||
               (dynamic_cast<TextureData*>(object) && !object->_owner)) {
        // The warning only reports the deferral; returnToPool below runs whatever the use count
        // is.
        if (object->getUseCount() > 0) {
            fprintf(stderr, "[WARN] dragonBones: returnToPool deferred: the object is still in use and goes back to "
                            "the pool when its last user lets go\n");
            // Flushed so the warning appears at once, before any later output.
            fflush(stderr);
        }
        object->returnToPool();
    } else {
        // Bones, slots, events, animation states and other owned records reach here and stay with
        // their owner.
        fprintf(stderr, "[WARN] dragonBones: returnToPool ignored: the object belongs to another runtime object\n");
        fflush(stderr);
    }
}

// A texture record may be filed only once: filing one that an atlas already
// owns would let two atlases (or one, under two names) recycle it.
struct UnfiledTexture {
    // Holds a texture record that has passed unpackUnfiledTexture's checks.
    TextureData* texture = nullptr;
};
// Refuses a value that does not unwrap to a TextureData, a null record, a record an atlas already
// owns, and a record already in the pool. Only a fresh, unowned record reaches addTexture.
bool unpackUnfiledTexture(const se::Value& v, UnfiledTexture* out)
{
    TextureData* texture = nullptr;
    if (!jsb_unwrap_native(v, &texture) || !texture || texture->_owner || texture->isInPool())
        return false;
    out->texture = texture;
    return true;
}

} // namespace

// Makes UnfiledTexture arguments convert through unpackUnfiledTexture.
JSB_UNPACK_WITH(UnfiledTexture, unpackUnfiledTexture)

namespace {

// The argument type carries the checks, so the adapter files the record directly.
void addTexture(Self<TextureAtlasData> atlas, UnfiledTexture texture) { atlas->addTexture(texture.texture); }

// Returns fresh default-constructed values, not pointers into runtime objects.
dragonBones::Rectangle createRectangle() { return dragonBones::Rectangle(); }
dragonBones::ColorTransform createColor() { return dragonBones::ColorTransform(); }

// Hands out the process-wide static clock by address; the caller does not own it.
WorldClock* getStaticClock() { return &WorldClock::clock; }

// The script gives the skeleton data as text; the parser keeps a copy.
DragonBonesData* parseDragonBonesData(Self<BaseFactory> factory, const std::string& text, const std::string& name,
                                      float scale)
{
    // Passes the bytes and length of the script string, so nothing depends on a terminator. The
    // binding line supplies an empty name and scale 1.0 when the script leaves them out.
    return factory->parseDragonBonesData(text.data(), text.size(), name, scale);
}

// NonNull refuses a null armature or skin before the factory is called. exclude may be null, which
// is also its default on the binding line, where isOverride defaults to false.
bool replaceSkin(Self<BaseFactory> factory, NonNull<Armature*> armature, NonNull<SkinData*> skin, bool isOverride,
                 const std::vector<std::string>* exclude)
{
    return factory->replaceSkin(armature, skin, isOverride, exclude);
}

bool changeSkin(Self<BaseFactory> factory, NonNull<Armature*> armature, NonNull<SkinData*> skin,
                const std::vector<std::string>* exclude)
{
    // Works like replaceSkin without the override flag; exclude defaults to null.
    return factory->changeSkin(armature, skin, exclude);
}

// Only the slot is required. displayData may be null, and displayIndex passes through unchanged.
void replaceDisplay(Self<BaseFactory> factory, NonNull<Slot*> slot, dragonBones::DisplayData* displayData,
                    int displayIndex)
{
    factory->replaceDisplay(slot, displayData, displayIndex);
}

// The process-wide factory's script object (from getInstance) is cut loose
// first: a script that kept it reaches no freed factory. The shared
// sound-event display hears nothing more once its instance goes (which may
// delete it): it is no longer kept for its callback.
void destroyFactory()
{
    // Runs only when a factory exists. The script object that getInstance handed out is detached
    // before the factory goes, so a script still holding it reaches no freed factory.
    if (EngineFactory::isInit())
        jsb_auto::detachScriptObject(EngineFactory::getFactory());
    // Must run before destroyFactory. keepForEvents reads the display's built armature, and
    // destroying the factory may delete the display.
    if (EngineArmatureDisplay* soundEvents = EngineFactory::getSharedSoundEventManager())
        jsb_dragonbones::keepForEvents(soundEvents, nullptr);
    EngineFactory::destroyFactory();
}

// Routes through initDisplay, so the display's reference count follows script initialisations with
// armatures it is not proxy for. A null armature is refused before any bookkeeping.
void dbInit(Self<EngineArmatureDisplay> display, NonNull<Armature*> armature)
{
    jsb_dragonbones::initDisplay(display.object, armature);
}

struct DBEventCallbackSlot {
    // The slot name this callback is held under by HeldCallback.
    static constexpr const char* name = "setDBEventCallback";
};

// Installs the callback, which may be empty, and keeps its owning script object only while a
// callback is set. An empty callback passes a null holder, which ends any existing keep.
void setDBEventCallback(Self<EngineArmatureDisplay> display,
                        jsb_auto::HeldCallback<DBEventCallbackSlot, void(EventObject*)> callback)
{
    // The callback is set before keepForEvents, so the display already holds the new callback when
    // its owner is kept.
    display->setDBEventCallback(callback.function);
    jsb_dragonbones::keepForEvents(display.object, callback.function ? callback.owner : nullptr);
}

} // namespace

// --- Slot (no parent prototype) -------------------------------------------------------------

JSB_PROPERTY(Slot, displayController, js_engine_dragonbones_Slot_get_displayController,
             js_engine_dragonbones_Slot_set_displayController)
JSB_METHOD(Slot, _updateColor, js_engine_dragonbones_Slot__updateColor)
JSB_METHOD(Slot, setRawDisplayDatas, js_engine_dragonbones_Slot_setRawDisplayDatas)
JSB_METHOD(Slot, getVisible, js_engine_dragonbones_Slot_getVisible)
JSB_METHOD(Slot, getSlotData, js_engine_dragonbones_Slot_getSlotData)
JSB_METHOD(Slot, getName, js_engine_dragonbones_Slot_getName)
JSB_METHOD(Slot, _setZorder, js_engine_dragonbones_Slot__setZorder)
JSB_METHOD(Slot, invalidUpdate, js_engine_dragonbones_Slot_invalidUpdate)
JSB_METHOD(Slot, getChildArmature, js_engine_dragonbones_Slot_getChildArmature)
JSB_METHOD_DEFAULTS(Slot, intersectsSegment, js_engine_dragonbones_Slot_intersectsSegment, nullptr, nullptr, nullptr)
JSB_METHOD(Slot, update, js_engine_dragonbones_Slot_update)
JSB_METHOD(Slot, updateTransformAndMatrix, js_engine_dragonbones_Slot_updateTransformAndMatrix)
JSB_METHOD(Slot, getParent, js_engine_dragonbones_Slot_getParent)
JSB_METHOD(Slot, getBoundingBoxData, js_engine_dragonbones_Slot_getBoundingBoxData)
JSB_METHOD(Slot, setChildArmature, js_engine_dragonbones_Slot_setChildArmature)
JSB_METHOD(Slot, replaceDisplayData, js_engine_dragonbones_Slot_replaceDisplayData)
JSB_METHOD(Slot, containsPoint, js_engine_dragonbones_Slot_containsPoint)
JSB_METHOD(Slot, setVisible, js_engine_dragonbones_Slot_setVisible)
JSB_REGISTER_CLASS(Slot, js_register_engine_dragonbones_Slot, "Slot", void)

// --- Matrix, Transform ----------------------------------------------------------------------

JSB_PROPERTY(Matrix, a, js_engine_dragonbones_Matrix_get_a, js_engine_dragonbones_Matrix_set_a)
JSB_PROPERTY(Matrix, b, js_engine_dragonbones_Matrix_get_b, js_engine_dragonbones_Matrix_set_b)
JSB_PROPERTY(Matrix, c, js_engine_dragonbones_Matrix_get_c, js_engine_dragonbones_Matrix_set_c)
JSB_PROPERTY(Matrix, d, js_engine_dragonbones_Matrix_get_d, js_engine_dragonbones_Matrix_set_d)
JSB_PROPERTY(Matrix, tx, js_engine_dragonbones_Matrix_get_tx, js_engine_dragonbones_Matrix_set_tx)
JSB_PROPERTY(Matrix, ty, js_engine_dragonbones_Matrix_get_ty, js_engine_dragonbones_Matrix_set_ty)
JSB_REGISTER_CLASS(Matrix, js_register_engine_dragonbones_Matrix, "Matrix", void)

JSB_PROPERTY(Transform, x, js_engine_dragonbones_Transform_get_x, js_engine_dragonbones_Transform_set_x)
JSB_PROPERTY(Transform, y, js_engine_dragonbones_Transform_get_y, js_engine_dragonbones_Transform_set_y)
JSB_PROPERTY(Transform, skew, js_engine_dragonbones_Transform_get_skew, js_engine_dragonbones_Transform_set_skew)
JSB_PROPERTY(Transform, rotation, js_engine_dragonbones_Transform_get_rotation,
             js_engine_dragonbones_Transform_set_rotation)
JSB_PROPERTY(Transform, scaleX, js_engine_dragonbones_Transform_get_scaleX, js_engine_dragonbones_Transform_set_scaleX)
JSB_PROPERTY(Transform, scaleY, js_engine_dragonbones_Transform_get_scaleY, js_engine_dragonbones_Transform_set_scaleY)
JSB_STATIC(Transform, normalizeRadian, js_engine_dragonbones_Transform_normalizeRadian)
JSB_REGISTER_CLASS(Transform, js_register_engine_dragonbones_Transform, "Transform", void)

// --- BaseObject ------------------------------------------------------------------------------

JSB_METHOD_EX(BaseObject, "returnToPool", js_engine_dragonbones_BaseObject_returnToPool, &returnToPool, nullptr)
JSB_STATIC_EX(BaseObject, "clearPool", js_engine_dragonbones_BaseObject_clearPool, &clearPool, nullptr,
              PoolTypeIndex{})
JSB_STATIC_EX(BaseObject, "setMaxCount", js_engine_dragonbones_BaseObject_setMaxCount, &setMaxCount, nullptr)
JSB_REGISTER_CLASS(BaseObject, js_register_engine_dragonbones_BaseObject, "BaseObject", void)

// --- Animation -------------------------------------------------------------------------------

JSB_PROPERTY(Animation, timeScale, js_engine_dragonbones_Animation_get_timeScale,
             js_engine_dragonbones_Animation_set_timeScale)
JSB_METHOD_EX(Animation, "init", js_engine_dragonbones_Animation_init, JSB_REFUSE_NULL(&Animation::init), nullptr)
JSB_METHOD_DEFAULTS(Animation, gotoAndPlayByTime, js_engine_dragonbones_Animation_gotoAndPlayByTime, 0.0f, -1)
JSB_METHOD_DEFAULTS(Animation, fadeIn, js_engine_dragonbones_Animation_fadeIn, -1.0f, -1, 0, std::string(),
                    dragonBones::AnimationFadeOutMode::SameLayerAndGroup)
JSB_METHOD_EX(Animation, "playConfig", js_engine_dragonbones_Animation_playConfig,
              JSB_REFUSE_NULL(&Animation::playConfig), nullptr)
JSB_METHOD(Animation, isCompleted, js_engine_dragonbones_Animation_isCompleted)
JSB_METHOD_DEFAULTS(Animation, play, js_engine_dragonbones_Animation_play, std::string(), -1)
JSB_METHOD(Animation, getState, js_engine_dragonbones_Animation_getState)
JSB_METHOD(Animation, stop, js_engine_dragonbones_Animation_stop)
JSB_METHOD(Animation, getLastAnimationName, js_engine_dragonbones_Animation_getLastAnimationName)
JSB_METHOD(Animation, getLastAnimationState, js_engine_dragonbones_Animation_getLastAnimationState)
JSB_METHOD(Animation, getAnimationNames, js_engine_dragonbones_Animation_getAnimationNames)
JSB_METHOD(Animation, advanceTime, js_engine_dragonbones_Animation_advanceTime)
JSB_METHOD(Animation, isPlaying, js_engine_dragonbones_Animation_isPlaying)
JSB_METHOD_DEFAULTS(Animation, gotoAndPlayByProgress, js_engine_dragonbones_Animation_gotoAndPlayByProgress, 0.0f,
                    -1)
JSB_METHOD(Animation, getAnimationConfig, js_engine_dragonbones_Animation_getAnimationConfig)
JSB_METHOD(Animation, reset, js_engine_dragonbones_Animation_reset)
JSB_METHOD(Animation, hasAnimation, js_engine_dragonbones_Animation_hasAnimation)
JSB_METHOD_DEFAULTS(Animation, gotoAndStopByTime, js_engine_dragonbones_Animation_gotoAndStopByTime, 0.0f)
JSB_METHOD_DEFAULTS(Animation, gotoAndStopByProgress, js_engine_dragonbones_Animation_gotoAndStopByProgress, 0.0f)
JSB_METHOD_DEFAULTS(Animation, gotoAndPlayByFrame, js_engine_dragonbones_Animation_gotoAndPlayByFrame, 0u, -1)
JSB_METHOD_DEFAULTS(Animation, gotoAndStopByFrame, js_engine_dragonbones_Animation_gotoAndStopByFrame, 0u)
JSB_REGISTER_CLASS(Animation, js_register_engine_dragonbones_Animation, "Animation", BaseObject)

// --- TextureData -----------------------------------------------------------------------------

JSB_METHOD(TextureData, getParent, js_engine_dragonbones_TextureData_getParent)
JSB_METHOD(TextureData, setFrame, js_engine_dragonbones_TextureData_setFrame)
JSB_METHOD(TextureData, getRegion, js_engine_dragonbones_TextureData_getRegion)
JSB_METHOD(TextureData, getFrame, js_engine_dragonbones_TextureData_getFrame)
JSB_METHOD_EX(TextureData, "setParent", js_engine_dragonbones_TextureData_setParent,
              &Noting<&TextureData::setParent>::call, nullptr)
JSB_STATIC_EX(TextureData, "createRectangle", js_engine_dragonbones_TextureData_createRectangle, &createRectangle,
              nullptr)
JSB_REGISTER_CLASS(TextureData, js_register_engine_dragonbones_TextureData, "TextureData", BaseObject)

// --- EngineTextureData ---------------------------------------------------------------------

JSB_REGISTER_CLASS(EngineTextureData, js_register_engine_dragonbones_EngineTextureData, "EngineTextureData", TextureData)

// --- BaseFactory (no parent prototype) ---------------------------------------------------------

JSB_METHOD_EX(BaseFactory, "replaceSkin", js_engine_dragonbones_BaseFactory_replaceSkin, &replaceSkin, nullptr,
              false, nullptr)
JSB_METHOD_EX(BaseFactory, "replaceAnimation", js_engine_dragonbones_BaseFactory_replaceAnimation,
              JSB_REFUSE_NULL(&BaseFactory::replaceAnimation), nullptr, true)
JSB_METHOD(BaseFactory, getClock, js_engine_dragonbones_BaseFactory_getClock)
JSB_METHOD_DEFAULTS(BaseFactory, removeDragonBonesData, js_engine_dragonbones_BaseFactory_removeDragonBonesData, true)
JSB_METHOD_DEFAULTS(BaseFactory, removeTextureAtlasData, js_engine_dragonbones_BaseFactory_removeTextureAtlasData,
                    true)
JSB_METHOD_EX(BaseFactory, "parseDragonBonesData", js_engine_dragonbones_BaseFactory_parseDragonBonesData,
              &parseDragonBonesData, nullptr, std::string(), 1.0f)
JSB_METHOD_DEFAULTS(BaseFactory, clear, js_engine_dragonbones_BaseFactory_clear, true)
JSB_METHOD_EX(BaseFactory, "addDragonBonesData", js_engine_dragonbones_BaseFactory_addDragonBonesData,
              JSB_REFUSE_NULL(&BaseFactory::addDragonBonesData), nullptr, std::string())
JSB_METHOD_DEFAULTS(BaseFactory, buildArmature, js_engine_dragonbones_BaseFactory_buildArmature, std::string(),
                    std::string(), std::string())
JSB_METHOD_EX(BaseFactory, "addTextureAtlasData", js_engine_dragonbones_BaseFactory_addTextureAtlasData,
              JSB_REFUSE_NULL(&BaseFactory::addTextureAtlasData), nullptr, std::string())
JSB_METHOD_DEFAULTS(BaseFactory, getArmatureData, js_engine_dragonbones_BaseFactory_getArmatureData, std::string())
JSB_METHOD_EX(BaseFactory, "replaceSlotDisplay", js_engine_dragonbones_BaseFactory_replaceSlotDisplay,
              JSB_REFUSE_NULL(&BaseFactory::replaceSlotDisplay), nullptr, -1)
JSB_METHOD_EX(BaseFactory, "changeSkin", js_engine_dragonbones_BaseFactory_changeSkin, &changeSkin, nullptr, nullptr)
JSB_METHOD_EX(BaseFactory, "replaceDisplay", js_engine_dragonbones_BaseFactory_replaceDisplay, &replaceDisplay,
              nullptr)
JSB_METHOD(BaseFactory, getDragonBonesData, js_engine_dragonbones_BaseFactory_getDragonBonesData)
JSB_REGISTER_CLASS(BaseFactory, js_register_engine_dragonbones_BaseFactory, "BaseFactory", void)

// --- EngineFactory -------------------------------------------------------------------------

JSB_CLASS_INTERFACE(EngineFactory, engine::middleware::IMiddleware)
JSB_METHOD_DEFAULTS(EngineFactory, parseDragonBonesDataOnly, js_engine_dragonbones_EngineFactory_parseDragonBonesDataOnly,
                    std::string(), 1.0f)
JSB_METHOD(EngineFactory, getSoundEventManager, js_engine_dragonbones_EngineFactory_getSoundEventManager)
JSB_METHOD_DEFAULTS(EngineFactory, handleTextureAtlasData, js_engine_dragonbones_EngineFactory_handleTextureAtlasData,
                    std::string(), 1.0f)
JSB_METHOD(EngineFactory, update, js_engine_dragonbones_EngineFactory_update)
JSB_METHOD_EX(EngineFactory, "remove", js_engine_dragonbones_EngineFactory_remove, JSB_REFUSE_NULL(&EngineFactory::remove),
              nullptr)
JSB_METHOD(EngineFactory, getTextureAtlasDataByIndex, js_engine_dragonbones_EngineFactory_getTextureAtlasDataByIndex)
JSB_METHOD_EX(EngineFactory, "add", js_engine_dragonbones_EngineFactory_add, JSB_REFUSE_NULL(&EngineFactory::add), nullptr)
JSB_METHOD_DEFAULTS(EngineFactory, buildArmatureDisplay, js_engine_dragonbones_EngineFactory_buildArmatureDisplay,
                    std::string(), std::string(), std::string())
JSB_METHOD(EngineFactory, stopSchedule, js_engine_dragonbones_EngineFactory_stopSchedule)
JSB_METHOD(EngineFactory, removeTextureAtlasDataByIndex, js_engine_dragonbones_EngineFactory_removeTextureAtlasDataByIndex)
JSB_STATIC(EngineFactory, isInit, js_engine_dragonbones_EngineFactory_isInit)
JSB_STATIC_EX(EngineFactory, "destroyFactory", js_engine_dragonbones_EngineFactory_destroyFactory, &destroyFactory, nullptr)
JSB_STATIC(EngineFactory, getClock, js_engine_dragonbones_EngineFactory_getClock)
JSB_STATIC_AS(EngineFactory, "getInstance", getFactory, js_engine_dragonbones_EngineFactory_getFactory)
JSB_CONSTRUCTOR(EngineFactory, js_engine_dragonbones_EngineFactory_constructor)
JSB_FINALIZER(EngineFactory, js_engine_dragonbones_EngineFactory_finalize)
JSB_REGISTER_CLASS(EngineFactory, js_register_engine_dragonbones_EngineFactory, "EngineFactory", BaseFactory)

// --- WorldClock (no parent prototype) ---------------------------------------------------------

JSB_CLASS_INTERFACE(WorldClock, dragonBones::IAnimatable)
JSB_METHOD(WorldClock, clear, js_engine_dragonbones_WorldClock_clear)
JSB_METHOD(WorldClock, contains, js_engine_dragonbones_WorldClock_contains)
JSB_METHOD(WorldClock, getClock, js_engine_dragonbones_WorldClock_getClock)
JSB_METHOD(WorldClock, advanceTime, js_engine_dragonbones_WorldClock_advanceTime)
JSB_METHOD(WorldClock, setClock, js_engine_dragonbones_WorldClock_setClock)
JSB_STATIC_EX(WorldClock, "getStaticClock", js_engine_dragonbones_WorldClock_getStaticClock, &getStaticClock, nullptr)
JSB_REGISTER_CLASS(WorldClock, js_register_engine_dragonbones_WorldClock, "WorldClock", void)

// --- TextureAtlasData ------------------------------------------------------------------------

JSB_PROPERTY(TextureAtlasData, name, js_engine_dragonbones_TextureAtlasData_get_name,
             js_engine_dragonbones_TextureAtlasData_set_name)
JSB_METHOD(TextureAtlasData, createTexture, js_engine_dragonbones_TextureAtlasData_createTexture)
JSB_METHOD(TextureAtlasData, getTexture, js_engine_dragonbones_TextureAtlasData_getTexture)
JSB_METHOD_EX(TextureAtlasData, "addTexture", js_engine_dragonbones_TextureAtlasData_addTexture, &addTexture, nullptr)
JSB_REGISTER_CLASS(TextureAtlasData, js_register_engine_dragonbones_TextureAtlasData, "TextureAtlasData", BaseObject)

// --- EngineArmatureDisplay (no parent prototype) -------------------------------------------

JSB_METHOD(EngineArmatureDisplay, getAnimation, js_engine_dragonbones_EngineArmatureDisplay_getAnimation)
JSB_METHOD(EngineArmatureDisplay, hasDBEventListener, js_engine_dragonbones_EngineArmatureDisplay_hasDBEventListener)
JSB_METHOD(EngineArmatureDisplay, setColor, js_engine_dragonbones_EngineArmatureDisplay_setColor)
JSB_METHOD_EX(EngineArmatureDisplay, "dbInit", js_engine_dragonbones_EngineArmatureDisplay_dbInit, &dbInit, nullptr)
JSB_METHOD(EngineArmatureDisplay, addDBEventListener, js_engine_dragonbones_EngineArmatureDisplay_addDBEventListener)
JSB_METHOD(EngineArmatureDisplay, getMaterialData, js_engine_dragonbones_EngineArmatureDisplay_getMaterialData)
JSB_METHOD(EngineArmatureDisplay, dbUpdate, js_engine_dragonbones_EngineArmatureDisplay_dbUpdate)
JSB_METHOD(EngineArmatureDisplay, dispatchDBEvent, js_engine_dragonbones_EngineArmatureDisplay_dispatchDBEvent)
JSB_METHOD_DEFAULTS(EngineArmatureDisplay, dispose, js_engine_dragonbones_EngineArmatureDisplay_dispose, true)
JSB_METHOD(EngineArmatureDisplay, setOpacityModifyRGB, js_engine_dragonbones_EngineArmatureDisplay_setOpacityModifyRGB)
JSB_METHOD(EngineArmatureDisplay, getRootDisplay, js_engine_dragonbones_EngineArmatureDisplay_getRootDisplay)
JSB_METHOD_EX(EngineArmatureDisplay, "setDBEventCallback", js_engine_dragonbones_EngineArmatureDisplay_setDBEventCallback,
              &setDBEventCallback, nullptr)
JSB_METHOD(EngineArmatureDisplay, setDebugBonesEnabled, js_engine_dragonbones_EngineArmatureDisplay_setDebugBonesEnabled)
JSB_METHOD(EngineArmatureDisplay, removeDBEventListener,
           js_engine_dragonbones_EngineArmatureDisplay_removeDBEventListener)
JSB_METHOD(EngineArmatureDisplay, dbClear, js_engine_dragonbones_EngineArmatureDisplay_dbClear)
JSB_METHOD_AS(EngineArmatureDisplay, "armature", getArmature, js_engine_dragonbones_EngineArmatureDisplay_getArmature)
JSB_METHOD_PACKED(EngineArmatureDisplay, convertToRootSpace, js_engine_dragonbones_EngineArmatureDisplay_convertToRootSpace,
                  jsb_pack_vec2)
JSB_METHOD(EngineArmatureDisplay, getDebugData, js_engine_dragonbones_EngineArmatureDisplay_getDebugData)
JSB_STATIC(EngineArmatureDisplay, create, js_engine_dragonbones_EngineArmatureDisplay_create)
JSB_CONSTRUCTOR(EngineArmatureDisplay, js_engine_dragonbones_EngineArmatureDisplay_constructor)
JSB_FINALIZER(EngineArmatureDisplay, js_engine_dragonbones_EngineArmatureDisplay_finalize)
JSB_REGISTER_CLASS(EngineArmatureDisplay, js_register_engine_dragonbones_EngineArmatureDisplay, "EngineArmatureDisplay",
                   void)

// --- AnimationState --------------------------------------------------------------------------

JSB_PROPERTY(AnimationState, additiveBlending, js_engine_dragonbones_AnimationState_get_additiveBlending,
             js_engine_dragonbones_AnimationState_set_additiveBlending)
JSB_PROPERTY(AnimationState, displayControl, js_engine_dragonbones_AnimationState_get_displayControl,
             js_engine_dragonbones_AnimationState_set_displayControl)
JSB_PROPERTY(AnimationState, playTimes, js_engine_dragonbones_AnimationState_get_playTimes,
             js_engine_dragonbones_AnimationState_set_playTimes)
JSB_PROPERTY(AnimationState, timeScale, js_engine_dragonbones_AnimationState_get_timeScale,
             js_engine_dragonbones_AnimationState_set_timeScale)
JSB_PROPERTY(AnimationState, weight, js_engine_dragonbones_AnimationState_get_weight,
             js_engine_dragonbones_AnimationState_set_weight)
JSB_PROPERTY(AnimationState, autoFadeOutTime, js_engine_dragonbones_AnimationState_get_autoFadeOutTime,
             js_engine_dragonbones_AnimationState_set_autoFadeOutTime)
JSB_PROPERTY(AnimationState, fadeTotalTime, js_engine_dragonbones_AnimationState_get_fadeTotalTime,
             js_engine_dragonbones_AnimationState_set_fadeTotalTime)
JSB_PROPERTY(AnimationState, name, js_engine_dragonbones_AnimationState_get_name,
             js_engine_dragonbones_AnimationState_set_name)
JSB_METHOD(AnimationState, isCompleted, js_engine_dragonbones_AnimationState_isCompleted)
JSB_METHOD(AnimationState, play, js_engine_dragonbones_AnimationState_play)
JSB_METHOD_DEFAULTS(AnimationState, fadeOut, js_engine_dragonbones_AnimationState_fadeOut, true)
JSB_METHOD(AnimationState, getName, js_engine_dragonbones_AnimationState_getName)
JSB_METHOD(AnimationState, stop, js_engine_dragonbones_AnimationState_stop)
JSB_METHOD(AnimationState, setCurrentTime, js_engine_dragonbones_AnimationState_setCurrentTime)
JSB_METHOD(AnimationState, getCurrentTime, js_engine_dragonbones_AnimationState_getCurrentTime)
JSB_METHOD(AnimationState, getTotalTime, js_engine_dragonbones_AnimationState_getTotalTime)
JSB_METHOD_EX(AnimationState, "init", js_engine_dragonbones_AnimationState_init,
              JSB_REFUSE_NULL(&AnimationState::init), nullptr)
JSB_METHOD(AnimationState, isFadeIn, js_engine_dragonbones_AnimationState_isFadeIn)
JSB_METHOD_DEFAULTS(AnimationState, addBoneMask, js_engine_dragonbones_AnimationState_addBoneMask, true)
JSB_METHOD(AnimationState, containsBoneMask, js_engine_dragonbones_AnimationState_containsBoneMask)
JSB_METHOD(AnimationState, removeAllBoneMask, js_engine_dragonbones_AnimationState_removeAllBoneMask)
JSB_METHOD(AnimationState, getAnimationData, js_engine_dragonbones_AnimationState_getAnimationData)
JSB_METHOD(AnimationState, isFadeComplete, js_engine_dragonbones_AnimationState_isFadeComplete)
JSB_METHOD(AnimationState, advanceTime, js_engine_dragonbones_AnimationState_advanceTime)
JSB_METHOD(AnimationState, isPlaying, js_engine_dragonbones_AnimationState_isPlaying)
JSB_METHOD_DEFAULTS(AnimationState, removeBoneMask, js_engine_dragonbones_AnimationState_removeBoneMask, true)
JSB_METHOD(AnimationState, getCurrentPlayTimes, js_engine_dragonbones_AnimationState_getCurrentPlayTimes)
JSB_METHOD(AnimationState, isFadeOut, js_engine_dragonbones_AnimationState_isFadeOut)
JSB_REGISTER_CLASS(AnimationState, js_register_engine_dragonbones_AnimationState, "AnimationState", BaseObject)

// --- BoneData, ArmatureData ------------------------------------------------------------------

JSB_PROPERTY(BoneData, name, js_engine_dragonbones_BoneData_get_name, js_engine_dragonbones_BoneData_set_name)
JSB_PROPERTY_NOTIFY(BoneData, parent, js_engine_dragonbones_BoneData_get_parent,
                    js_engine_dragonbones_BoneData_set_parent, &jsb_dragonbones::noteScriptPointers)
JSB_METHOD_EX(BoneData, "setParent", js_engine_dragonbones_BoneData_setParent, &Noting<&BoneData::setParent>::call,
              nullptr)
JSB_METHOD(BoneData, getTransfrom, js_engine_dragonbones_BoneData_getTransfrom)
JSB_METHOD(BoneData, setUserData, js_engine_dragonbones_BoneData_setUserData)
JSB_METHOD(BoneData, getUserData, js_engine_dragonbones_BoneData_getUserData)
JSB_METHOD(BoneData, getParent, js_engine_dragonbones_BoneData_getParent)
JSB_REGISTER_CLASS(BoneData, js_register_engine_dragonbones_BoneData, "BoneData", BaseObject)

JSB_PROPERTY(ArmatureData, frameRate, js_engine_dragonbones_ArmatureData_get_frameRate,
             js_engine_dragonbones_ArmatureData_set_frameRate)
JSB_PROPERTY(ArmatureData, name, js_engine_dragonbones_ArmatureData_get_name,
             js_engine_dragonbones_ArmatureData_set_name)
JSB_METHOD(ArmatureData, getBone, js_engine_dragonbones_ArmatureData_getBone)
JSB_METHOD_EX(ArmatureData, "addAction", js_engine_dragonbones_ArmatureData_addAction,
              JSB_REFUSE_NULL(&ArmatureData::addAction), nullptr)
JSB_METHOD(ArmatureData, setUserData, js_engine_dragonbones_ArmatureData_setUserData)
JSB_METHOD(ArmatureData, getSlot, js_engine_dragonbones_ArmatureData_getSlot)
JSB_METHOD(ArmatureData, getSkin, js_engine_dragonbones_ArmatureData_getSkin)
JSB_METHOD_EX(ArmatureData, "setDefaultAnimation", js_engine_dragonbones_ArmatureData_setDefaultAnimation,
              &Noting<&ArmatureData::setDefaultAnimation>::call, nullptr)
JSB_METHOD(ArmatureData, setType, js_engine_dragonbones_ArmatureData_setType)
JSB_METHOD_EX(ArmatureData, "setParent", js_engine_dragonbones_ArmatureData_setParent,
              &Noting<&ArmatureData::setParent>::call, nullptr)
JSB_METHOD(ArmatureData, getDefaultSkin, js_engine_dragonbones_ArmatureData_getDefaultSkin)
JSB_METHOD(ArmatureData, getMesh, js_engine_dragonbones_ArmatureData_getMesh)
JSB_METHOD_EX(ArmatureData, "setDefaultSkin", js_engine_dragonbones_ArmatureData_setDefaultSkin,
              &Noting<&ArmatureData::setDefaultSkin>::call, nullptr)
JSB_METHOD(ArmatureData, getAnimationNames, js_engine_dragonbones_ArmatureData_getAnimationNames)
JSB_METHOD(ArmatureData, getType, js_engine_dragonbones_ArmatureData_getType)
JSB_METHOD_EX(ArmatureData, "addConstraint", js_engine_dragonbones_ArmatureData_addConstraint,
              JSB_REFUSE_NULL(&ArmatureData::addConstraint), nullptr)
JSB_METHOD(ArmatureData, getUserData, js_engine_dragonbones_ArmatureData_getUserData)
JSB_METHOD(ArmatureData, getAABB, js_engine_dragonbones_ArmatureData_getAABB)
JSB_METHOD(ArmatureData, getParent, js_engine_dragonbones_ArmatureData_getParent)
JSB_METHOD(ArmatureData, getDefaultAnimation, js_engine_dragonbones_ArmatureData_getDefaultAnimation)
JSB_METHOD(ArmatureData, getAnimation, js_engine_dragonbones_ArmatureData_getAnimation)
JSB_METHOD(ArmatureData, getConstraint, js_engine_dragonbones_ArmatureData_getConstraint)
JSB_METHOD(ArmatureData, sortBones, js_engine_dragonbones_ArmatureData_sortBones)
JSB_REGISTER_CLASS(ArmatureData, js_register_engine_dragonbones_ArmatureData, "ArmatureData", BaseObject)

// --- EngineTextureAtlasData ----------------------------------------------------------------

JSB_METHOD(EngineTextureAtlasData, setRenderTexture, js_engine_dragonbones_EngineTextureAtlasData_setRenderTexture)
JSB_METHOD(EngineTextureAtlasData, getRenderTexture, js_engine_dragonbones_EngineTextureAtlasData_getRenderTexture)
JSB_REGISTER_CLASS(EngineTextureAtlasData, js_register_engine_dragonbones_EngineTextureAtlasData, "EngineTextureAtlasData",
                   TextureAtlasData)

// --- TransformObject -------------------------------------------------------------------------

JSB_METHOD(TransformObject, getOffset, js_engine_dragonbones_TransformObject_getOffset)
JSB_METHOD(TransformObject, getGlobal, js_engine_dragonbones_TransformObject_getGlobal)
JSB_METHOD(TransformObject, getOrigin, js_engine_dragonbones_TransformObject_getOrigin)
JSB_METHOD(TransformObject, getGlobalTransformMatrix, js_engine_dragonbones_TransformObject_getGlobalTransformMatrix)
JSB_METHOD(TransformObject, getArmature, js_engine_dragonbones_TransformObject_getArmature)
JSB_METHOD(TransformObject, updateGlobalTransform, js_engine_dragonbones_TransformObject_updateGlobalTransform)
JSB_REGISTER_CLASS(TransformObject, js_register_engine_dragonbones_TransformObject, "TransformObject", BaseObject)

// --- EngineSlot ----------------------------------------------------------------------------

JSB_METHOD(EngineSlot, getTexture, js_engine_dragonbones_EngineSlot_getTexture)
JSB_METHOD(EngineSlot, updateWorldMatrix, js_engine_dragonbones_EngineSlot_updateWorldMatrix)
JSB_REGISTER_CLASS(EngineSlot, js_register_engine_dragonbones_EngineSlot, "EngineSlot", Slot)

// --- Armature --------------------------------------------------------------------------------

JSB_CLASS_INTERFACE(Armature, dragonBones::IAnimatable)
JSB_METHOD(Armature, getBone, js_engine_dragonbones_Armature_getBone)
JSB_METHOD(Armature, getClock, js_engine_dragonbones_Armature_getClock)
JSB_METHOD(Armature, getSlot, js_engine_dragonbones_Armature_getSlot)
JSB_METHOD(Armature, setClock, js_engine_dragonbones_Armature_setClock)
JSB_METHOD_EX(Armature, "_bufferAction", js_engine_dragonbones_Armature__bufferAction,
              JSB_REFUSE_NULL(&Armature::_bufferAction), nullptr)
JSB_METHOD(Armature, getCacheFrameRate, js_engine_dragonbones_Armature_getCacheFrameRate)
JSB_METHOD(Armature, getAnimatable, js_engine_dragonbones_Armature_getAnimatable)
JSB_METHOD(Armature, getName, js_engine_dragonbones_Armature_getName)
JSB_METHOD(Armature, dispose, js_engine_dragonbones_Armature_dispose)
JSB_METHOD_DEFAULTS(Armature, invalidUpdate, js_engine_dragonbones_Armature_invalidUpdate, std::string(), false)
JSB_METHOD_EX(Armature, "_addBone", js_engine_dragonbones_Armature__addBone, JSB_REFUSE_NULL(&Armature::_addBone),
              nullptr)
JSB_METHOD(Armature, getFlipY, js_engine_dragonbones_Armature_getFlipY)
JSB_METHOD(Armature, getFlipX, js_engine_dragonbones_Armature_getFlipX)
JSB_METHOD_DEFAULTS(Armature, intersectsSegment, js_engine_dragonbones_Armature_intersectsSegment, nullptr, nullptr,
                    nullptr)
JSB_METHOD(Armature, setCacheFrameRate, js_engine_dragonbones_Armature_setCacheFrameRate)
JSB_METHOD_EX(Armature, "_addConstraint", js_engine_dragonbones_Armature__addConstraint,
              JSB_REFUSE_NULL(&Armature::_addConstraint), nullptr)
JSB_METHOD(Armature, setFlipY, js_engine_dragonbones_Armature_setFlipY)
JSB_METHOD(Armature, setFlipX, js_engine_dragonbones_Armature_setFlipX)
JSB_METHOD(Armature, getArmatureData, js_engine_dragonbones_Armature_getArmatureData)
JSB_METHOD_EX(Armature, "_addSlot", js_engine_dragonbones_Armature__addSlot, JSB_REFUSE_NULL(&Armature::_addSlot),
              nullptr)
JSB_METHOD(Armature, advanceTime, js_engine_dragonbones_Armature_advanceTime)
JSB_METHOD(Armature, getAnimation, js_engine_dragonbones_Armature_getAnimation)
JSB_METHOD(Armature, getParent, js_engine_dragonbones_Armature_getParent)
JSB_METHOD(Armature, getEventDispatcher, js_engine_dragonbones_Armature_getEventDispatcher)
JSB_METHOD(Armature, containsPoint, js_engine_dragonbones_Armature_containsPoint)
JSB_METHOD(Armature, getProxy, js_engine_dragonbones_Armature_getProxy)
JSB_REGISTER_CLASS(Armature, js_register_engine_dragonbones_Armature, "Armature", BaseObject)

// --- Bone ------------------------------------------------------------------------------------

JSB_METHOD(Bone, getOffsetMode, js_engine_dragonbones_Bone_getOffsetMode)
JSB_METHOD(Bone, getParent, js_engine_dragonbones_Bone_getParent)
JSB_METHOD(Bone, getName, js_engine_dragonbones_Bone_getName)
JSB_METHOD(Bone, contains, js_engine_dragonbones_Bone_contains)
JSB_METHOD(Bone, update, js_engine_dragonbones_Bone_update)
JSB_METHOD(Bone, updateByConstraint, js_engine_dragonbones_Bone_updateByConstraint)
JSB_METHOD(Bone, getVisible, js_engine_dragonbones_Bone_getVisible)
JSB_METHOD_EX(Bone, "init", js_engine_dragonbones_Bone_init, JSB_REFUSE_NULL(&Bone::init), nullptr)
JSB_METHOD(Bone, invalidUpdate, js_engine_dragonbones_Bone_invalidUpdate)
JSB_METHOD(Bone, setOffsetMode, js_engine_dragonbones_Bone_setOffsetMode)
JSB_METHOD(Bone, setVisible, js_engine_dragonbones_Bone_setVisible)
JSB_METHOD(Bone, getBoneData, js_engine_dragonbones_Bone_getBoneData)
JSB_REGISTER_CLASS(Bone, js_register_engine_dragonbones_Bone, "Bone", TransformObject)

// --- SkinData --------------------------------------------------------------------------------

JSB_PROPERTY(SkinData, name, js_engine_dragonbones_SkinData_get_name, js_engine_dragonbones_SkinData_set_name)
JSB_METHOD(SkinData, addDisplay, js_engine_dragonbones_SkinData_addDisplay)
JSB_METHOD(SkinData, getDisplay, js_engine_dragonbones_SkinData_getDisplay)
JSB_REGISTER_CLASS(SkinData, js_register_engine_dragonbones_SkinData, "SkinData", BaseObject)

// --- EventObject -----------------------------------------------------------------------------

JSB_PROPERTY(EventObject, type, js_engine_dragonbones_EventObject_get_type, js_engine_dragonbones_EventObject_set_type)
JSB_PROPERTY(EventObject, name, js_engine_dragonbones_EventObject_get_name, js_engine_dragonbones_EventObject_set_name)
JSB_PROPERTY_NOTIFY(EventObject, armature, js_engine_dragonbones_EventObject_get_armature,
                    js_engine_dragonbones_EventObject_set_armature, &jsb_dragonbones::noteScriptPointers)
JSB_PROPERTY_NOTIFY(EventObject, bone, js_engine_dragonbones_EventObject_get_bone,
                    js_engine_dragonbones_EventObject_set_bone, &jsb_dragonbones::noteScriptPointers)
JSB_PROPERTY_NOTIFY(EventObject, slot, js_engine_dragonbones_EventObject_get_slot,
                    js_engine_dragonbones_EventObject_set_slot, &jsb_dragonbones::noteScriptPointers)
JSB_PROPERTY_NOTIFY(EventObject, animationState, js_engine_dragonbones_EventObject_get_animationState,
                    js_engine_dragonbones_EventObject_set_animationState, &jsb_dragonbones::noteScriptPointers)
JSB_METHOD(EventObject, getBone, js_engine_dragonbones_EventObject_getBone)
JSB_METHOD(EventObject, getData, js_engine_dragonbones_EventObject_getData)
JSB_METHOD(EventObject, getAnimationState, js_engine_dragonbones_EventObject_getAnimationState)
JSB_METHOD(EventObject, getArmature, js_engine_dragonbones_EventObject_getArmature)
JSB_METHOD(EventObject, getSlot, js_engine_dragonbones_EventObject_getSlot)
JSB_STATIC_EX(EventObject, "actionDataToInstance", js_engine_dragonbones_EventObject_actionDataToInstance,
              JSB_REFUSE_NULL(&EventObject::actionDataToInstance), nullptr)
JSB_REGISTER_CLASS(EventObject, js_register_engine_dragonbones_EventObject, "EventObject", BaseObject)

// --- SlotData --------------------------------------------------------------------------------

JSB_PROPERTY(SlotData, name, js_engine_dragonbones_SlotData_get_name, js_engine_dragonbones_SlotData_set_name)
JSB_PROPERTY_NOTIFY(SlotData, parent, js_engine_dragonbones_SlotData_get_parent,
                    js_engine_dragonbones_SlotData_set_parent, &jsb_dragonbones::noteScriptPointers)
JSB_METHOD(SlotData, setUserData, js_engine_dragonbones_SlotData_setUserData)
JSB_METHOD(SlotData, setColor, js_engine_dragonbones_SlotData_setColor)
JSB_METHOD(SlotData, getUserData, js_engine_dragonbones_SlotData_getUserData)
JSB_METHOD(SlotData, getColor, js_engine_dragonbones_SlotData_getColor)
JSB_METHOD(SlotData, setBlendMode, js_engine_dragonbones_SlotData_setBlendMode)
JSB_METHOD(SlotData, getBlendMode, js_engine_dragonbones_SlotData_getBlendMode)
JSB_METHOD_EX(SlotData, "setParent", js_engine_dragonbones_SlotData_setParent, &Noting<&SlotData::setParent>::call,
              nullptr)
JSB_METHOD(SlotData, getParent, js_engine_dragonbones_SlotData_getParent)
JSB_STATIC_EX(SlotData, "createColor", js_engine_dragonbones_SlotData_createColor, &createColor, nullptr)
JSB_STATIC(SlotData, getDefaultColor, js_engine_dragonbones_SlotData_getDefaultColor)
JSB_REGISTER_CLASS(SlotData, js_register_engine_dragonbones_SlotData, "SlotData", BaseObject)

// --- DragonBonesData -------------------------------------------------------------------------

JSB_PROPERTY(DragonBonesData, name, js_engine_dragonbones_DragonBonesData_get_name,
             js_engine_dragonbones_DragonBonesData_set_name)
JSB_METHOD(DragonBonesData, setUserData, js_engine_dragonbones_DragonBonesData_setUserData)
JSB_METHOD(DragonBonesData, getUserData, js_engine_dragonbones_DragonBonesData_getUserData)
JSB_METHOD(DragonBonesData, getFrameIndices, js_engine_dragonbones_DragonBonesData_getFrameIndices)
JSB_METHOD(DragonBonesData, getArmature, js_engine_dragonbones_DragonBonesData_getArmature)
JSB_METHOD(DragonBonesData, getArmatureNames, js_engine_dragonbones_DragonBonesData_getArmatureNames)
JSB_METHOD_EX(DragonBonesData, "addArmature", js_engine_dragonbones_DragonBonesData_addArmature,
              JSB_REFUSE_NULL(&DragonBonesData::addArmature), nullptr)
JSB_REGISTER_CLASS(DragonBonesData, js_register_engine_dragonbones_DragonBonesData, "DragonBonesData", BaseObject)

// --- AnimationData (no parent prototype) -------------------------------------------------------

JSB_PROPERTY(AnimationData, frameCount, js_engine_dragonbones_AnimationData_get_frameCount,
             js_engine_dragonbones_AnimationData_set_frameCount)
JSB_PROPERTY(AnimationData, playTimes, js_engine_dragonbones_AnimationData_get_playTimes,
             js_engine_dragonbones_AnimationData_set_playTimes)
JSB_PROPERTY(AnimationData, duration, js_engine_dragonbones_AnimationData_get_duration,
             js_engine_dragonbones_AnimationData_set_duration)
JSB_PROPERTY(AnimationData, fadeInTime, js_engine_dragonbones_AnimationData_get_fadeInTime,
             js_engine_dragonbones_AnimationData_set_fadeInTime)
JSB_PROPERTY(AnimationData, name, js_engine_dragonbones_AnimationData_get_name,
             js_engine_dragonbones_AnimationData_set_name)
JSB_METHOD(AnimationData, getActionTimeline, js_engine_dragonbones_AnimationData_getActionTimeline)
JSB_METHOD_EX(AnimationData, "setParent", js_engine_dragonbones_AnimationData_setParent,
              &Noting<&AnimationData::setParent>::call, nullptr)
JSB_METHOD(AnimationData, setActionTimeline, js_engine_dragonbones_AnimationData_setActionTimeline)
JSB_METHOD(AnimationData, getSlotCachedFrameIndices, js_engine_dragonbones_AnimationData_getSlotCachedFrameIndices)
JSB_METHOD_EX(AnimationData, "addConstraintTimeline", js_engine_dragonbones_AnimationData_addConstraintTimeline,
              JSB_REFUSE_NULL(&AnimationData::addConstraintTimeline), nullptr)
JSB_METHOD(AnimationData, getBoneCachedFrameIndices, js_engine_dragonbones_AnimationData_getBoneCachedFrameIndices)
JSB_METHOD(AnimationData, getZOrderTimeline, js_engine_dragonbones_AnimationData_getZOrderTimeline)
JSB_METHOD(AnimationData, setZOrderTimeline, js_engine_dragonbones_AnimationData_setZOrderTimeline)
JSB_METHOD(AnimationData, getParent, js_engine_dragonbones_AnimationData_getParent)
JSB_REGISTER_CLASS(AnimationData, js_register_engine_dragonbones_AnimationData, "AnimationData", void)

bool register_dragonbones_classes(se::Object* global)
{
    // Holds the namespace object while the classes below are added to it.
    se::Value holder;
    // Looks up the dragonBones namespace object on global.
    se::Object* ns = jsb_auto::namespaceObject(global, "dragonBones", &holder);
    // Order rule: every class comes after the parent its registration line names. So Slot precedes
    // EngineSlot, BaseObject precedes Animation and the other pooled classes, TextureData precedes
    // EngineTextureData, BaseFactory precedes EngineFactory, TextureAtlasData precedes
    // EngineTextureAtlasData, and TransformObject precedes Bone. Keep this order when adding or
    // moving a line.
    js_register_engine_dragonbones_Slot(ns);
    js_register_engine_dragonbones_Matrix(ns);
    js_register_engine_dragonbones_Transform(ns);
    // BaseObject is the parent that most classes below name, so it comes before the first of them.
    js_register_engine_dragonbones_BaseObject(ns);
    js_register_engine_dragonbones_Animation(ns);
    js_register_engine_dragonbones_TextureData(ns);
    js_register_engine_dragonbones_EngineTextureData(ns);
    js_register_engine_dragonbones_BaseFactory(ns);
    // Follows BaseFactory, its parent. This registration also carries the static getInstance and
    // destroyFactory entries.
    js_register_engine_dragonbones_EngineFactory(ns);
    js_register_engine_dragonbones_WorldClock(ns);
    js_register_engine_dragonbones_TextureAtlasData(ns);
    // Registered with no parent, so it has no other class to wait for.
    js_register_engine_dragonbones_EngineArmatureDisplay(ns);
    js_register_engine_dragonbones_AnimationState(ns);
    js_register_engine_dragonbones_BoneData(ns);
    js_register_engine_dragonbones_ArmatureData(ns);
    js_register_engine_dragonbones_EngineTextureAtlasData(ns);
    // Must precede Bone, the one class here that names it as parent.
    js_register_engine_dragonbones_TransformObject(ns);
    // Follows Slot, which is registered first of all.
    js_register_engine_dragonbones_EngineSlot(ns);
    js_register_engine_dragonbones_Armature(ns);
    js_register_engine_dragonbones_Bone(ns);
    js_register_engine_dragonbones_SkinData(ns);
    js_register_engine_dragonbones_EventObject(ns);
    js_register_engine_dragonbones_SlotData(ns);
    js_register_engine_dragonbones_DragonBonesData(ns);
    // Registered with no parent, so its position needs no other class before it.
    js_register_engine_dragonbones_AnimationData(ns);
    // Returns true whatever each registration did; their results are not checked.
    return true;
}
