/* Spine runtime kit: attachments and attachment loaders.
 *
 * Readers ask an attachment loader to create every attachment the skeleton
 * data names, fill in its geometry, and then ask the loader to configure it
 * (linked meshes after their parent mesh is known). Disposing skeleton data
 * gives each attachment back to the loader that configured it before the kit
 * frees it, so the loader must outlive the skeleton data. */
#ifndef SPINE_KIT_ATTACHMENT_H
#define SPINE_KIT_ATTACHMENT_H

#include "kits/spine/SpineCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum spAttachmentType {
    SP_ATTACHMENT_REGION = 0,
    SP_ATTACHMENT_BOUNDING_BOX = 1,
    SP_ATTACHMENT_MESH = 2,        /* linked meshes are meshes too */
    SP_ATTACHMENT_LINKED_MESH = 3, /* asked of loaders only; never a stored type */
    SP_ATTACHMENT_PATH = 4,
    SP_ATTACHMENT_POINT = 5,
    SP_ATTACHMENT_CLIPPING = 6
} spAttachmentType;

struct spAttachment {
    const char* name;
    spAttachmentType type;
    /* The loader that configured the attachment; it is asked to dispose of it. */
    spAttachmentLoader* attachmentLoader;
};

/* Attachments whose geometry is a vertex list, possibly weighted to bones.
 * Unweighted: vertices holds x, y per vertex, in the slot bone's space and
 * bones is null. Weighted: bones holds, per vertex, a count n followed by n
 * bone indexes, and vertices holds x, y, weight per influence. */
typedef struct spVertexAttachment {
    spAttachment super;
    int bonesCount;
    int* bones;
    int verticesCount;
    float* vertices;
    int worldVerticesLength; /* 2 per vertex */
    int id;                  /* identifies deform timelines of this attachment */
} spVertexAttachment;

/* Corner order of region vertices and uvs: bottom-left, upper-left,
 * upper-right, bottom-right (two floats each). */
typedef struct spRegionAttachment {
    spAttachment super;
    const char* path;
    float x, y, scaleX, scaleY, rotation, width, height;
    spColor color;
    void* rendererObject; /* the atlas region, unless a loader replaced it */
    int regionOffsetX, regionOffsetY;
    int regionWidth, regionHeight;
    int regionOriginalWidth, regionOriginalHeight;
    float offset[8]; /* local corner positions, from spRegionAttachment_updateOffset */
    float uvs[8];
} spRegionAttachment;

typedef struct spMeshAttachment spMeshAttachment;
struct spMeshAttachment {
    spVertexAttachment super;
    void* rendererObject; /* the atlas region, unless a loader replaced it */
    int regionOffsetX, regionOffsetY;
    int regionWidth, regionHeight;
    int regionOriginalWidth, regionOriginalHeight;
    float regionU, regionV, regionU2, regionV2;
    int regionRotate;
    const char* path;
    float* regionUVs; /* per vertex, relative to the region */
    float* uvs;       /* per vertex, in the page; from spMeshAttachment_updateUVs */
    int trianglesCount;
    unsigned short* triangles;
    spColor color;
    int hullLength;
    /* A linked mesh shares its parent's vertices, triangles and hull (those
     * pointers are the parent's) and has its own region and uvs. */
    spMeshAttachment* parentMesh;
    int inheritDeform;
    int edgesCount;
    int* edges;
    float width, height;
};

typedef struct spBoundingBoxAttachment {
    spVertexAttachment super;
    spColor color;
} spBoundingBoxAttachment;

typedef struct spPathAttachment {
    spVertexAttachment super;
    int lengthsLength;
    float* lengths; /* length of each curve, up to its end */
    int closed, constantSpeed;
    spColor color;
} spPathAttachment;

typedef struct spPointAttachment {
    spAttachment super;
    float x, y, rotation;
    spColor color;
} spPointAttachment;

typedef struct spClippingAttachment {
    spVertexAttachment super;
    spSlotData* endSlot; /* clipping ends after this slot; null: at the end */
    spColor color;
} spClippingAttachment;

