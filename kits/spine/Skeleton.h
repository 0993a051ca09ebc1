/* Spine runtime kit: a posed skeleton made from skeleton data.
 *
 * Bones hold a local transform (what animations set) and a world transform
 * (m00 m01 worldX / m10 m11 worldY: x axis, y axis and origin in skeleton
 * space, skeleton position and flips included), computed by
 * spSkeleton_updateWorldTransform in an order that puts every bone after its
 * parent and every constraint after the bones it reads. */
#ifndef SPINE_KIT_SKELETON_H
#define SPINE_KIT_SKELETON_H

#include "kits/spine/SkeletonData.h"

#ifdef __cplusplus
extern "C" {
#endif

struct spBone {
    spBoneData* data;
    spSkeleton* skeleton;
    spBone* parent;
    int childrenCount;
    spBone** children;
    /* Local transform. */
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    /* The local transform the world transform was last computed from. */
    float ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY;
    int appliedValid;
    /* World transform. */
    float m00, m01, worldX;
    float m10, m11, worldY;
    int sorted;
};

struct spSlot {
    spSlotData* data;
    spBone* bone;
    spColor color;
    spColor* darkColor; /* null unless the slot data has one */
    spAttachment* attachment;
    /* Deform of the current vertex attachment (empty: none). */
    int attachmentVerticesCapacity;
    int attachmentVerticesCount;
    float* attachmentVertices;
    float attachmentTime; /* skeleton time when the attachment was set */
};

struct spIkConstraint {
    spIkConstraintData* data;
    int bonesCount;
    spBone** bones;
    spBone* target;
    int bendDirection;
    float mix;
};

struct spTransformConstraint {
    spTransformConstraintData* data;
    int bonesCount;
    spBone** bones;
    spBone* target;
    float rotateMix, translateMix, scaleMix, shearMix;
};

struct spPathConstraint {
    spPathConstraintData* data;
    int bonesCount;
    spBone** bones;
    spSlot* target;
    float position, spacing, rotateMix, translateMix;
    /* Working storage, grown as needed and then reused. */
    int spacesCount, spacesCapacity;
    float* spaces;
    int positionsCapacity;
    float* positions;
    int worldCapacity;
    float* world;
    int curvesCapacity;
    float* curves;
    int lengthsCapacity;
    float* lengths;
    float segments[10];
};

typedef struct spSkeletonUpdateItem {
    int kind; /* 0 bone, 1 IK, 2 transform, 3 path */
    void* object;
} spSkeletonUpdateItem;

struct spSkeleton {
    spSkeletonData* data;
    int bonesCount;
    spBone** bones;
    spBone* root;
    int slotsCount;
    spSlot** slots;
    spSlot** drawOrder; /* slotsCount entries */
    int ikConstraintsCount;
    spIkConstraint** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraint** transformConstraints;
    int pathConstraintsCount;
    spPathConstraint** pathConstraints;
    spSkin* skin;
    spColor color;
    float time;
    int flipX, flipY;
    float x, y;
    /* World-transform order (spSkeleton_updateCache). */
    int updateCacheCount;
    spSkeletonUpdateItem* updateCache;
    int updateCacheResetCount;
    spBone** updateCacheReset;
};

/* The skeleton does not own its data. It starts in the setup pose, with
 * world transforms computed. Null when its bones or slots cannot be
 * allocated. */
spSkeleton* spSkeleton_create(spSkeletonData* data);
void spSkeleton_dispose(spSkeleton* self);

/* Recomputes the update order; needed after constraints' orders or the bone
 * hierarchy change (creation does it). */
void spSkeleton_updateCache(spSkeleton* self);
void spSkeleton_updateWorldTransform(const spSkeleton* self);

void spSkeleton_setToSetupPose(const spSkeleton* self);
void spSkeleton_setBonesToSetupPose(const spSkeleton* self);
void spSkeleton_setSlotsToSetupPose(const spSkeleton* self);

spBone* spSkeleton_findBone(const spSkeleton* self, const char* boneName);
int spSkeleton_findBoneIndex(const spSkeleton* self, const char* boneName);
spSlot* spSkeleton_findSlot(const spSkeleton* self, const char* slotName);
int spSkeleton_findSlotIndex(const spSkeleton* self, const char* slotName);

/* Sets the skin. Attachments of the old skin that are shown are replaced by
 * the new skin's of the same name; without an old skin, every slot whose
 * setup attachment the new skin has shows it. Null removes the skin. */
void spSkeleton_setSkin(spSkeleton* self, spSkin* skin);
/* Null: no skin, answers 1. A name the data does not have: answers 0. */
int spSkeleton_setSkinByName(spSkeleton* self, const char* skinName);

/* Looks in the skin, then in the default skin. */
spAttachment* spSkeleton_getAttachmentForSlotName(const spSkeleton* self, const char* slotName,
                                                  const char* attachmentName);
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* self, int slotIndex,
                                                   const char* attachmentName);
/* Null attachmentName: the slot shows nothing. Answers 0 when the slot or the
 * attachment is missing (nothing changes then). */
int spSkeleton_setAttachment(spSkeleton* self, const char* slotName, const char* attachmentName);

spIkConstraint* spSkeleton_findIkConstraint(const spSkeleton* self, const char* name);
spTransformConstraint* spSkeleton_findTransformConstraint(const spSkeleton* self, const char* name);
spPathConstraint* spSkeleton_findPathConstraint(const spSkeleton* self, const char* name);

/* Adds delta to the skeleton's time. */
void spSkeleton_update(spSkeleton* self, float deltaTime);

void spBone_setToSetupPose(spBone* self);
/* World transform from the bone's local transform. */
void spBone_updateWorldTransform(spBone* self);
/* World transform from the given local values (they become the applied ones). */
void spBone_updateWorldTransformWith(spBone* self, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY);
/* Recomputes the applied local values from the world transform. */
void spBone_updateAppliedTransform(spBone* self);
float spBone_getWorldRotationX(spBone* self);
float spBone_getWorldRotationY(spBone* self);
float spBone_getWorldScaleX(spBone* self);
float spBone_getWorldScaleY(spBone* self);
void spBone_worldToLocal(spBone* self, float worldX, float worldY, float* localX, float* localY);
void spBone_localToWorld(spBone* self, float localX, float localY, float* worldX, float* worldY);

void spSlot_setToSetupPose(spSlot* self);
/* Sets the attachment; a change clears the deform and restarts the
 * attachment time. */
void spSlot_setAttachment(spSlot* self, spAttachment* attachment);
float spSlot_getAttachmentTime(const spSlot* self);
void spSlot_setAttachmentTime(spSlot* self, float time);

void spIkConstraint_apply(spIkConstraint* self);
void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, float alpha);
void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDirection,
                           float alpha);
void spTransformConstraint_apply(spTransformConstraint* self);
void spPathConstraint_apply(spPathConstraint* self);

#ifdef __cplusplus
}
#endif

#endif
