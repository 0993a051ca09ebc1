// Spine runtime kit: bones, slots and the skeleton pose.
#include <algorithm>
#include <vector>

#include "kits/spine/Internal.h"

using spkit::atan2Deg;
using spkit::cosDeg;
using spkit::sinDeg;

namespace {

// These values go into spSkeletonUpdateItem.kind when the cache is built, and
// spSkeleton_updateWorldTransform dispatches on them. Both places must agree.
enum UpdateKind { kUpdateBone = 0, kUpdateIk = 1, kUpdateTransform = 2, kUpdatePath = 3 };

// Builds the world-transform order: every bone after its parent, every
// constraint after what it reads, and the bones a constraint moves (with
// their descendants) again after it. Iterative: hierarchies from outside data
// can be deep.
class CacheBuilder {
public:
    explicit CacheBuilder(spSkeleton* skeleton) : skeleton_(skeleton) {}

    // Clears every placement flag, places the constraints in data order, then appends any bone
    // still unplaced. The results replace the skeleton's update cache and reset list.
    void build() {
        // sorted marks a bone already appended to cache_ in its current position. Each build
        // starts with no bone placed.
        for (int i = 0; i < skeleton_->bonesCount; ++i) skeleton_->bones[i]->sorted = 0;
        struct Constraint {
            int order;
            int kind;
            void* object;
        };
        std::vector<Constraint> constraints;
        for (int i = 0; i < skeleton_->ikConstraintsCount; ++i) {
            spIkConstraint* c = skeleton_->ikConstraints[i];
            constraints.push_back({c->data->order, kUpdateIk, c});
        }
        for (int i = 0; i < skeleton_->transformConstraintsCount; ++i) {
            spTransformConstraint* c = skeleton_->transformConstraints[i];
            constraints.push_back({c->data->order, kUpdateTransform, c});
        }
        for (int i = 0; i < skeleton_->pathConstraintsCount; ++i) {
            spPathConstraint* c = skeleton_->pathConstraints[i];
            constraints.push_back({c->data->order, kUpdatePath, c});
        }
        // Stable sort: constraints with equal order keep the order they were collected in, which
        // is IK, then transform, then path, each by index.
        std::stable_sort(constraints.begin(), constraints.end(),
                         [](const Constraint& a, const Constraint& b) { return a.order < b.order; });
        for (const Constraint& c : constraints) {
            if (c.kind == kUpdateIk) sortIk(static_cast<spIkConstraint*>(c.object));
            else if (c.kind == kUpdateTransform) sortTransform(static_cast<spTransformConstraint*>(c.object));
            else sortPath(static_cast<spPathConstraint*>(c.object));
        }
        // Bones that no constraint reached, and bones unplaced by sortResetChildren, are placed
        // here after all constraints.
        for (int i = 0; i < skeleton_->bonesCount; ++i) sortBone(skeleton_->bones[i]);

        // The old arrays are freed and replaced. The memcpy is skipped when there is nothing to
        // copy.
        spFree(skeleton_->updateCache);
        spFree(skeleton_->updateCacheReset);
        skeleton_->updateCacheCount = static_cast<int>(cache_.size());
        skeleton_->updateCache = spkit::newArray<spSkeletonUpdateItem>(skeleton_->updateCacheCount);
        if (!cache_.empty()) std::memcpy(skeleton_->updateCache, cache_.data(), cache_.size() * sizeof cache_[0]);
        skeleton_->updateCacheResetCount = static_cast<int>(reset_.size());
        skeleton_->updateCacheReset = spkit::newArray<spBone*>(skeleton_->updateCacheResetCount);
        if (!reset_.empty()) std::memcpy(skeleton_->updateCacheReset, reset_.data(), reset_.size() * sizeof reset_[0]);
    }

private:
    // Walks up from the bone to the first placed ancestor, or past the root, then appends the
    // chain root-first. This keeps parents before children without recursion. Example: with A
    // placed and C the child of B, the child of A, the chain is {C, B}, and B then C are appended.
    void sortBone(spBone* bone) {
        if (bone->sorted) return;
        // chain_ is a scratch vector kept as a member, so its storage is reused between calls.
        std::vector<spBone*>& chain = chain_;
        chain.clear();
        for (spBone* b = bone; b && !b->sorted; b = b->parent) chain.push_back(b);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->sorted = 1;
            cache_.push_back({kUpdateBone, *it});
        }
    }

