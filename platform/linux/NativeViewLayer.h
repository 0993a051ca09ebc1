// Native views over the GL view: a movie, a web page, any later view that
// draws a picture of its own. Such a view is one of the GL view's subview
// records (UIView.h) whose `content` names the NativeViewContent that gives
// its picture and takes its touches. The records' order is the view order:
// a later record lies in front of an earlier one; a hidden record, or one
// whose content is gone, neither draws nor takes touches.
//
// Drawing: at every presentation the GL view (EngineGLView::swapBuffers)
// draws each visible record's current picture, back to front, at the
// record's frame (points x the view's content scale) over the game's frame.
// The result is a frame of its own: the game's back buffer keeps exactly
// what the game drew (a view that is hidden or removed leaves no trace, even
// in a game that does not redraw), and the presented frame, which the host
// captures, shows the views. The window's overlays (toasts, splash images)
// are drawn over the presented frame, so they stay in front of native views.
// A picture is uploaded only when its serial changes.
//
// Touches: one hit test decides who owns a touch when it begins: the
// frontmost visible record whose content takes touches and whose frame
// holds the point, else the game. A touch stays with its owner until it ends
// or is cancelled, wherever it moves; the owner gets every phase in its own
// coordinates (points from its frame's top-left corner), and the game never
// sees it. A touch whose owner went away meanwhile goes nowhere.
//
// Main thread only: contents may make pictures on other threads, but hand
// them out here, and touches are delivered here.
#pragma once

#include "base/Types.h"
#include "platform/linux/UIView.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// One picture of a native view.
struct NativePicture {
    enum class Format : uint8_t {
        RGBA,              // bytes R, G, B, A; straight alpha
        BGRAPremultiplied, // bytes B, G, R, A; colour premultiplied by alpha
    };

    Format format = Format::RGBA;
    int width = 0;
    int height = 0;
    // Bytes from the start of one row to the next (rows top first); at least width * 4.
    size_t stride = 0;
    const uint8_t* pixels = nullptr;
    // Keeps `pixels` valid while the picture is held.
    std::shared_ptr<const void> owner;
    // Changes whenever the pixels change. While it stays the same the
    // uploaded picture is drawn again and `pixels` is not read; 0 uploads
    // the pixels at every presentation.
    uint64_t serial = 0;
    // Where the picture goes, in points of the view's own coordinates; the
    // view's bounds when empty. What falls outside the view's frame is cut.
    engine::FloatRect placement;

    bool isEmpty() const { return !pixels || width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 4; }
};

// What a native view supplies.
class NativeViewContent {
public:
    enum class TouchPhase { Began, Moved, Ended, Cancelled };

    virtual ~NativeViewContent() = default;

    // The picture to show now; an empty one draws nothing. Called at each
    // presentation while the view is visible; must not change the views.
    virtual NativePicture currentPicture() = 0;
    // Whether touches that begin on the view are its own; when not, they go
    // to whatever lies behind it (other native views, then the game).
    virtual bool takesTouches() const { return true; }
    // Touches it owns, in its own coordinates (points from its top-left).
    virtual void touches(TouchPhase phase, const std::vector<UITouch>& touches)
    {
        (void)phase;
        (void)touches;
    }
};

namespace NativeViews {

// Whether any record of the view is a visible native view.
bool anyVisible(const UIView& view);

// The frontmost visible record whose content takes touches and whose frame
// (points of the view) holds the point; null when the point is the game's.
const UISubviewRecord* hitTest(const UIView& view, float x, float y);

// A w x h picture scaled into `bounds` keeping its aspect: whole and
// centred (fit), or covering the bounds and centred (fill). The bounds
// themselves for a picture without size.
engine::FloatRect aspectFit(double width, double height, const engine::FloatRect& bounds);
engine::FloatRect aspectFill(double width, double height, const engine::FloatRect& bounds);

// Decides and remembers who owns each touch (see the header comment).
class TouchRouter {
public:
    // Hands the touches owned by native views (and those that begin on one)
    // to their views and answers the rest, which are the game's.
    // `gameOwns` tells whether the game already holds a touch identity (a
    // repeated "began" of a game touch stays the game's).
    std::vector<UITouch> route(const UIView& view, NativeViewContent::TouchPhase phase,
                               const std::vector<UITouch>& touches,
                               const std::function<bool(uint64_t identity)>& gameOwns);

    // Touch identities a native view owns now.
    size_t ownedCount() const { return _owners.size(); }

private:
    struct Owner {
        std::weak_ptr<NativeViewContent> content;
        int tag = 0;
    };
    std::unordered_map<uint64_t, Owner> _owners;
};

// Draws the visible records' pictures with OpenGL ES 2. Every call needs the
// same context current (the one its textures and program belong to).
class Compositor {
public:
    Compositor() = default;
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Draws into the framebuffer bound now, `width` x `height` pixels, at
    // `scale` pixels per point of `view`, back to front. Textures of records
    // no longer visible are released. Leaves GL state of its own.
    void draw(const UIView& view, int width, int height, float scale);
    // Releases every GL object (the context must be current).
    void releaseAll();
    // Pictures uploaded so far (each serial change is one upload).
    uint64_t uploads() const { return _uploads; }
    bool holdsTextures() const { return !_textures.empty(); }

private:
    struct Texture {
        uint32_t name = 0;
        const NativeViewContent* content = nullptr;
        uint64_t serial = 0;
        int width = 0;
        int height = 0;
    };
    bool prepareProgram();
    bool upload(Texture& texture, const NativePicture& picture);

    std::map<int, Texture> _textures; // by record tag
    uint32_t _program = 0;
    uint32_t _buffer = 0;
    int _positionLocation = -1;
    int _texCoordLocation = -1;
    int _samplerLocation = -1;
    int _bgraLocation = -1;
    bool _programFailed = false;
    bool _rowLength = false; // ES 3: padded rows upload in one call
    uint64_t _uploads = 0;
};

} // namespace NativeViews
