// Conversions of the Spine runtime's records for scripts. Each packer makes a
// new plain object on every call (Null for a null record), writes its
// properties in a fixed order and stores the object without auto-root;
// nested records are packed the same way, and within one call each record
// is packed once (a bone's parent chain and the bones' data chain are built
// once, so deep hierarchies cost linear time). Always true. Script thread
// only.
//
// Track entries cross as script objects of the class "TrackEntry" (key
// "12spTrackEntry"), made once per entry by jsb_wrap_native<spTrackEntry>,
// kept rooted until the runtime frees the entry.
#pragma once

#include "kits/spine/spine.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/script-engine/Value.h"

// {name, intValue, floatValue, stringValue}
bool jsb_pack_spine_event_data(const spEventData* native, se::Value* out);
// {data, time, intValue, floatValue, stringValue}
bool jsb_pack_spine_event(const spEvent* native, se::Value* out);
// {index, name, parent, length, x, y, rotation, scaleX, scaleY, shearX,
// shearY, transformMode}; parent is undefined for a bone data named "root"
// or without parent.
bool jsb_pack_spine_bone_data(const spBoneData* native, se::Value* out);
// {data, parent, x, y, rotation, scaleX, scaleY, shearX, shearY, m00, m01,
// m10, m11, worldX, worldY}; parent as for bone data.
bool jsb_pack_spine_bone(const spBone* native, se::Value* out);
// {x, y, flipX, flipY, time, boneCount, slotCount}
bool jsb_pack_spine_skeleton(const spSkeleton* native, se::Value* out);
// {name, type}
bool jsb_pack_spine_attachment(const spAttachment* native, se::Value* out);
// {name, attachmentName, r, g, b, a, blendMode, boneData}
bool jsb_pack_spine_slot_data(const spSlotData* native, se::Value* out);
// {r, g, b, a, bone, attachment, data}
bool jsb_pack_spine_slot(const spSlot* native, se::Value* out);
// {type}
bool jsb_pack_spine_timeline(const spTimeline* native, se::Value* out);
// {timeScale, trackCount}
bool jsb_pack_spine_animation_state(const spAnimationState* native, se::Value* out);
// {name, duration, timelineCount, timelines}: timelines is the first
// timeline packed alone, null for an animation without timelines.
bool jsb_pack_spine_animation(const spAnimation* native, se::Value* out);

// How the generated and hand-written Spine bindings convert these records.
JSB_PACK_WITH(spEvent*, jsb_pack_spine_event)
JSB_WRAP_MODE(spTrackEntry, PermanentlyRooted)