    // Marks the sorted descendants of the bones unsorted, so they come again
    // after a constraint that moves their ancestor.
    void sortResetChildren(spBone* bone) {
        // The stack starts with the direct children, so the bone itself keeps its placement.
        std::vector<spBone*> stack(bone->children, bone->children + bone->childrenCount);
        while (!stack.empty()) {
            spBone* b = stack.back();
            stack.pop_back();
            // Descent stops at a bone that is already unplaced, so an unplaced subtree is not
            // walked again.
            if (!b->sorted) continue;
            b->sorted = 0;
            stack.insert(stack.end(), b->children, b->children + b->childrenCount);
        }
    }

    // Only a bone not yet placed is listed. At the start of each update, listed bones get their
    // applied values copied from their local ones.
    void addReset(spBone* bone) {
        if (!bone->sorted) reset_.push_back(bone);
    }

    // Places the target and the first bone with their ancestors. The two-bone case lists the child
    // for reset. After the constraint, the first bone's descendants are unplaced so they come
    // again later. The last bone, which is the first bone when there is only one, is then marked
    // placed so it is not appended again as a plain bone.
    void sortIk(spIkConstraint* c) {
        sortBone(c->target);
        spBone* parent = c->bones[0];
        sortBone(parent);
        if (c->bonesCount > 1) addReset(c->bones[c->bonesCount - 1]);
        cache_.push_back({kUpdateIk, c});
        sortResetChildren(parent);
        c->bones[c->bonesCount - 1]->sorted = 1;
    }

    void sortTransform(spTransformConstraint* c) {
        sortBone(c->target);
        for (int i = 0; i < c->bonesCount; ++i) {
            spBone* bone = c->bones[i];
            // A local constraint needs only the parent placed, and lists the bone for reset. A
            // world constraint needs the bone itself placed.
            if (c->data->local) {
                if (bone->parent) sortBone(bone->parent);
                addReset(bone);
            } else {
                sortBone(bone);
            }
        }
        cache_.push_back({kUpdateTransform, c});
        for (int i = 0; i < c->bonesCount; ++i) sortResetChildren(c->bones[i]);
        for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = 1;
    }

    // An unweighted path depends only on its slot's bone. A weighted one stores runs of a count
    // followed by that many bone indices: {2, 4, 7, 1, 3} places bones 4 and 7, then 3. A count
    // running past bonesCount is cut short at the end.
    void sortPathAttachmentBones(spAttachment* attachment, spBone* slotBone) {
        if (!attachment || attachment->type != SP_ATTACHMENT_PATH) return;
        auto* path = reinterpret_cast<spVertexAttachment*>(attachment);
        if (!path->bones) {
            sortBone(slotBone);
            return;
        }
        for (int i = 0; i < path->bonesCount;) {
            int n = path->bones[i++];
            for (int end = i + n; i < end && i < path->bonesCount; ++i) sortBone(skeleton_->bones[path->bones[i]]);
        }
    }

    // Scans every entry of the skin for the slot, since a skin may hold several path attachments
    // for one slot.
    void sortPathSkin(const spSkin* skin, int slotIndex, spBone* slotBone) {
        if (!skin) return;
        for (int i = 0; i < skin->entriesCount; ++i) {
            if (skin->entries[i].slotIndex == slotIndex) sortPathAttachmentBones(skin->entries[i].attachment, slotBone);
        }
    }

    // Places the bones of every path attachment the target slot has in the current skin, in each
    // other skin of the data and as its current attachment. Then come the constrained bones, the
    // constraint itself, and the reset of their descendants.
    void sortPath(spPathConstraint* c) {
        spSlot* slot = c->target;
        int slotIndex = slot->data->index;
        spBone* slotBone = slot->bone;
        const spSkeletonData* data = skeleton_->data;
        if (skeleton_->skin) sortPathSkin(skeleton_->skin, slotIndex, slotBone);
        for (int i = 0; i < data->skinsCount; ++i) {
            // The current skin was scanned above; skipping it here avoids a second pass over it.
            if (data->skins[i] != skeleton_->skin) sortPathSkin(data->skins[i], slotIndex, slotBone);
        }
        sortPathAttachmentBones(slot->attachment, slotBone);
        for (int i = 0; i < c->bonesCount; ++i) sortBone(c->bones[i]);
        cache_.push_back({kUpdatePath, c});
        for (int i = 0; i < c->bonesCount; ++i) sortResetChildren(c->bones[i]);
        for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = 1;
    }

    // The skeleton whose bones and constraints are ordered and whose cache arrays build()
    // replaces.
    spSkeleton* skeleton_;
    std::vector<spSkeletonUpdateItem> cache_;
    std::vector<spBone*> reset_;
    std::vector<spBone*> chain_;
};

