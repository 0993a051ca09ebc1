// Native views over the GL view: a movie, a web page, any later view that
// draws a picture of its own. Such a view is one of the GL view's subview
// records (UIView.h) whose `content` names the NativeViewContent that gives
// its picture and takes its touches. The records' order is the view order:
// a later record lies in front of an earlier one; a hidden record, or one
// whose content is gone, neither draws nor takes touches.
//
// Drawing: at every presentation the GL view (EngineGLView::swapBuffers)
// draws each visible record's current picture, back to front, at the
// record's frame (points x the view's content scale) over the game's frame,
// and presents the result, which the host captures. The game's back buffer
// keeps exactly what the game drew (a view that is hidden or removed leaves
// no trace, even in a game that does not redraw): the pixels the views
// covered get the game's back once presented, or the views are drawn on a
// frame of their own with the game's pixels around them. The window's overlays
// (toasts, splash images) are drawn over the presented frame, so they stay
// in front of native views. A picture is uploaded only when its serial
// changes; with no native view visible, presenting costs nothing more.
//
// Touches: one hit test decides who owns a touch when it begins: the
// frontmost visible record whose content takes touches and whose frame
// holds the point, else the game. A touch stays with its owner until it ends
// or is cancelled, wherever it moves; the owner gets every phase in its own
// coordinates (points from its frame's top-left corner), and the game never
// sees it. A touch whose owner went away meanwhile goes nowhere; a touch
// that begins with its identity after that (the end never came) is a new
// one, hit-tested afresh.
//
// Main thread only: contents may make pictures on other threads, but hand
// them out here, and touches are delivered here.
#pragma once

#include "base/Types.h"
#include "platform/linux/NativeViewStorage.h"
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
    // Every pixel's alpha is 255: the picture covers what lies under it and
    // is drawn without blending (cheaper on a software rasterizer).
    bool opaque = false;
    // When not 0: the serial of the picture these pixels were drawn over in
    // place, from which only rows changedTop to changedBottom - 1 differ
    // (none when they are equal). Whoever holds that picture's pixels may
    // take those rows alone.
    uint64_t changedSince = 0;
    int changedTop = 0, changedBottom = 0;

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

// Draws the visible records' pictures with OpenGL ES 2, in the context of
// the frame they go on (the GL view's own: no second context, no copy of the
// frame). Every call needs that context current and leaves its GL state as
// it found it, so a game's cached state stays true.
//
// With ES 3, an opaque picture (a movie, most web pages) is never uploaded:
// when its serial changes, the pixels of the box it covers are picked from
// it on the CPU (shared with a few threads for a large box) straight into
// the frame's format, so its cost follows the box it shows in, not its own
// size; a picture that tells which of its rows changed since the one picked
// last (text typed into a box) has only the box's rows that read them
// picked and sent again. Any other picture is uploaded when its serial changes; one larger
// than kWholeUploadBytes (a very large web page) goes up in bands of
// kBandUploadBytes, one band per presentation, so that no presentation
// stalls the game on it; the view shows its previous picture meanwhile, and
// nothing before its first one is complete.
class Compositor {
public:
    static constexpr size_t kWholeUploadBytes = size_t(8) << 20;
    static constexpr size_t kBandUploadBytes = size_t(4) << 20;
    // Pixels picked here go up at most this many bytes at a time (a larger
    // box in runs of rows), so that a first large picture does not fault in
    // a buffer of its size on the main thread.
    static constexpr size_t kStagingBytes = size_t(1) << 20;

    // Pixels of the frame, GL's way (rows counted from the bottom).
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
    };

    Compositor() = default;
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Uploads what changed and works out where the visible records'
    // pictures go on a `width` x `height` frame at `scale` pixels per point
    // of `view`, whose colour buffer has the internal format `frameFormat`
    // (GL_RGBA8, GL_RGB565); answers the box they cover (empty when nothing
    // is drawn). Textures of records no longer visible are released.
    Box prepare(const UIView& view, int width, int height, float scale, uint32_t frameFormat);
    struct Shown;
    // Draws the prepared pictures, back to front, into the framebuffer bound
    // now (the same frame), or only those of the records tagged in `only`
    // when given. May be called again to draw them once more. `showing`,
    // when given, is what that framebuffer shows already (a shown() list):
    // of an opaque picture drawn over the one it shows there, only the rows
    // that changed are copied. Answers the pixels it copied or drew.
    int64_t render(int width, int height, const std::vector<int>* only = nullptr,
                   const std::vector<Shown>* showing = nullptr);
    // The box a picture filling a record of `frame` (points) covers on a
    // `width` x `height` frame at `scale` pixels per point; empty when none.
    static Box boxOf(const engine::FloatRect& frame, float scale, int width, int height);
    // What the prepared pictures show and where, back to front. Two lists
    // that are the same draw the same pixels in the same places.
    struct Shown {
        int tag = 0;
        uint64_t content = 0; // the picture's serial, or its texture's version
        bool changing = false; // its pixels are taken anew at every presentation
        Box box;               // the pixels it covers
        float quad[16] = {};
        bool opaque = false;   // covers its box whole
    };
    std::vector<Shown> shown() const;
    // When `now` lays the same opaque pictures in the same places as
    // `before` and only what some show changed: the tags of the pictures to
    // draw again over a frame that shows `before` (those that changed and
    // any in front of them that they overlap), and true. False when more
    // changed (everything is drawn again).
    static bool changedPictures(const std::vector<Shown>& before, const std::vector<Shown>& now,
                                std::vector<int>* tags);
    // Storage for the pictures' textures in the frame's format: taken from
    // it when one of the size is kept or made ahead, given back when a view
    // goes; null (the default) makes and deletes them here.
    void setStorage(NativeViewStorage* storage) { _storage = storage; }
    // Lets go of the pictures of every view (their textures go back to the
    // storage); the program stays for the next views.
    void releasePictures();
    // Releases every GL object (the context must be current).
    void releaseAll();
    // Pictures uploaded so far (each serial change is one upload).
    uint64_t uploads() const { return _uploads; }
    // Bytes sent to textures by the last prepare.
    size_t lastUploadBytes() const { return _lastUploadBytes; }
    bool holdsTextures() const { return !_textures.empty(); }

