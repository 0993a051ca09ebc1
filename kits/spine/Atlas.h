/* Spine runtime kit: texture atlases in the libGDX/Spine atlas text format.
 *
 * An atlas is a list of pages (one texture each) followed by their regions:
 *
 *     page.png
 *     size: 256,128
 *     format: RGBA8888
 *     filter: Linear,Linear
 *     repeat: none
 *     head
 *       rotate: false
 *       xy: 2, 2
 *       size: 60, 40
 *       orig: 64, 48
 *       offset: 1, 3
 *       index: -1
 *
 * A blank line ends a page's regions. The page-texture hooks of SpineCommon.h
 * run per page. */
#ifndef SPINE_KIT_ATLAS_H
#define SPINE_KIT_ATLAS_H

#include "kits/spine/SpineCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum spAtlasFormat {
    SP_ATLAS_UNKNOWN_FORMAT,
    SP_ATLAS_ALPHA,
    SP_ATLAS_INTENSITY,
    SP_ATLAS_LUMINANCE_ALPHA,
    SP_ATLAS_RGB565,
    SP_ATLAS_RGBA4444,
    SP_ATLAS_RGB888,
    SP_ATLAS_RGBA8888
} spAtlasFormat;

/* "Nearest" .. "MipMapLinearLinear" are 1 .. 7. */
typedef enum spAtlasFilter {
    SP_ATLAS_UNKNOWN_FILTER,
    SP_ATLAS_NEAREST,
    SP_ATLAS_LINEAR,
    SP_ATLAS_MIPMAP,
    SP_ATLAS_MIPMAP_NEAREST_NEAREST,
    SP_ATLAS_MIPMAP_LINEAR_NEAREST,
    SP_ATLAS_MIPMAP_NEAREST_LINEAR,
    SP_ATLAS_MIPMAP_LINEAR_LINEAR
} spAtlasFilter;

typedef enum spAtlasWrap {
    SP_ATLAS_MIRROREDREPEAT,
    SP_ATLAS_CLAMPTOEDGE,
    SP_ATLAS_REPEAT
} spAtlasWrap;

struct spAtlasPage {
    const spAtlas* atlas;
    const char* name;
    spAtlasFormat format;
    spAtlasFilter minFilter, magFilter;
    spAtlasWrap uWrap, vWrap;
    void* rendererObject; /* set by the create-texture hook */
    int width, height;    /* from "size:", or set by the hook */
    int premultipliedAlpha;
    int textureLoaded; /* the create-texture hook ran; the dispose hook will */
    spAtlasPage* next;
};

struct spAtlasRegion {
    const char* name;
    int x, y, width, height;   /* in the page; width and height unrotated */
    float u, v, u2, v2;        /* u2/v2 cover the rotated extent when rotate */
    int offsetX, offsetY;      /* whitespace stripped at the left and bottom */
    int originalWidth, originalHeight;
    int index;                 /* -1 unless the region is a frame of a sequence */
    int rotate;                /* stored turned 90 degrees counter-clockwise */
    int* splits;               /* 4 values or null */
    int* pads;                 /* 4 values or null */
    spAtlasPage* page;
    spAtlasRegion* next;
};

struct spAtlas {
    spAtlasPage* pages;
    spAtlasRegion* regions;
    void* rendererObject;
    void* regionIndex; /* the kit's own: name lookup, made on first use */
};

/* Parses atlas text of length bytes (no terminator needed). dir is joined in
 * front of page file names for the create-texture hook ("" or null: the name
 * alone). Answers null (with a log line) for malformed text. */
spAtlas* spAtlas_create(const char* data, int length, const char* dir, void* rendererObject);
/* Reads the file through the read hook; the directory is the part of path
 * before its last slash or backslash. */
spAtlas* spAtlas_createFromFile(const char* path, void* rendererObject);
/* Calls the dispose-texture hook per page, then frees everything. */
void spAtlas_dispose(spAtlas* self);
spAtlasRegion* spAtlas_findRegion(const spAtlas* self, const char* name);

#ifdef __cplusplus
}
#endif

#endif