template <typename Constraint, typename Data>
Constraint** makeConstraints(spSkeleton* skeleton, Data** datas, int count) {
    auto** constraints = spkit::newArray<Constraint*>(count);
    for (int i = 0; i < count; ++i) {
        Data* data = datas[i];
        auto* c = spkit::newRecord<Constraint>();
        c->data = data;
        c->bonesCount = data->bonesCount;
        c->bones = spkit::newArray<spBone*>(data->bonesCount);
        for (int j = 0; j < data->bonesCount; ++j) c->bones[j] = skeleton->bones[data->bones[j]->index];
        constraints[i] = c;
    }
    return constraints;
}

// Copies the setup bend direction and mix from the constraint's data.
void setIkToSetup(spIkConstraint* c) {
    c->bendDirection = c->data->bendDirection;
    c->mix = c->data->mix;
}

// Copies the four setup mixes from the constraint's data.
void setTransformToSetup(spTransformConstraint* c) {
    c->rotateMix = c->data->rotateMix;
    c->translateMix = c->data->translateMix;
    c->scaleMix = c->data->scaleMix;
    c->shearMix = c->data->shearMix;
}

// Copies the setup position, spacing and mixes from the constraint's data.
void setPathToSetup(spPathConstraint* c) {
    c->position = c->data->position;
    c->spacing = c->data->spacing;
    c->rotateMix = c->data->rotateMix;
    c->translateMix = c->data->translateMix;
}

// One zeroed block of `arrays` arrays of count pointers followed by count
// records of T; null when count is 0 or the block cannot be had.
template <typename T>
T** pointersWithRecords(int count, int arrays) {
    if (count <= 0) return nullptr;
    const size_t n = static_cast<size_t>(count);
    // The size is n * (arrays pointers + one record), and this test keeps that product within half
    // of SIZE_MAX. spCalloc zeroes the block, so counts, children and flags in the records start
    // at 0.
    if (n > (SIZE_MAX / 2) / (sizeof(T*) * static_cast<size_t>(arrays) + sizeof(T))) return nullptr;
    return static_cast<T**>(spCalloc(1, n * (sizeof(T*) * static_cast<size_t>(arrays) + sizeof(T))));
}

template <typename T>
T* recordsAfter(T** pointers, int count, int arrays) {
    // The records start right after count * arrays pointers. That offset is aligned for T* and so,
    // by the assertion, for T.
    static_assert(alignof(T) <= alignof(T*), "records follow the pointer arrays");
    return reinterpret_cast<T*>(pointers + static_cast<size_t>(count) * static_cast<size_t>(arrays));
}

}  // namespace

