// Spine runtime kit: skins and skeleton data.
#include "kits/spine/Internal.h"

namespace {

// Orders entries by slot index first and then by name, using strcmp's sign. A negative result
// means the entry sorts before the key (slotIndex, name).
int compareKey(const spSkinEntry& entry, int slotIndex, const char* name) {
    if (entry.slotIndex != slotIndex) return entry.slotIndex < slotIndex ? -1 : 1;
    return std::strcmp(entry.name, name);
}

// Index of the first entry not below the key.
int lowerBound(const spSkin* self, int slotIndex, const char* name) {
    // Binary search over entries, which are kept sorted by compareKey. For entries (0,"a"),
    // (0,"b"), (1,"a") and the key (1,""), low ends at 2.
    int low = 0, high = self->entriesCount;
    while (low < high) {
        int mid = (low + high) / 2;
        if (compareKey(self->entries[mid], slotIndex, name) < 0) low = mid + 1;
        else high = mid;
    }
    return low;
}

// Linear scan that returns the first item whose name matches. A null name gives nullptr. Every
// stored item name must be non-null because strcmp reads it.
template <typename T>
T* findNamed(T** items, int count, const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(items[i]->name, name) == 0) return items[i];
    }
    return nullptr;
}

// Frees the name, the bones array and the record itself. It serves the IK, transform and path
// constraint records alike, since it touches only the name and bones members they share.
template <typename T>
void disposeConstraintData(T* data) {
    spkit::freeString(data->name);
    spFree(data->bones);
    spFree(data);
}

}  // namespace

namespace spkit {

// Grows the skins array by exactly one slot per call. The skeleton data then owns the skin, and
// spSkeletonData_dispose releases it.
void skeletonDataAddSkin(spSkeletonData* data, spSkin* skin) {
    auto** skins = static_cast<spSkin**>(spRealloc(data->skins, sizeof(spSkin*) * (data->skinsCount + 1)));
    data->skins = skins;
    skins[data->skinsCount++] = skin;
}

}  // namespace spkit

