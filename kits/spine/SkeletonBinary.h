/* Spine runtime kit: reader of skeleton data in the Spine binary format
 * (editor versions 3.5 and 3.6). */
#ifndef SPINE_KIT_SKELETON_BINARY_H
#define SPINE_KIT_SKELETON_BINARY_H

#include "kits/spine/SkeletonData.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct spSkeletonBinary {
    float scale;
    spAttachmentLoader* attachmentLoader;
    const char* error;
    int ownsLoader;
} spSkeletonBinary;

spSkeletonBinary* spSkeletonBinary_create(spAttachmentLoader* attachmentLoader);
spSkeletonBinary* spSkeletonBinary_createWithAtlas(spAtlas* atlas);
void spSkeletonBinary_dispose(spSkeletonBinary* self);

/* Reads length bytes; every count, index and length is checked against the
 * data. Answers null, sets error and logs it when the bytes are not valid
 * skeleton data. */
spSkeletonData* spSkeletonBinary_readSkeletonData(spSkeletonBinary* self, const unsigned char* binary, int length);
spSkeletonData* spSkeletonBinary_readSkeletonDataFile(spSkeletonBinary* self, const char* path);

#ifdef __cplusplus
}
#endif

#endif