extern "C" {

// Null data gives null. The order matters: constraints need their bones and targets before
// spSkeleton_updateCache, and the world transform needs the cache.
spSkeleton* spSkeleton_create(spSkeletonData* data) {
    if (!data) return nullptr;
    auto* self = spkit::newRecord<spSkeleton>();
    self->data = data;
    self->color = spColor{1, 1, 1, 1};

    // Every frame reads all bones and slots: each kind lies in one block
    // after its pointer array, so they do not scatter over the heap.
    self->bonesCount = data->bonesCount;
    self->bones = pointersWithRecords<spBone>(data->bonesCount, 1);
    // Only the skeleton record exists at this point, so freeing it alone undoes the work.
    if (data->bonesCount > 0 && !self->bones) {
        spFree(self);
        return nullptr;
    }
    for (int i = 0; i < data->bonesCount; ++i) {
        spBoneData* boneData = data->bones[i];
        spBone* bone = recordsAfter<spBone>(self->bones, data->bonesCount, 1) + i;
        bone->data = boneData;
        bone->skeleton = self;
        // Readers put parents before children.
        bone->parent = boneData->parent ? self->bones[boneData->parent->index] : nullptr;
        // First pass: childrenCount counts children so each array can be sized. It is then reset
        // to 0 and reused as the fill index in the third pass.
        if (bone->parent) ++bone->parent->childrenCount;
        self->bones[i] = bone;
    }
    for (int i = 0; i < self->bonesCount; ++i) {
        spBone* bone = self->bones[i];
        bone->children = spkit::newArray<spBone*>(bone->childrenCount);
        bone->childrenCount = 0;
    }
    for (int i = 0; i < self->bonesCount; ++i) {
        spBone* bone = self->bones[i];
        if (bone->parent) bone->parent->children[bone->parent->childrenCount++] = bone;
    }
    // The root is taken as the first bone; with no bones it is null.
    self->root = self->bonesCount > 0 ? self->bones[0] : nullptr;

    self->slotsCount = data->slotsCount;
    // Slots, then draw order, then the slot records.
    self->slots = pointersWithRecords<spSlot>(data->slotsCount, 2);
    if (data->slotsCount > 0 && !self->slots) {
        // With slotsCount at 0, spSkeleton_dispose frees the bones without walking the missing
        // slot array.
        self->slotsCount = 0;
        spSkeleton_dispose(self);
        return nullptr;
    }
    // The draw order lives in the same block as the slots, after the slot pointers, so it is never
    // freed on its own.
    self->drawOrder = self->slots ? self->slots + data->slotsCount : nullptr;
    for (int i = 0; i < data->slotsCount; ++i) {
        spSlotData* slotData = data->slots[i];
        spSlot* slot = recordsAfter<spSlot>(self->slots, data->slotsCount, 2) + i;
        slot->data = slotData;
        slot->bone = self->bones[slotData->boneData->index];
        // Only slots whose data has a dark color get their own.
        if (slotData->darkColor) slot->darkColor = spkit::newRecord<spColor>();
        self->slots[i] = slot;
        self->drawOrder[i] = slot;
    }

    self->ikConstraintsCount = data->ikConstraintsCount;
    self->ikConstraints = makeConstraints<spIkConstraint>(self, data->ikConstraints, data->ikConstraintsCount);
    for (int i = 0; i < self->ikConstraintsCount; ++i) {
        self->ikConstraints[i]->target = self->bones[data->ikConstraints[i]->target->index];
    }
    self->transformConstraintsCount = data->transformConstraintsCount;
    self->transformConstraints = makeConstraints<spTransformConstraint>(self, data->transformConstraints,
                                                                        data->transformConstraintsCount);
    for (int i = 0; i < self->transformConstraintsCount; ++i) {
        self->transformConstraints[i]->target = self->bones[data->transformConstraints[i]->target->index];
    }
    self->pathConstraintsCount = data->pathConstraintsCount;
    self->pathConstraints =
        makeConstraints<spPathConstraint>(self, data->pathConstraints, data->pathConstraintsCount);
    for (int i = 0; i < self->pathConstraintsCount; ++i) {
        self->pathConstraints[i]->target = self->slots[data->pathConstraints[i]->target->index];
    }

    spSkeleton_setToSetupPose(self);
    spSkeleton_updateCache(self);
    spSkeleton_updateWorldTransform(self);
    return self;
}

// Frees the bones' children arrays, each slot's dark color and vertex buffer, and every constraint
// with its buffers. The skeleton data is not disposed here.
void spSkeleton_dispose(spSkeleton* self) {
    if (!self) return;
    for (int i = 0; i < self->bonesCount; ++i) spFree(self->bones[i]->children);
    spFree(self->bones); /* the bones' records included */
    for (int i = 0; i < self->slotsCount; ++i) {
        spFree(self->slots[i]->darkColor);
        spFree(self->slots[i]->attachmentVertices);
    }
    spFree(self->slots); /* the draw order and the slots' records included */
    for (int i = 0; i < self->ikConstraintsCount; ++i) {
        spFree(self->ikConstraints[i]->bones);
        spFree(self->ikConstraints[i]);
    }
    spFree(self->ikConstraints);
    for (int i = 0; i < self->transformConstraintsCount; ++i) {
        spFree(self->transformConstraints[i]->bones);
        spFree(self->transformConstraints[i]);
    }
    spFree(self->transformConstraints);
    for (int i = 0; i < self->pathConstraintsCount; ++i) {
        spPathConstraint* c = self->pathConstraints[i];
        spFree(c->bones);
        spFree(c->spaces);
        spFree(c->positions);
        spFree(c->world);
        spFree(c->curves);
        spFree(c->lengths);
        spFree(c);
    }
    spFree(self->pathConstraints);
    spFree(self->updateCache);
    spFree(self->updateCacheReset);
    spFree(self);
}

// Rebuilt from scratch on every call. The path ordering reads the current skin and slot
// attachments at the moment of the call.
void spSkeleton_updateCache(spSkeleton* self) { CacheBuilder(self).build(); }

// Listed bones first get their applied values from their local ones. Then bones and constraints
// run in cache order, so each item reads world values that are already updated.
void spSkeleton_updateWorldTransform(const spSkeleton* self) {
    for (int i = 0; i < self->updateCacheResetCount; ++i) {
        spBone* bone = self->updateCacheReset[i];
        bone->ax = bone->x;
        bone->ay = bone->y;
        bone->arotation = bone->rotation;
        bone->ascaleX = bone->scaleX;
        bone->ascaleY = bone->scaleY;
        bone->ashearX = bone->shearX;
        bone->ashearY = bone->shearY;
        bone->appliedValid = 1;
    }
    for (int i = 0; i < self->updateCacheCount; ++i) {
        const spSkeletonUpdateItem& item = self->updateCache[i];
        switch (item.kind) {
        case kUpdateBone: spBone_updateWorldTransform(static_cast<spBone*>(item.object)); break;
        case kUpdateIk: spIkConstraint_apply(static_cast<spIkConstraint*>(item.object)); break;
        case kUpdateTransform: spTransformConstraint_apply(static_cast<spTransformConstraint*>(item.object)); break;
        case kUpdatePath: spPathConstraint_apply(static_cast<spPathConstraint*>(item.object)); break;
        }
    }
}

void spSkeleton_setToSetupPose(const spSkeleton* self) {
    // Bones and constraint mixes are restored first, then slots with their colors, attachments and
    // draw order.
    spSkeleton_setBonesToSetupPose(self);
    spSkeleton_setSlotsToSetupPose(self);
}

void spSkeleton_setBonesToSetupPose(const spSkeleton* self) {
    for (int i = 0; i < self->bonesCount; ++i) spBone_setToSetupPose(self->bones[i]);
    for (int i = 0; i < self->ikConstraintsCount; ++i) setIkToSetup(self->ikConstraints[i]);
    for (int i = 0; i < self->transformConstraintsCount; ++i) setTransformToSetup(self->transformConstraints[i]);
    for (int i = 0; i < self->pathConstraintsCount; ++i) setPathToSetup(self->pathConstraints[i]);
}

void spSkeleton_setSlotsToSetupPose(const spSkeleton* self) {
    for (int i = 0; i < self->slotsCount; ++i) {
        // Restores the draw order to slot order.
        self->drawOrder[i] = self->slots[i];
        spSlot_setToSetupPose(self->slots[i]);
    }
}

spBone* spSkeleton_findBone(const spSkeleton* self, const char* boneName) {
    // Linear search by name; the first bone with that name wins, and an unknown name gives null.
    int index = spSkeleton_findBoneIndex(self, boneName);
    return index < 0 ? nullptr : self->bones[index];
}

int spSkeleton_findBoneIndex(const spSkeleton* self, const char* boneName) {
    if (!self || !boneName) return -1;
    for (int i = 0; i < self->bonesCount; ++i) {
        if (std::strcmp(self->bones[i]->data->name, boneName) == 0) return i;
    }
    return -1;
}

spSlot* spSkeleton_findSlot(const spSkeleton* self, const char* slotName) {
    int index = spSkeleton_findSlotIndex(self, slotName);
    return index < 0 ? nullptr : self->slots[index];
}

int spSkeleton_findSlotIndex(const spSkeleton* self, const char* slotName) {
    if (!self || !slotName) return -1;
    for (int i = 0; i < self->slotsCount; ++i) {
        if (std::strcmp(self->slots[i]->data->name, slotName) == 0) return i;
    }
    return -1;
}

void spSkeleton_setSkin(spSkeleton* self, spSkin* skin) {
    // Going from one skin to another uses spSkin_attachAll. Going from no skin, each slot's setup
    // attachment name is looked up in the new skin, and slots with no match keep what they show.
    // Setting null only clears the skin. The update cache is not rebuilt here.
    if (skin == self->skin) return;
    if (skin) {
        if (self->skin) {
            spSkin_attachAll(skin, self, self->skin);
        } else {
            for (int i = 0; i < self->slotsCount; ++i) {
                spSlot* slot = self->slots[i];
                const char* name = slot->data->attachmentName;
                if (!name) continue;
                spAttachment* attachment = spSkin_getAttachment(skin, i, name);
                if (attachment) spSlot_setAttachment(slot, attachment);
            }
        }
    }
    self->skin = skin;
}

int spSkeleton_setSkinByName(spSkeleton* self, const char* skinName) {
    // A null name clears the skin and succeeds. An unknown name returns 0 and leaves the skin
    // unchanged.
    if (!skinName) {
        spSkeleton_setSkin(self, nullptr);
        return 1;
    }
    spSkin* skin = spSkeletonData_findSkin(self->data, skinName);
    if (!skin) return 0;
    spSkeleton_setSkin(self, skin);
    return 1;
}

spAttachment* spSkeleton_getAttachmentForSlotName(const spSkeleton* self, const char* slotName,
                                                  const char* attachmentName) {
    int slotIndex = spSkeleton_findSlotIndex(self, slotName);
    return slotIndex < 0 ? nullptr : spSkeleton_getAttachmentForSlotIndex(self, slotIndex, attachmentName);
}

spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* self, int slotIndex,
                                                   const char* attachmentName) {
    // A negative index or null name gives null. Otherwise the current skin is tried first, then
    // the default skin.
    if (!attachmentName || slotIndex < 0) return nullptr;
    if (self->skin) {
        spAttachment* attachment = spSkin_getAttachment(self->skin, slotIndex, attachmentName);
        if (attachment) return attachment;
    }
    return self->data->defaultSkin ? spSkin_getAttachment(self->data->defaultSkin, slotIndex, attachmentName)
                                   : nullptr;
}