extern "C" {

spSkin* spSkin_create(const char* name) {
    auto* self = spkit::newRecord<spSkin>();
    // A null name is stored as a copy of an empty string, so findNamed can always strcmp a skin's
    // name.
    self->name = spkit::copyString(name ? name : "");
    return self;
}

void spSkin_dispose(spSkin* self) {
    if (!self) return;
    // The skin owns every stored attachment and every copied entry name, so each is released here.
    for (int i = 0; i < self->entriesCount; ++i) {
        spAttachment_dispose(self->entries[i].attachment);
        spkit::freeString(self->entries[i].name);
    }
    spFree(self->entries);
    spkit::freeString(self->name);
    spFree(self);
}

void spSkin_addAttachment(spSkin* self, int slotIndex, const char* name, spAttachment* attachment) {
    // A null name or null attachment is ignored and nothing is stored.
    if (!name || !attachment) return;
    int at = lowerBound(self, slotIndex, name);
    // An existing (slot, name) key is replaced in place. The old attachment is disposed unless it
    // is the same pointer, which would otherwise free the attachment being stored.
    if (at < self->entriesCount && compareKey(self->entries[at], slotIndex, name) == 0) {
        if (self->entries[at].attachment != attachment) spAttachment_dispose(self->entries[at].attachment);
        self->entries[at].attachment = attachment;
        return;
    }
    // The skin takes ownership on every call, so when the array cannot grow, the incoming
    // attachment is disposed rather than leaked.
    if (!spkit::ensureCapacity(&self->entries, &self->entriesCapacity, self->entriesCount + 1)) {
        spAttachment_dispose(attachment);
        return;
    }
    // Shifts the tail up one place so the new entry lands at its sorted position. With 3 entries
    // and at = 1, two entries move.
    std::memmove(static_cast<void*>(self->entries + at + 1), self->entries + at,
                 sizeof(spSkinEntry) * static_cast<size_t>(self->entriesCount - at));
    self->entries[at] = spSkinEntry{slotIndex, spkit::copyString(name), attachment};
    ++self->entriesCount;
}

spAttachment* spSkin_getAttachment(const spSkin* self, int slotIndex, const char* name) {
    if (!self || !name) return nullptr;
    int at = lowerBound(self, slotIndex, name);
    if (at < self->entriesCount && compareKey(self->entries[at], slotIndex, name) == 0) {
        return self->entries[at].attachment;
    }
    return nullptr;
}

const char* spSkin_getAttachmentName(const spSkin* self, int slotIndex, int attachmentIndex) {
    if (!self || attachmentIndex < 0) return nullptr;
    // An empty name sorts before any non-empty name, so this finds the first entry of the slot.
    // attachmentIndex then counts forward through that slot's names in sorted order.
    int at = lowerBound(self, slotIndex, "") + attachmentIndex;
    // Past the slot's last entry, the position falls into a later slot or off the end, and nullptr
    // is returned. Example: slot 1 holds entries 2 and 3, so index 2 reaches entry 4 and fails.
    if (at < self->entriesCount && self->entries[at].slotIndex == slotIndex) return self->entries[at].name;
    return nullptr;
}

// For each oldSkin entry whose attachment is currently shown on its slot, swaps in this skin's
// attachment with the same slot and name, if one exists. A null oldSkin does nothing.
void spSkin_attachAll(const spSkin* self, spSkeleton* skeleton, const spSkin* oldSkin) {
    if (!oldSkin) return;
    for (int i = 0; i < oldSkin->entriesCount; ++i) {
        const spSkinEntry& entry = oldSkin->entries[i];
        // Entries naming slots the skeleton lacks are skipped.
        if (entry.slotIndex < 0 || entry.slotIndex >= skeleton->slotsCount) continue;
        spSlot* slot = skeleton->slots[entry.slotIndex];
        if (slot->attachment != entry.attachment) continue;
        spAttachment* attachment = spSkin_getAttachment(self, entry.slotIndex, entry.name);
        if (attachment) spSlot_setAttachment(slot, attachment);
    }
}

spSkeletonData* spSkeletonData_create(void) { return spkit::newRecord<spSkeletonData>(); }

void spSkeletonData_dispose(spSkeletonData* self) {
    if (!self) return;
    // Skins and animations are released first, and bones last. Events, slots and bones may hold
    // null entries, which are skipped.
    for (int i = 0; i < self->skinsCount; ++i) spSkin_dispose(self->skins[i]);
    spFree(self->skins);
    for (int i = 0; i < self->animationsCount; ++i) spAnimation_dispose(self->animations[i]);
    spFree(self->animations);
    for (int i = 0; i < self->eventsCount; ++i) {
        spEventData* event = self->events[i];
        if (!event) continue;
        spkit::freeString(event->name);
        spkit::freeString(event->stringValue);
        spFree(event);
    }
    spFree(self->events);
    for (int i = 0; i < self->ikConstraintsCount; ++i) disposeConstraintData(self->ikConstraints[i]);
    spFree(self->ikConstraints);
    for (int i = 0; i < self->transformConstraintsCount; ++i) disposeConstraintData(self->transformConstraints[i]);
    spFree(self->transformConstraints);
    for (int i = 0; i < self->pathConstraintsCount; ++i) disposeConstraintData(self->pathConstraints[i]);
    spFree(self->pathConstraints);
    for (int i = 0; i < self->slotsCount; ++i) {
        spSlotData* slot = self->slots[i];
        if (!slot) continue;
        spkit::freeString(slot->name);
        spkit::freeString(slot->attachmentName);
        spFree(slot->darkColor);
        spFree(slot);
    }
    spFree(self->slots);
    for (int i = 0; i < self->bonesCount; ++i) {
        if (!self->bones[i]) continue;
        spkit::freeString(self->bones[i]->name);
        spFree(self->bones[i]);
    }
    spFree(self->bones);
    spkit::freeString(self->version);
    spkit::freeString(self->hash);
    spkit::freeString(self->imagesPath);
    spFree(self);
}

spBoneData* spSkeletonData_findBone(const spSkeletonData* self, const char* name) {
    return findNamed(self->bones, self->bonesCount, name);
}

// Answers the index stored in the bone record, not its array position. An unknown or null name
// gives -1.
int spSkeletonData_findBoneIndex(const spSkeletonData* self, const char* name) {
    spBoneData* bone = spSkeletonData_findBone(self, name);
    return bone ? bone->index : -1;
}

spSlotData* spSkeletonData_findSlot(const spSkeletonData* self, const char* name) {
    return findNamed(self->slots, self->slotsCount, name);
}

// Same as the bone lookup: the stored index, or -1 when no slot matches.
int spSkeletonData_findSlotIndex(const spSkeletonData* self, const char* name) {
    spSlotData* slot = spSkeletonData_findSlot(self, name);
    return slot ? slot->index : -1;
}

spSkin* spSkeletonData_findSkin(const spSkeletonData* self, const char* name) {
    return findNamed(self->skins, self->skinsCount, name);
}

spEventData* spSkeletonData_findEvent(const spSkeletonData* self, const char* name) {
    return findNamed(self->events, self->eventsCount, name);
}

spAnimation* spSkeletonData_findAnimation(const spSkeletonData* self, const char* name) {
    return findNamed(self->animations, self->animationsCount, name);
}

spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* self, const char* name) {
    return findNamed(self->ikConstraints, self->ikConstraintsCount, name);
}

spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* self, const char* name) {
    return findNamed(self->transformConstraints, self->transformConstraintsCount, name);
}

spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* self, const char* name) {
    return findNamed(self->pathConstraints, self->pathConstraintsCount, name);
}

}  // extern "C"
