// What renderers made from the same skeleton and atlas share: the atlas, the
// integration's attachment loader over it and the skeleton data read through
// that loader (bones, slots, skins with their attachments and vertex records,
// animations and their timelines). None of it changes after loading: each
// renderer's skeleton, animation state and state data (mixes) are its own,
// and the attachments' vertex records are scratch that every renderer
// rewrites in full before copying them out within its own frame.
//
// A set is shared by the bytes it was read from: the skeleton file's
// contents (read again for every renderer, so a file replaced on disk gives
// new data), the reader, the scale, the atlas text and directory and, for an
// atlas given as text by a script, every page texture offered with its size
// at the time (the pages take their size from it). It is freed when the last
// renderer holding it lets it go. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kits/spine/spine.h"

struct EngineAttachmentLoader;

namespace engine {
namespace middleware {
class Texture2D;
}
} // namespace engine

namespace spine {

// What an atlas is built from.
struct SpineAtlasSource {
    std::string text;
    std::string directory;
    // Page file name to the texture that page takes, for an atlas given as
    // text by a script; empty for an atlas file, whose pages get no texture.
    std::vector<std::pair<std::string, engine::middleware::Texture2D*>> pageTextures;
};

class SharedSkeletonData;

// One renderer's hold on a set. Each hold stands for one reference on every
// page texture, as a renderer's own atlas would hold: the pages hold one for
// the set's first renderer, and one that finds the set already loaded takes
// its own (having the page's parameters handed to the texture again, as
// loading the atlas did). A hold that goes while others remain gives one
// back; the last leaves it to the pages, which go with the set.
class SkeletonDataHold {
public:
    explicit SkeletonDataHold(std::shared_ptr<SharedSkeletonData> set);
    ~SkeletonDataHold();
    SkeletonDataHold(const SkeletonDataHold&) = delete;
    SkeletonDataHold& operator=(const SkeletonDataHold&) = delete;

    spAtlas* atlas() const;
    EngineAttachmentLoader* loader() const;
    // Null when the skeleton file could not be read or parsed.
    spSkeletonData* data() const;
    // True for the first caller of the set only: the renderer that runs a
    // frame's code once before the first pass (SpineAnimation).
    bool takePassWarming();
    // Whether another renderer holds the same set.
    bool isShared() const { return _set.use_count() > 1; }

private:
    std::shared_ptr<SharedSkeletonData> _set;
    std::vector<engine::middleware::Texture2D*> _pageTextures;
};

enum class SkeletonFormat { Json, Binary };

// The set for these sources, loaded now unless one made from the same bytes
// is alive. Null when the atlas cannot be made (the runtime logged why); a
// set whose skeleton data cannot be read is this renderer's alone (its
// atlas still holds the page textures, as a renderer's own atlas would).
std::shared_ptr<SkeletonDataHold> holdSkeletonData(SkeletonFormat format, const std::string& skeletonDataFile,
                                                   const SpineAtlasSource& atlas, float scale);

// A set over an atlas made by the caller (owned from now on): never shared.
std::shared_ptr<SkeletonDataHold> holdOwnSkeletonData(SkeletonFormat format, const std::string& skeletonDataFile,
                                                      spAtlas* atlas, float scale);

// How many sets are alive and shared through the registry (tests).
size_t sharedSkeletonDataCount();

} // namespace spine