// Returns 0, changing nothing, when the slot or the named attachment is missing. A null attachment
// name clears the slot.
int spSkeleton_setAttachment(spSkeleton* self, const char* slotName, const char* attachmentName) {
    int slotIndex = spSkeleton_findSlotIndex(self, slotName);
    if (slotIndex < 0) return 0;
    spAttachment* attachment = nullptr;
    if (attachmentName) {
        attachment = spSkeleton_getAttachmentForSlotIndex(self, slotIndex, attachmentName);
        if (!attachment) return 0;
    }
    spSlot_setAttachment(self->slots[slotIndex], attachment);
    return 1;
}

spIkConstraint* spSkeleton_findIkConstraint(const spSkeleton* self, const char* name) {
    // A null name skips the loop and gives null.
    for (int i = 0; name && i < self->ikConstraintsCount; ++i) {
        if (std::strcmp(self->ikConstraints[i]->data->name, name) == 0) return self->ikConstraints[i];
    }
    return nullptr;
}

spTransformConstraint* spSkeleton_findTransformConstraint(const spSkeleton* self, const char* name) {
    for (int i = 0; name && i < self->transformConstraintsCount; ++i) {
        if (std::strcmp(self->transformConstraints[i]->data->name, name) == 0) return self->transformConstraints[i];
    }
    return nullptr;
}

