// Script objects of the Spine runtime's records.
#include "scripting/js-bindings/manual/jsb_spine_conversions.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "scripting/script-engine/Object.h"

namespace {

// A new plain object, rooted while it is being filled.
class Record {
public:
    // The holder is empty when the engine could not make the object; every builder below checks
    // the record with operator bool before filling it.
    Record() : _holder(se::Object::makePlainObject()) {}
    explicit operator bool() const { return _holder.get() != nullptr; }

    Record& set(const char* name, const se::Value& value)
    {
        _holder->writeProperty(name, value);
        return *this;
    }
    Record& number(const char* name, float value) { return set(name, se::Value(value)); }
    Record& integer(const char* name, int32_t value) { return set(name, se::Value(value)); }
    // A null C string becomes a script null rather than an empty text, so scripts can tell an
    // unset name from "".
    Record& text(const char* name, const char* value)
    {
        return value ? set(name, se::Value(value)) : set(name, se::Value::nullValue);
    }

    // The finished object, kept rooted (auto-root) until the script holds
    // it: nothing else reaches it, and the next allocation may collect.
    bool store(se::Value* out)
    {
        // Always answers true; from here the caller's value roots the object by itself, so the
        // object outlives this record's holder.
        out->assignObject(_holder.get(), true);
        return true;
    }
    // The finished object, rooted while the value lives.
    se::Value rooted() const { return se::Value(_holder.get(), true); }

private:
    se::ObjectHolder _holder;
};

// Roots a packed object while the record that will hold it is filled.
void keep(se::Value* value)
{
    // A value that is not an object, such as the null or undefined a packer answers, is left as it
    // is.
    if (value->isObject())
        value->assignObject(value->asObject(), true);
}

// A bone whose data is named "root" ends every parent walk, even when its parent pointer is set; a
// null record or a null name never matches.
bool isRootNamed(const spBoneData* data) { return data && data->name && std::strcmp(data->name, "root") == 0; }

// Packs the records of one call, each once: parents are made before their
// children (walking up iteratively, so no hierarchy depth reaches the stack).
class Packer {
public:
    se::Value boneData(const spBoneData* data)
    {
        if (!data)
            return se::Value::nullValue;
        // Collects the records still to make, from the asked one upward. The walk stops at a null
        // parent, at a record already made in this call, or after taking a "root"-named one. For
        // C, whose parent B has parent A named "root", the chain is C, B, A.
        std::vector<const spBoneData*> chain;
        for (const spBoneData* d = data; d && !_made.count(d); d = d->parent) {
            chain.push_back(d);
            if (isRootNamed(d))
                break;
        }
        // Makes them from the top down (A, then B, then C), so parentOf finds each parent already
        // in _made. When B was made earlier in the call, the chain is just C and its parent is B's
        // stored record.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const spBoneData* d = *it;
            Record r;
            // A failed allocation answers undefined, which packChain turns into null; the records
            // made so far stay in _made.
            if (!r)
                return se::Value();
            r.integer("index", d->index)
                .text("name", d->name)
                .set("parent", parentOf(isRootNamed(d) ? nullptr : d->parent))
                .number("length", d->length)
                .number("x", d->x)
                .number("y", d->y)
                .number("rotation", d->rotation)
                .number("scaleX", d->scaleX)
                .number("scaleY", d->scaleY)
                .number("shearX", d->shearX)
                .number("shearY", d->shearY)
                .integer("transformMode", d->transformMode);
            // Stored rooted: the record must live on as the parent of later records and as the
            // answer.
            _made[d] = r.rooted();
        }
        // When data was already made, the chain is empty and the stored record is answered as is.
        return _made[data];
    }

    se::Value bone(const spBone* bone)
    {
        if (!bone)
            return se::Value::nullValue;
        std::vector<const spBone*> chain;
        for (const spBone* b = bone; b && !_made.count(b); b = b->parent) {
            chain.push_back(b);
            if (isRootNamed(b->data))
                break;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const spBone* b = *it;
            // Packed through the same map, so two bones that share one spBoneData point at one
            // data record.
            se::Value data = boneData(b->data);
            Record r;
            if (!r)
                return se::Value();
            r.set("data", data)
                .set("parent", parentOf(isRootNamed(b->data) ? nullptr : b->parent))
                .number("x", b->x)
                .number("y", b->y)
                .number("rotation", b->rotation)
                .number("scaleX", b->scaleX)
                .number("scaleY", b->scaleY)
                .number("shearX", b->shearX)
                .number("shearY", b->shearY)
                .number("m00", b->m00)
                .number("m01", b->m01)
                .number("m10", b->m10)
                .number("m11", b->m11)
                .number("worldX", b->worldX)
                .number("worldY", b->worldY);
            _made[b] = r.rooted();
        }
        return _made[bone];
    }

private:
    // A parent already made in this call, or undefined for none.
    se::Value parentOf(const void* parent)
    {
        if (!parent)
            return se::Value();
        auto found = _made.find(parent);
        // Answers undefined for a parent not made yet; the top-down loops only ask for parents
        // already made, and a "root"-named record passes null instead.
        return found == _made.end() ? se::Value() : found->second;
    }

    // Keyed by address for both spBoneData and spBone, so one map serves both kinds for as long as
    // the Packer lives.
    std::unordered_map<const void*, se::Value> _made;
};

