/* Spine runtime kit: skeleton data (the setup pose and everything a reader
 * loads), shared by every skeleton made from it. */
#ifndef SPINE_KIT_SKELETON_DATA_H
#define SPINE_KIT_SKELETON_DATA_H

#include "kits/spine/Attachment.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum spTransformMode {
    SP_TRANSFORMMODE_NORMAL,
    SP_TRANSFORMMODE_ONLYTRANSLATION,
    SP_TRANSFORMMODE_NOROTATIONORREFLECTION,
    SP_TRANSFORMMODE_NOSCALE,
    SP_TRANSFORMMODE_NOSCALEORREFLECTION
} spTransformMode;

typedef enum spBlendMode {
    SP_BLEND_MODE_NORMAL,
    SP_BLEND_MODE_ADDITIVE,
    SP_BLEND_MODE_MULTIPLY,
    SP_BLEND_MODE_SCREEN
} spBlendMode;

typedef enum spPositionMode { SP_POSITION_MODE_FIXED, SP_POSITION_MODE_PERCENT } spPositionMode;
typedef enum spSpacingMode { SP_SPACING_MODE_LENGTH, SP_SPACING_MODE_FIXED, SP_SPACING_MODE_PERCENT } spSpacingMode;
typedef enum spRotateMode { SP_ROTATE_MODE_TANGENT, SP_ROTATE_MODE_CHAIN, SP_ROTATE_MODE_CHAIN_SCALE } spRotateMode;

struct spBoneData {
    int index;
    const char* name;
    spBoneData* parent; /* null for the root only */
    float length;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    spTransformMode transformMode;
    spColor color; /* editor colour */
};

struct spSlotData {
    int index;
    const char* name;
    spBoneData* boneData;
    const char* attachmentName; /* setup attachment, may be null */
    spColor color;
    spColor* darkColor; /* two-colour tint, null when the slot has none */
    spBlendMode blendMode;
};

struct spEventData {
    const char* name;
    int intValue;
    float floatValue;
    const char* stringValue; /* may be null */
};

struct spIkConstraintData {
    const char* name;
    int order;
    int bonesCount; /* 1 or 2 */
    spBoneData** bones;
    spBoneData* target;
    int bendDirection; /* 1 or -1 */
    float mix;
};

struct spTransformConstraintData {
    const char* name;
    int order;
    int bonesCount;
    spBoneData** bones;
    spBoneData* target;
    float rotateMix, translateMix, scaleMix, shearMix;
    float offsetRotation, offsetX, offsetY, offsetScaleX, offsetScaleY, offsetShearY;
    int relative, local;
};

struct spPathConstraintData {
    const char* name;
    int order;
    int bonesCount;
    spBoneData** bones;
    spSlotData* target;
    spPositionMode positionMode;
    spSpacingMode spacingMode;
    spRotateMode rotateMode;
    float offsetRotation;
    float position, spacing, rotateMix, translateMix;
};

/* A skin maps (slot index, name) to attachments it owns. */
typedef struct spSkinEntry {
    int slotIndex;
    const char* name;
    spAttachment* attachment;
} spSkinEntry;

struct spSkin {
    const char* name;
    /* Sorted by slot index, then name; read-only for callers. */
    int entriesCount;
    spSkinEntry* entries;
    int entriesCapacity;
};

spSkin* spSkin_create(const char* name);
/* Disposes the skin's attachments too. */
void spSkin_dispose(spSkin* self);
/* Takes ownership of the attachment; one already under that key is disposed. */
void spSkin_addAttachment(spSkin* self, int slotIndex, const char* name, spAttachment* attachment);
spAttachment* spSkin_getAttachment(const spSkin* self, int slotIndex, const char* name);
/* The name of the slot's attachmentIndex-th attachment (in name order), or null. */
const char* spSkin_getAttachmentName(const spSkin* self, int slotIndex, int attachmentIndex);
/* For every slot of the skeleton whose current attachment belongs to oldSkin,
 * attaches this skin's attachment of the same name, when there is one. */
void spSkin_attachAll(const spSkin* self, spSkeleton* skeleton, const spSkin* oldSkin);

struct spSkeletonData {
    const char* version;
    const char* hash;
    float width, height;
    float fps;              /* nonessential; 0 when absent */
    const char* imagesPath; /* nonessential; may be null */

    int bonesCount;
    spBoneData** bones; /* parents before children */
    int slotsCount;
    spSlotData** slots; /* setup draw order */
    int skinsCount;
    spSkin** skins;     /* the default skin, when present, is first */
    spSkin* defaultSkin;
    int eventsCount;
    spEventData** events;
    int animationsCount;
    spAnimation** animations;
    int ikConstraintsCount;
    spIkConstraintData** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraintData** transformConstraints;
    int pathConstraintsCount;
    spPathConstraintData** pathConstraints;
};

spSkeletonData* spSkeletonData_create(void);
/* Frees everything the data owns: skins with their attachments (given back to
 * their loader), animations, events and constraints. */
void spSkeletonData_dispose(spSkeletonData* self);

spBoneData* spSkeletonData_findBone(const spSkeletonData* self, const char* name);
int spSkeletonData_findBoneIndex(const spSkeletonData* self, const char* name);
spSlotData* spSkeletonData_findSlot(const spSkeletonData* self, const char* name);
int spSkeletonData_findSlotIndex(const spSkeletonData* self, const char* name);
spSkin* spSkeletonData_findSkin(const spSkeletonData* self, const char* name);
spEventData* spSkeletonData_findEvent(const spSkeletonData* self, const char* name);
spAnimation* spSkeletonData_findAnimation(const spSkeletonData* self, const char* name);
spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* self, const char* name);
spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* self, const char* name);
spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* self, const char* name);

#ifdef __cplusplus
}
#endif

#endif