spPathConstraint* spSkeleton_findPathConstraint(const spSkeleton* self, const char* name) {
    for (int i = 0; name && i < self->pathConstraintsCount; ++i) {
        if (std::strcmp(self->pathConstraints[i]->data->name, name) == 0) return self->pathConstraints[i];
    }
    return nullptr;
}

// Only advances the clock that slot attachment times are measured against.
void spSkeleton_update(spSkeleton* self, float deltaTime) { self->time += deltaTime; }

void spBone_setToSetupPose(spBone* self) {
    const spBoneData* d = self->data;
    self->x = d->x;
    self->y = d->y;
    self->rotation = d->rotation;
    self->scaleX = d->scaleX;
    self->scaleY = d->scaleY;
    self->shearX = d->shearX;
    self->shearY = d->shearY;
}

void spBone_updateWorldTransform(spBone* self) {
    spBone_updateWorldTransformWith(self, self->x, self->y, self->rotation, self->scaleX, self->scaleY, self->shearX,
                                    self->shearY);
}

// The local x axis points at rotation + shearX with length scaleX, and the y axis at rotation + 90
// + shearY with length scaleY. Rotation 0, no shear and unit scale give la = 1, lb = cos 90 = 0,
// lc = 0 and ld = 1, which is the identity.
void spBone_updateWorldTransformWith(spBone* self, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY) {
    self->ax = x;
    self->ay = y;
    self->arotation = rotation;
    self->ascaleX = scaleX;
    self->ascaleY = scaleY;
    self->ashearX = shearX;
    self->ashearY = shearY;
    self->appliedValid = 1;

    const spSkeleton* skeleton = self->skeleton;
    const spBone* parent = self->parent;
    float rotationY = rotation + 90 + shearY;
    float la = cosDeg(rotation + shearX) * scaleX, lb = cosDeg(rotationY) * scaleY;
    float lc = sinDeg(rotation + shearX) * scaleX, ld = sinDeg(rotationY) * scaleY;

    if (!parent) {
        // The root carries the skeleton's position and flips.
        if (skeleton->flipX) {
            x = -x;
            la = -la;
            lb = -lb;
        }
        if (skeleton->flipY) {
            y = -y;
            lc = -lc;
            ld = -ld;
        }
        self->m00 = la;
        self->m01 = lb;
        self->m10 = lc;
        self->m11 = ld;
        self->worldX = x + skeleton->x;
        self->worldY = y + skeleton->y;
        return;
    }

    float pa = parent->m00, pb = parent->m01, pc = parent->m10, pd = parent->m11;
    // World position is the parent matrix times the local offset, plus the parent's world
    // position.
    self->worldX = pa * x + pb * y + parent->worldX;
    self->worldY = pc * x + pd * y + parent->worldY;

    switch (self->data->transformMode) {
    case SP_TRANSFORMMODE_NORMAL:
        self->m00 = pa * la + pb * lc;
        self->m01 = pa * lb + pb * ld;
        self->m10 = pc * la + pd * lc;
        self->m11 = pc * lb + pd * ld;
        // The parent's matrix already carries the flips.
        return;
    case SP_TRANSFORMMODE_ONLYTRANSLATION:
        // Only translation: the local matrix is used alone, and the flips are applied again below.
        self->m00 = la;
        self->m01 = lb;
        self->m10 = lc;
        self->m11 = ld;
        break;
    case SP_TRANSFORMMODE_NOROTATIONORREFLECTION: {
        // Keep the parent's scale and shear but none of its rotation: build
        // an unrotated frame with the parent's x axis length and area.
        float s = pa * pa + pc * pc;
        // Example: a parent with uniform scale 2 and no rotation has pa = pd = 2, so s = 4 / 4 =
        // 1, pb = 0 and pd = 2, with a parent rotation of 0.
        float parentRotation;
        if (s > 0.0001f) {
            s = std::fabs(pa * pd - pb * pc) / s;
            pb = pc * s;
            pd = pa * s;
            parentRotation = atan2Deg(pc, pa);
        } else {
            // When the parent's x axis is near zero length, the rotation is taken from its y
            // column instead.
            pa = 0;
            pc = 0;
            parentRotation = 90 - atan2Deg(pd, pb);
        }
        float rx = rotation + shearX - parentRotation;
        float ry = rotation + shearY - parentRotation + 90;
        la = cosDeg(rx) * scaleX;
        lb = cosDeg(ry) * scaleY;
        lc = sinDeg(rx) * scaleX;
        ld = sinDeg(ry) * scaleY;
        self->m00 = pa * la - pb * lc;
        self->m01 = pa * lb - pb * ld;
        self->m10 = pc * la + pd * lc;
        self->m11 = pc * lb + pd * ld;
        break;
    }
    case SP_TRANSFORMMODE_NOSCALE:
    case SP_TRANSFORMMODE_NOSCALEORREFLECTION: {
        // The parent's rotation applied to the local rotation, with unit
        // axes: the parent's scale is dropped.
        float c = cosDeg(rotation), s = sinDeg(rotation);
        // The parent matrix applied to the unit vector at the local rotation, then normalized.
        // Near-zero lengths are left as they are.
        float za = pa * c + pb * s;
        float zc = pc * c + pd * s;
        float length = std::sqrt(za * za + zc * zc);
        if (length > 0.00001f) {
            za /= length;
            zc /= length;
        }
        // Recomputed: 1 after normalizing, or the small original length when normalizing was
        // skipped.
        length = std::sqrt(za * za + zc * zc);
        // The y axis is the x axis turned by 90 degrees, with the same length.
        float r = spkit::kPi / 2 + std::atan2(zc, za);
        float zb = std::cos(r) * length;
        float zd = std::sin(r) * length;
        la = cosDeg(shearX) * scaleX;
        lb = cosDeg(90 + shearY) * scaleY;
        lc = sinDeg(shearX) * scaleX;
        ld = sinDeg(90 + shearY) * scaleY;
        // NOSCALE reflects when the parent's determinant is negative. NOSCALEORREFLECTION reflects
        // only when exactly one skeleton flip is set.
        bool reflect = self->data->transformMode == SP_TRANSFORMMODE_NOSCALE ? pa * pd - pb * pc < 0
                                                                             : skeleton->flipX != skeleton->flipY;
        if (reflect) {
            zb = -zb;
            zd = -zd;
        }
        self->m00 = za * la + zb * lc;
        self->m01 = za * lb + zb * ld;
        self->m10 = zc * la + zd * lc;
        self->m11 = zc * lb + zd * ld;
        break;
    }
    }
    // Modes that drop part of the parent drop its flips too: apply them again.
    if (skeleton->flipX) {
        self->m00 = -self->m00;
        self->m01 = -self->m01;
    }
    if (skeleton->flipY) {
        self->m10 = -self->m10;
        self->m11 = -self->m11;
    }
}