void slotData(Packer& packer, Record& r, const spSlotData* d)
{
    // The packer comes from the caller, so in jsb_pack_spine_slot the slot data's boneData and the
    // bone's data come from one map.
    r.text("name", d->name)
        .text("attachmentName", d->attachmentName)
        .number("r", d->color.r)
        .number("g", d->color.g)
        .number("b", d->color.b)
        .number("a", d->color.a)
        .integer("blendMode", d->blendMode)
        .set("boneData", packer.boneData(d->boneData));
}

// Null for a null record; otherwise a new object that fill writes.
template <class T, class Fill>
bool packRecord(const T* native, se::Value* out, Fill fill)
{
    // The record is made before the null test, so a null native still allocates an object; both a
    // null native and a failed allocation answer null with success.
    Record r;
    if (!native || !r) {
        out->assignNull();
        return true;
    }
    fill(*native, r);
    return r.store(out);
}

// A record packed with the chain of its parents (Null for none).
template <auto Make, class T>
bool packChain(const T* native, se::Value* out)
{
    // A fresh packer per call: records are shared within one call only, never across calls.
    Packer packer;
    se::Value made = (packer.*Make)(native);
    // Undefined from a failed allocation becomes null; the function answers true either way.
    if (made.isObject())
        out->assignObject(made.asObject(), true);
    else
        out->assignNull();
    return true;
}

} // namespace

bool jsb_pack_spine_event_data(const spEventData* native, se::Value* out)
{
    return packRecord(native, out, [](const spEventData& n, Record& r) {
        r.text("name", n.name).integer("intValue", n.intValue).number("floatValue", n.floatValue).text(
            "stringValue", n.stringValue);
    });
}

bool jsb_pack_spine_event(const spEvent* native, se::Value* out)
{
    return packRecord(native, out, [](const spEvent& n, Record& r) {
        se::Value data;
        jsb_pack_spine_event_data(n.data, &data);
        // Rooted so that the data record survives the allocations made while the event's own
        // fields are written.
        keep(&data);
        r.set("data", data)
            .number("time", n.time)
            .integer("intValue", n.intValue)
            .number("floatValue", n.floatValue)
            .text("stringValue", n.stringValue);
    });
}

bool jsb_pack_spine_bone_data(const spBoneData* native, se::Value* out)
{
    return packChain<&Packer::boneData>(native, out);
}

bool jsb_pack_spine_bone(const spBone* native, se::Value* out) { return packChain<&Packer::bone>(native, out); }

bool jsb_pack_spine_skeleton(const spSkeleton* native, se::Value* out)
{
    return packRecord(native, out, [](const spSkeleton& n, Record& r) {
        r.number("x", n.x)
            .number("y", n.y)
            .integer("flipX", n.flipX)
            .integer("flipY", n.flipY)
            .number("time", n.time)
            .integer("boneCount", n.bonesCount)
            .integer("slotCount", n.slotsCount);
    });
}

bool jsb_pack_spine_attachment(const spAttachment* native, se::Value* out)
{
    return packRecord(native, out, [](const spAttachment& n, Record& r) {
        r.text("name", n.name).integer("type", n.type);
    });
}

bool jsb_pack_spine_slot_data(const spSlotData* native, se::Value* out)
{
    return packRecord(native, out, [](const spSlotData& n, Record& r) {
        // Its own packer, so the boneData chain is packed anew on each call.
        Packer packer;
        slotData(packer, r, &n);
    });
}

bool jsb_pack_spine_slot(const spSlot* native, se::Value* out)
{
    return packRecord(native, out, [](const spSlot& n, Record& r) {
        // One packer for the whole slot, so its "bone.data" and "data.boneData" are the same
        // object when they name the same spBoneData.
        Packer packer;
        se::Value attachment;
        jsb_pack_spine_attachment(n.attachment, &attachment);
        keep(&attachment);
        se::Value data;
        // A null slot data gives null; a failed record leaves data undefined.
        if (n.data) {
            Record d;
            if (d) {
                slotData(packer, d, n.data);
                data = d.rooted();
            }
        } else {
            data.assignNull();
        }
        r.number("r", n.color.r)
            .number("g", n.color.g)
            .number("b", n.color.b)
            .number("a", n.color.a)
            .set("bone", packer.bone(n.bone))
            .set("attachment", attachment)
            .set("data", data);
    });
}

bool jsb_pack_spine_timeline(const spTimeline* native, se::Value* out)
{
    return packRecord(native, out, [](const spTimeline& n, Record& r) {
        r.integer("type", n.type);
    });
}

bool jsb_pack_spine_animation_state(const spAnimationState* native, se::Value* out)
{
    return packRecord(native, out, [](const spAnimationState& n, Record& r) {
        r.number("timeScale", n.timeScale).integer("trackCount", n.tracksCount);
    });
}

bool jsb_pack_spine_animation(const spAnimation* native, se::Value* out)
{
    return packRecord(native, out, [](const spAnimation& n, Record& r) {
        se::Value timeline;
        // Only the first timeline is packed, and "timelines" holds it as a single object (null
        // when there is none), not an array; "timelineCount" carries the full count.
        jsb_pack_spine_timeline(n.timelinesCount > 0 ? n.timelines[0] : nullptr, &timeline);
        keep(&timeline);
        r.text("name", n.name)
            .number("duration", n.duration)
            .integer("timelineCount", n.timelinesCount)
            .set("timelines", timeline);
    });
}
