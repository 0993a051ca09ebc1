// What the Spine integration gives the Spine runtime: files are read through
// the engine's file service, atlas pages get their textures from a settable
// page loader (textures the script made, see spine._initSkeletonRenderer)
// together with the page's filtering and wrapping, and the runtime's log
// lines go to the engine's log. Main thread only.
#pragma once

#include "kits/spine/spine.h"

namespace engine {
namespace middleware {
class Texture2D;
}
} // namespace engine

// Page file name (as the atlas names it) to the page's texture, null for none.
using SpinePageTextureLoader = engine::middleware::Texture2D* (*)(const char* pageFileName);

// The process-wide page loader; null (the default) gives pages no texture.
void setSpinePageTextureLoader(SpinePageTextureLoader loader);
SpinePageTextureLoader spinePageTextureLoader();

// The page takes one reference on its texture, hands the page's filters and
// wraps to the texture's parameter callback and takes the texture's size
// (the atlas's own size stays when the texture has none yet).
void spineHookCreatePageTexture(spAtlasPage* page, const char* path);
// For a renderer given an atlas already loaded: one more reference on the
// page's texture and its parameters handed to it again, as loading did. The
// texture, or null when the page has none (then nothing happens).
engine::middleware::Texture2D* spineTakePageTextureAgain(const spAtlasPage* page);
// Drops the page's reference on its texture.
void spineHookDisposePageTexture(spAtlasPage* page);
// The whole file as a block the runtime frees; null and 0 for a missing or
// empty file, or one larger than the runtime reads.
char* spineHookReadFile(const char* path, int* length);

// Installs the three hooks above and the log hook in the runtime (idempotent;
// every path that builds an atlas or reads skeleton data calls it first).
void installSpineRuntimeHooks();

// While one lives, the runtime packs the records it makes (see
// spBeginPacking): a renderer's skeleton data, skeleton and animation state
// are made inside one, so each skeleton's frame reads a few runs of memory.
class SpinePackingScope {
public:
    SpinePackingScope() { spBeginPacking(); }
    ~SpinePackingScope() { spEndPacking(); }
    SpinePackingScope(const SpinePackingScope&) = delete;
    SpinePackingScope& operator=(const SpinePackingScope&) = delete;
};