// Recovers the applied values from the world matrix. Shear X is always set to 0, and any skew goes
// into shear Y.
void spBone_updateAppliedTransform(spBone* self) {
    self->appliedValid = 1;
    const spBone* parent = self->parent;
    if (!parent) {
        const spSkeleton* skeleton = self->skeleton;
        self->ax = self->worldX - skeleton->x;
        self->ay = self->worldY - skeleton->y;
        self->arotation = atan2Deg(self->m10, self->m00);
        self->ascaleX = std::sqrt(self->m00 * self->m00 + self->m10 * self->m10);
        self->ascaleY = std::sqrt(self->m01 * self->m01 + self->m11 * self->m11);
        self->ashearX = 0;
        self->ashearY = atan2Deg(self->m00 * self->m01 + self->m10 * self->m11,
                                 self->m00 * self->m11 - self->m01 * self->m10);
        return;
    }
    float pa = parent->m00, pb = parent->m01, pc = parent->m10, pd = parent->m11;
    float det = pa * pd - pb * pc;
    // With a singular parent, pid is 0, which makes the applied position and local matrix all
    // zero.
    float pid = det != 0 ? 1 / det : 0;
    float dx = self->worldX - parent->worldX, dy = self->worldY - parent->worldY;
    self->ax = (dx * pd - dy * pb) * pid;
    self->ay = (dy * pa - dx * pc) * pid;
    // Local matrix = inverse(parent) * world.
    float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    float ra = ia * self->m00 - ib * self->m10;
    float rb = ia * self->m01 - ib * self->m11;
    float rc = id * self->m10 - ic * self->m00;
    float rd = id * self->m11 - ic * self->m01;
    self->ashearX = 0;
    self->ascaleX = std::sqrt(ra * ra + rc * rc);
    // When the x scale is near zero, the rotation comes from the y column and the scale y from its
    // length. Otherwise the scale y is det / scaleX, which is negative when the matrix reflects.
    if (self->ascaleX > 0.0001f) {
        float localDet = ra * rd - rb * rc;
        self->ascaleY = localDet / self->ascaleX;
        self->ashearY = atan2Deg(ra * rb + rc * rd, localDet);
        self->arotation = atan2Deg(rc, ra);
    } else {
        self->ascaleX = 0;
        self->ascaleY = std::sqrt(rb * rb + rd * rd);
        self->ashearY = 0;
        self->arotation = 90 - atan2Deg(rd, rb);
    }
}