private:
    struct Texture {
        uint32_t name = 0;
        const NativeViewContent* content = nullptr;
        uint64_t serial = 0; // of the picture whose upload began last
        int width = 0;
        int height = 0;
        int rowsDone = 0;      // rows of the upload under way
        bool inProgress = false;
        bool drawable = false; // a whole picture is in
        bool linear = true;
        uint64_t version = 0; // changes with every upload into it
        // An opaque picture as drawn at its place (ES 3), copied into each
        // frame: sampled once per picture rather than at every presentation.
        uint32_t shownFramebuffer = 0;
        uint32_t shownTexture = 0;
        int shownWidth = 0, shownHeight = 0;
        uint32_t shownFormat = 0; // the frame's, so the copy is a plain copy
        uint64_t shownVersion = 0;     // of the texture drawn in, or
        uint64_t shownSerial = 0;      // of the picture sampled here
        bool shownSampledHere = false; // which of the two
        int shownBox[4] = {};
        float shownQuad[16] = {};
        bool shownValid = false;
    };
    struct Placed {
        int tag = 0;
        uint32_t texture = 0;
        int scissor[4] = {};
        float quad[16] = {};
        bool bgra = false;
        bool opaque = false;
        // An opaque picture is sampled here, straight into the frame's
        // format (nearest at its size or smaller, else linear, as GL would),
        // and never uploaded whole: `picture` holds it, `edges` is where it
        // goes (left, top, right, bottom in frame pixels, rows from the top).
        bool sampledHere = false;
        bool linear = false;
        NativePicture picture;
        double edges[4] = {};
    };
    void learnContext();
    bool prepareProgram();
    void pointAttributes() const;
    void upload(Texture& texture, const NativePicture& picture);
    void drawQuad(const Placed& placed) const;
    bool copyShown(Texture& texture, const Placed& placed, int width, int height, bool overPrevious,
                   int64_t* copied);
    void sampleShown(const Placed& placed, int height, int firstRow, int rowCount);
    bool rowsReading(const Placed& placed, int height, int top, int bottom, int* firstRow, int* rowCount) const;
    void releaseTexture(Texture& texture);

    std::map<int, Texture> _textures; // by record tag
    std::vector<Placed> _placed;
    uint32_t _program = 0;
    uint32_t _buffer = 0;
    uint32_t _vertexArray = 0; // ES 3: attributes of our own, the game's untouched
    int _positionLocation = -1;
    int _texCoordLocation = -1;
    int _samplerLocation = -1;
    int _bgraLocation = -1;
    bool _programFailed = false;
    bool _contextKnown = false;
    bool _es3 = false; // padded rows upload in one call; state of ES 3 kept
    int _maxTextureSize = 0;
    uint32_t _frameFormat = 0; // of the frame being prepared
    uint64_t _uploads = 0;
    size_t _lastUploadBytes = 0;
    NativeViewStorage* _storage = nullptr;
    // Pixels sampled here, on their way to a texture (kStagingBytes at most).
    std::vector<uint8_t> _sampled;
    std::vector<int> _sampledColumns; // the picture's column for each of the box's
    // Linear sampling: the second column and its weight for each of the
    // box's (the first in _sampledColumns).
    std::vector<int> _sampledRight;
    std::vector<uint16_t> _sampledWeights; // four times each, one for each byte
};

// The pixels of a width x height frame that none of `covered` covers, as
// boxes that do not overlap (rows of boxes, bottom first).
std::vector<Compositor::Box> uncovered(const std::vector<Compositor::Box>& covered, int width, int height);

} // namespace NativeViews
