// The "dragonBones" script namespace (generated bindings of the DragonBones
// runtime and its integration): the module registrar, how script objects of
// each type are kept, and the conversions of the runtime's records that have
// no script class. Every file that wraps or unwraps DragonBones objects
// includes this header before its first binding line.
#pragma once

#include <vector>

#include "editor-support/dragonbones/EngineArmatureDisplay.h"
#include "editor-support/dragonbones/EngineFactory.h"
#include "editor-support/dragonbones/EngineSlot.h"
#include "editor-support/dragonbones/EngineTextureAtlasData.h"
#include "kits/dragonbones/DragonBonesHeaders.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

bool register_dragonbones_classes(se::Object* global);

// Pooled runtime objects, the clocks and the transforms and matrices inside
// bones and slots stay rooted until the runtime recycles their owner (the
// recycle callback of the hand-written module detaches them) or the engine
// cleans up.
JSB_WRAP_MODE(dragonBones::BaseObject, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::TextureData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::TextureAtlasData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::BoneData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::SlotData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::SkinData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::ArmatureData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::AnimationData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::DragonBonesData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Armature, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::TransformObject, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Bone, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Slot, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Animation, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::AnimationState, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::EventObject, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::WorldClock, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Transform, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::Matrix, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::EngineTextureData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::EngineTextureAtlasData, PermanentlyRooted)
JSB_WRAP_MODE(dragonBones::EngineSlot, PermanentlyRooted)
// The factory's script object is plain (the process-wide factory outlives
// it); armature displays and textures are reference-counted and retained.

namespace jsb_dragonbones {

// Records without a script class cross as copies: a rectangle as
// {x, y, width, height}, a colour transform as its eight fields, user data
// as {ints, floats, strings}, frame-index lists as arrays of numbers. Records
// that cannot be copied into plain values (display, mesh, constraint,
// timeline and bounding-box data, animation configurations) give null.
bool packRectangle(const dragonBones::Rectangle* value, se::Value* out);
bool packColorTransform(const dragonBones::ColorTransform* value, se::Value* out);
bool packUserData(const dragonBones::UserData* value, se::Value* out);
bool packIntList(const std::vector<int>* value, se::Value* out);
bool packUnsignedList(const std::vector<unsigned>* value, se::Value* out);
inline bool packRectangleValue(const dragonBones::Rectangle& value, se::Value* out)
{
    return packRectangle(&value, out);
}
inline bool packColorTransformValue(const dragonBones::ColorTransform& value, se::Value* out)
{
    return packColorTransform(&value, out);
}
// Pointer fields that scripts set (parents, default skin and animation,
// an event's armature, bone, slot and state) may name objects of other data
// or armatures: the objects whose fields a script set are noted, and when a
// runtime object goes back to the pool those fields no longer name it.
void noteScriptPointers(dragonBones::BaseObject* holder);
void forgetRecycled(dragonBones::BaseObject* recycled);

// A display's event callback is held by the display's script object (not
// rooted: the callback is usually a closure over the display). While the
// runtime can still hand the display events (as the proxy of the armature it
// was built with, until that armature's release, or as the shared sound-event
// display) that script object is kept (rooted), so a display the script
// dropped without disposing it still reaches its callback. keepForEvents
// takes the object holding the callback (null: none is set any more);
// forgetKeptDisplays lets every kept one go (the engine's clean-up).
void keepForEvents(dragonBones::EngineArmatureDisplay* display, se::Object* callbackHolder);
void forgetKeptDisplays();

// The integration's display of an armature (its proxy); null for null and
// for an armature whose display is anything else.
dragonBones::EngineArmatureDisplay* displayOf(const dragonBones::Armature* armature);

template <class P>
bool packWithoutClass(P, se::Value* out)
{
    out->assignNull();
    return true;
}
template <class T>
bool unwrapWithoutClass(const se::Value& value, T** out)
{
    return jsb_unwrap_native(value, out);
}

} // namespace jsb_dragonbones

JSB_CONVERT_WITH(dragonBones::Rectangle*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packRectangle)
JSB_CONVERT_WITH(const dragonBones::Rectangle*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packRectangle)
JSB_PACK_WITH(dragonBones::Rectangle, jsb_dragonbones::packRectangleValue)
JSB_CONVERT_WITH(dragonBones::ColorTransform*, jsb_dragonbones::unwrapWithoutClass,
                 jsb_dragonbones::packColorTransform)
JSB_PACK_WITH(dragonBones::ColorTransform, jsb_dragonbones::packColorTransformValue)
JSB_CONVERT_WITH(dragonBones::UserData*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packUserData)
JSB_CONVERT_WITH(const dragonBones::UserData*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packUserData)
JSB_PACK_WITH(std::vector<int>*, jsb_dragonbones::packIntList)
JSB_PACK_WITH(std::vector<unsigned>*, jsb_dragonbones::packUnsignedList)
JSB_CONVERT_WITH(dragonBones::DisplayData*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packWithoutClass)
JSB_CONVERT_WITH(dragonBones::MeshDisplayData*, jsb_dragonbones::unwrapWithoutClass,
                 jsb_dragonbones::packWithoutClass)
JSB_CONVERT_WITH(dragonBones::ConstraintData*, jsb_dragonbones::unwrapWithoutClass,
                 jsb_dragonbones::packWithoutClass)
JSB_CONVERT_WITH(dragonBones::TimelineData*, jsb_dragonbones::unwrapWithoutClass, jsb_dragonbones::packWithoutClass)
JSB_CONVERT_WITH(dragonBones::BoundingBoxData*, jsb_dragonbones::unwrapWithoutClass,
                 jsb_dragonbones::packWithoutClass)
JSB_CONVERT_WITH(dragonBones::AnimationConfig*, jsb_dragonbones::unwrapWithoutClass,
                 jsb_dragonbones::packWithoutClass)