// World x axis angle in degrees, from the first column.
float spBone_getWorldRotationX(spBone* self) { return atan2Deg(self->m10, self->m00); }
// World y axis angle in degrees, from the second column.
float spBone_getWorldRotationY(spBone* self) { return atan2Deg(self->m11, self->m01); }
// Length of the world x axis.
float spBone_getWorldScaleX(spBone* self) { return std::sqrt(self->m00 * self->m00 + self->m10 * self->m10); }
// Length of the world y axis.
float spBone_getWorldScaleY(spBone* self) { return std::sqrt(self->m01 * self->m01 + self->m11 * self->m11); }

// Applies the inverse world matrix to the offset. A singular matrix gives (0, 0).
void spBone_worldToLocal(spBone* self, float worldX, float worldY, float* localX, float* localY) {
    float det = self->m00 * self->m11 - self->m01 * self->m10;
    float inv = det != 0 ? 1 / det : 0;
    float x = worldX - self->worldX, y = worldY - self->worldY;
    *localX = (x * self->m11 - y * self->m01) * inv;
    *localY = (y * self->m00 - x * self->m10) * inv;
}

// Applies the world matrix, then adds the world position.
void spBone_localToWorld(spBone* self, float localX, float localY, float* worldX, float* worldY) {
    *worldX = localX * self->m00 + localY * self->m01 + self->worldX;
    *worldY = localX * self->m10 + localY * self->m11 + self->worldY;
}

void spSlot_setToSetupPose(spSlot* self) {
    const spSlotData* data = self->data;
    self->color = data->color;
    // Copies the dark color only when both the slot and its data have one.
    if (self->darkColor && data->darkColor) *self->darkColor = *data->darkColor;
    if (!data->attachmentName) {
        spSlot_setAttachment(self, nullptr);
        return;
    }
    // Clearing first defeats the same-attachment check in spSlot_setAttachment, so the attachment
    // time and vertex count are reset even when the setup attachment is already shown.
    self->attachment = nullptr;
    spSlot_setAttachment(self, spSkeleton_getAttachmentForSlotIndex(self->bone->skeleton, data->index,
                                                                    data->attachmentName));
}

void spSlot_setAttachment(spSlot* self, spAttachment* attachment) {
    // Setting the shown attachment again changes nothing. A new one restarts its time and empties
    // the deform vertices; the buffer itself is kept.
    if (attachment == self->attachment) return;
    self->attachment = attachment;
    self->attachmentTime = self->bone->skeleton->time;
    self->attachmentVerticesCount = 0;
}

// Seconds of skeleton time since the attachment was set.
float spSlot_getAttachmentTime(const spSlot* self) { return self->bone->skeleton->time - self->attachmentTime; }

// Stores the start so that spSlot_getAttachmentTime then returns time.
void spSlot_setAttachmentTime(spSlot* self, float time) { self->attachmentTime = self->bone->skeleton->time - time; }

}  // extern "C"
