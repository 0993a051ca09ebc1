/* Spine runtime kit: reader of skeleton data in the Spine JSON format
 * (editor versions 3.5 and 3.6). */
#ifndef SPINE_KIT_SKELETON_JSON_H
#define SPINE_KIT_SKELETON_JSON_H

#include "kits/spine/SkeletonData.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct spSkeletonJson {
    float scale; /* applied to positions and lengths; 1 by default */
    spAttachmentLoader* attachmentLoader;
    const char* error; /* why the last read failed, or null */
    int ownsLoader;
} spSkeletonJson;

/* The loader is not owned. */
spSkeletonJson* spSkeletonJson_create(spAttachmentLoader* attachmentLoader);
/* Over an atlas loader that the reader owns. */
spSkeletonJson* spSkeletonJson_createWithAtlas(spAtlas* atlas);
void spSkeletonJson_dispose(spSkeletonJson* self);

/* Reads length bytes of JSON text (no terminator needed). Answers null, sets
 * error and logs it when the text is not valid skeleton data. */
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* self, const char* json, int length);
/* Reads the file through the read hook; a missing or empty file logs
 * "Unable to read skeleton file: " and the path. */
spSkeletonData* spSkeletonJson_readSkeletonDataFile(spSkeletonJson* self, const char* path);

#ifdef __cplusplus
}
#endif

#endif
