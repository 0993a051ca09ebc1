/* Spine runtime kit: shared types, memory, host hooks and logging.
 *
 * The kit reads atlases and Spine skeleton data (JSON and binary, editor
 * format versions 3.5 and 3.6), poses skeletons and runs animation states.
 * Its interface is plain C: records are C structs whose fields callers read
 * directly, every function takes the record it works on first, and everything
 * the kit allocates is freed by the kit (spFree) unless a function says
 * otherwise.
 *
 * The host gives the kit three hooks: how a file is read, what happens when
 * an atlas page is loaded and disposed (its texture), and where log lines go.
 * All of them are process-wide and are expected to be set once at start-up on
 * the thread that uses the kit; the kit itself takes no locks. */
#ifndef SPINE_KIT_COMMON_H
#define SPINE_KIT_COMMON_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct spColor {
    float r, g, b, a;
} spColor;

typedef struct spAtlas spAtlas;
typedef struct spAtlasPage spAtlasPage;
typedef struct spAtlasRegion spAtlasRegion;
typedef struct spAttachment spAttachment;
typedef struct spAttachmentLoader spAttachmentLoader;
typedef struct spSkin spSkin;
typedef struct spBoneData spBoneData;
typedef struct spSlotData spSlotData;
typedef struct spEventData spEventData;
typedef struct spIkConstraintData spIkConstraintData;
typedef struct spTransformConstraintData spTransformConstraintData;
typedef struct spPathConstraintData spPathConstraintData;
typedef struct spSkeletonData spSkeletonData;
typedef struct spBone spBone;
typedef struct spSlot spSlot;
typedef struct spIkConstraint spIkConstraint;
typedef struct spTransformConstraint spTransformConstraint;
typedef struct spPathConstraint spPathConstraint;
typedef struct spSkeleton spSkeleton;
typedef struct spEvent spEvent;
typedef struct spTimeline spTimeline;
typedef struct spAnimation spAnimation;
typedef struct spAnimationStateData spAnimationStateData;
typedef struct spAnimationState spAnimationState;
typedef struct spTrackEntry spTrackEntry;

/* Memory. Blocks handed to the kit for it to free (the file-read hook's
 * result, a custom attachment loader) come from these functions; they are
 * the C heap's, so malloc'd blocks are accepted too. */
void* spMalloc(size_t size);
void* spCalloc(size_t count, size_t size);
void* spRealloc(void* block, size_t size);
void spFree(void* block);
/* A block whose address is a multiple of alignment (a power of two, at most
 * 64; null otherwise), freed by spFree. */
void* spMallocAligned(size_t size, size_t alignment);

/* Packing. Between spBeginPacking and the matching spEndPacking (calls may
 * nest), the kit's small blocks (at most 4 KB; not strings) are carved one
 * after another from chunks of 64 KB instead of coming from the C heap, so
 * the records one skeleton's frame reads (bones, slots, attachments,
 * timelines) lie together in the order they were made. Nothing else
 * changes: such a block is freed by spFree (or grown by spRealloc) like any
 * other, whenever its owner frees it, and a chunk goes back to the heap once
 * every block carved from it is freed. Main thread only, like the rest. */
void spBeginPacking(void);
void spEndPacking(void);

/* Reads a whole file. Answers a block of *length bytes from spMalloc (the kit
 * frees it), or null with *length 0 when the file is missing or empty. */
typedef char* (*spReadFileHook)(const char* path, int* length);
/* Called once per atlas page after its header is read and before its regions
 * are: typically loads the texture into page->rendererObject and sets
 * page->width and page->height. path is the page file name joined to the
 * atlas directory. */
typedef void (*spCreatePageTextureHook)(spAtlasPage* page, const char* path);
/* Called once per page for which the create hook ran, when its atlas is
 * disposed. */
typedef void (*spDisposePageTextureHook)(spAtlasPage* page);
/* Receives one log line without its line end. */
typedef void (*spLogHook)(const char* line);

/* Null restores the default: files are read with the C library, pages get no
 * texture, log lines go to standard error. */
void spSetReadFileHook(spReadFileHook hook);
void spSetPageTextureHooks(spCreatePageTextureHook create, spDisposePageTextureHook dispose);
void spSetLogHook(spLogHook hook);

/* Reads a file through the read hook (or the default reader). */
char* spReadFile(const char* path, int* length);

/* Largest input the readers and the atlas parser accept, in bytes. */
#define SP_MAX_INPUT_LENGTH (256 * 1024 * 1024)

#ifdef __cplusplus
}
#endif

#endif