/* Attachment creation. name is the attachment's name; the atlas region is
 * looked up by path. Every string is copied. */
spAttachment* spAttachment_create(spAttachmentType type, const char* name);
/* Gives the attachment to its loader's dispose callback, then frees it. */
void spAttachment_dispose(spAttachment* self);

void spRegionAttachment_setUVs(spRegionAttachment* self, float u, float v, float u2, float v2, int rotate);
void spRegionAttachment_updateOffset(spRegionAttachment* self);
/* Writes the 4 corners (8 floats) at vertices[offset], stride floats apart. */
void spRegionAttachment_computeWorldVertices(spRegionAttachment* self, spBone* bone, float* vertices, int offset,
                                             int stride);

/* Transforms the vertices start/2 .. (start+count)/2 of the attachment as the
 * slot poses it (its bone, or the weighted bones, plus the slot's deform) and
 * writes them at worldVertices[offset], stride floats apart. */
void spVertexAttachment_computeWorldVertices(spVertexAttachment* self, spSlot* slot, int start, int count,
                                             float* worldVertices, int offset, int stride);

void spMeshAttachment_updateUVs(spMeshAttachment* self);
void spMeshAttachment_setParentMesh(spMeshAttachment* self, spMeshAttachment* parentMesh);

void spPointAttachment_computeWorldPosition(spPointAttachment* self, spBone* bone, float* x, float* y);
float spPointAttachment_computeWorldRotation(spPointAttachment* self, spBone* bone);

/* Attachment loaders. A loader is a struct that starts with spAttachmentLoader;
 * it is made by its own create function (allocated with spMalloc/spCalloc),
 * set up with spAttachmentLoader_init and freed by spAttachmentLoader_dispose,
 * which runs its dispose callback and then frees the block. */
typedef void (*spAttachmentLoaderDisposeFunc)(spAttachmentLoader* self);
/* Answers a new attachment; null with an error set fails the read, null
 * without one skips the attachment. */
typedef spAttachment* (*spAttachmentLoaderCreateFunc)(spAttachmentLoader* self, spSkin* skin,
                                                      spAttachmentType type, const char* name, const char* path);
typedef void (*spAttachmentLoaderConfigureFunc)(spAttachmentLoader* self, spAttachment* attachment);
typedef void (*spAttachmentLoaderDisposeAttachmentFunc)(spAttachmentLoader* self, spAttachment* attachment);

struct spAttachmentLoader {
    const char* error1;
    const char* error2;
    spAttachmentLoaderDisposeFunc dispose;
    spAttachmentLoaderCreateFunc createAttachment;
    spAttachmentLoaderConfigureFunc configureAttachment;
    spAttachmentLoaderDisposeAttachmentFunc disposeAttachment;
};

void spAttachmentLoader_init(spAttachmentLoader* self, spAttachmentLoaderDisposeFunc dispose,
                             spAttachmentLoaderCreateFunc createAttachment,
                             spAttachmentLoaderConfigureFunc configureAttachment,
                             spAttachmentLoaderDisposeAttachmentFunc disposeAttachment);
/* The base's own teardown (frees the error texts); dispose callbacks call it. */
void spAttachmentLoader_deinit(spAttachmentLoader* self);
/* Sets the error texts (copied; error2 may be null). */
void spAttachmentLoader_setError(spAttachmentLoader* self, const char* error1, const char* error2);
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* self, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path);
/* Records the loader as the attachment's loader, then runs the callback. */
void spAttachmentLoader_configureAttachment(spAttachmentLoader* self, spAttachment* attachment);
void spAttachmentLoader_disposeAttachment(spAttachmentLoader* self, spAttachment* attachment);
void spAttachmentLoader_dispose(spAttachmentLoader* self);

/* The atlas loader: region and mesh attachments get their atlas region (as
 * rendererObject) and its geometry; a missing region is an error ("Region not
 * found: " and the path). The atlas is not owned. */
typedef struct spAtlasAttachmentLoader {
    spAttachmentLoader super;
    spAtlas* atlas;
} spAtlasAttachmentLoader;

spAtlasAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas);

#ifdef __cplusplus
}
#endif

#endif
