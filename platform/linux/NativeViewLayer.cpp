// Native views over the GL view: hit test, touch ownership and drawing
// (see NativeViewLayer.h).
#include "platform/linux/NativeViewLayer.h"

#include "base/Log.h"

#include <pthread.h>
#include <GLES3/gl3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace NativeViews {
namespace {

std::shared_ptr<NativeViewContent> visibleContent(const UISubviewRecord& record)
{
    if (record.hidden || record.frame.width <= 0 || record.frame.height <= 0)
        return nullptr;
    return record.content.lock();
}

bool contains(const engine::FloatRect& frame, float x, float y)
{
    return x >= frame.x && y >= frame.y && x < frame.x + frame.width && y < frame.y + frame.height;
}

const UISubviewRecord* recordWithTag(const UIView& view, int tag)
{
    for (const UISubviewRecord& record : view.subviews())
        if (record.tag == tag)
            return &record;
    return nullptr;
}

// Premultiplies straight colour; swaps blue and red of BGRA pictures.
const char* const kVertexShader = "attribute vec2 a_position;\n"
                                  "attribute vec2 a_texCoord;\n"
                                  "varying vec2 v_texCoord;\n"
                                  "void main() {\n"
                                  "    v_texCoord = a_texCoord;\n"
                                  "    gl_Position = vec4(a_position, 0.0, 1.0);\n"
                                  "}\n";
const char* const kFragmentShader = "precision mediump float;\n"
                                    "uniform sampler2D u_picture;\n"
                                    "uniform bool u_bgraPremultiplied;\n"
                                    "varying vec2 v_texCoord;\n"
                                    "void main() {\n"
                                    "    vec4 c = texture2D(u_picture, v_texCoord);\n"
                                    "    gl_FragColor = u_bgraPremultiplied ? c.bgra : vec4(c.rgb * c.a, c.a);\n"
                                    "}\n";

GLuint compile(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        engine::printLog("NativeViews: shader does not compile: %s", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

bool anyVisible(const UIView& view)
{
    for (const UISubviewRecord& record : view.subviews())
        if (visibleContent(record))
            return true;
    return false;
}

const UISubviewRecord* hitTest(const UIView& view, float x, float y)
{
    const std::vector<UISubviewRecord>& records = view.subviews();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        std::shared_ptr<NativeViewContent> content = visibleContent(*it);
        if (content && content->takesTouches() && contains(it->frame, x, y))
            return &*it;
    }
    return nullptr;
}

namespace {

// The picture scaled by the smaller (fit) or larger (fill) of the two
// ratios, centred in the bounds.
engine::FloatRect scaledCentred(double width, double height, const engine::FloatRect& bounds, bool cover)
{
    if (!(width > 0) || !(height > 0))
        return bounds;
    const double across = bounds.width / width, down = bounds.height / height;
    const double scale = cover ? std::max(across, down) : std::min(across, down);
    const double w = width * scale, h = height * scale;
    return engine::FloatRect(static_cast<float>(bounds.x + (bounds.width - w) / 2),
                             static_cast<float>(bounds.y + (bounds.height - h) / 2), static_cast<float>(w),
                             static_cast<float>(h));
}

} // namespace

engine::FloatRect aspectFit(double width, double height, const engine::FloatRect& bounds)
{
    return scaledCentred(width, height, bounds, false);
}

engine::FloatRect aspectFill(double width, double height, const engine::FloatRect& bounds)
{
    return scaledCentred(width, height, bounds, true);
}

// --- touches -----------------------------------------------------------------------

std::vector<UITouch> TouchRouter::route(const UIView& view, NativeViewContent::TouchPhase phase,
                                        const std::vector<UITouch>& touches,
                                        const std::function<bool(uint64_t)>& gameOwns)
{
    using Phase = NativeViewContent::TouchPhase;
    struct Delivery {
        std::shared_ptr<NativeViewContent> content;
        std::vector<UITouch> touches;
    };
    std::vector<Delivery> deliveries;
    std::vector<UITouch> game;
    auto deliver = [&deliveries](const std::shared_ptr<NativeViewContent>& content, const UITouch& local) {
        for (Delivery& d : deliveries)
            if (d.content == content) {
                d.touches.push_back(local);
                return;
            }
        deliveries.push_back({content, {local}});
    };

    // Whether the view a touch belongs to is still there to take it.
    auto ownerPresent = [&view](const Owner& owner) {
        const UISubviewRecord* record = recordWithTag(view, owner.tag);
        const std::shared_ptr<NativeViewContent> content = owner.content.lock();
        return record && content && record->content.lock() == content;
    };

    for (const UITouch& touch : touches) {
        auto owned = _owners.find(touch.identity);
        if (owned != _owners.end() && phase == Phase::Began && !ownerPresent(owned->second)) {
            // The end of the touch that had this identity never came and its
            // view is gone: this is a new touch.
            _owners.erase(owned);
            owned = _owners.end();
        }
        if (owned == _owners.end()) {
            const UISubviewRecord* hit = nullptr;
            if (phase == Phase::Began && !(gameOwns && gameOwns(touch.identity)))
                hit = hitTest(view, touch.x, touch.y);
            if (!hit) {
                game.push_back(touch);
                continue;
            }
            owned = _owners.emplace(touch.identity, Owner{hit->content, hit->tag}).first;
        } else if (phase == Phase::Began) {
            continue; // already down on its view
        }
        // Where the view is now: it may have moved since the touch began.
        const UISubviewRecord* record = recordWithTag(view, owned->second.tag);
        std::shared_ptr<NativeViewContent> content = owned->second.content.lock();
        if (phase == Phase::Ended || phase == Phase::Cancelled)
            _owners.erase(owned);
        if (!record || !content || record->content.lock() != content)
            continue;
        deliver(content, UITouch{touch.identity, touch.x - record->frame.x, touch.y - record->frame.y});
    }
    // Views are told last: what they do (a script listener) may change the
    // records or the view itself.
    for (Delivery& d : deliveries)
        d.content->touches(phase, d.touches);
    return game;
}

// --- drawing -----------------------------------------------------------------------

namespace {

// The GL state the compositor changes, read when it starts and put back when
// it ends: it draws in the game's own context, between the game's frames.
class SavedState {
public:
    SavedState(bool es3, bool vertexArrays, GLint positionLocation, GLint texCoordLocation) : _es3(es3)
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &_program);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &_arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &_activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &_texture);
        glGetIntegerv(GL_VIEWPORT, _viewport);
        glGetIntegerv(GL_SCISSOR_BOX, _scissor);
        glGetBooleanv(GL_COLOR_WRITEMASK, _colorMask);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &_blendEquation[0]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &_blendEquation[1]);
        glGetIntegerv(GL_BLEND_SRC_RGB, &_blendFunc[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &_blendFunc[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &_blendFunc[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &_blendFunc[3]);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &_unpackAlignment);
        for (size_t i = 0; i < kCapabilityCount; ++i)
            _enabled[i] = (i < kES2Capabilities || es3) && glIsEnabled(kCapabilities[i]);
        if (es3) {
            glGetIntegerv(GL_UNPACK_ROW_LENGTH, &_unpack[0]);
            glGetIntegerv(GL_UNPACK_SKIP_ROWS, &_unpack[1]);
            glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &_unpack[2]);
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &_unpackBuffer);
            glGetIntegerv(GL_SAMPLER_BINDING, &_sampler);
            glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &_vertexArray);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &_readFramebuffer);
            glGetIntegerv(GL_RENDERBUFFER_BINDING, &_renderbuffer);
            // Pixels come from memory, filtering from the texture itself.
            if (_unpackBuffer)
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            if (_sampler)
                glBindSampler(0, 0);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        }
        // Without a vertex array of its own the compositor sets the
        // attributes of the game's.
        _attributesSaved = !vertexArrays;
        if (_attributesSaved)
            for (int i = 0; i < 2; ++i)
                saveAttribute(_attributes[i], i == 0 ? positionLocation : texCoordLocation);
    }

    ~SavedState()
    {
        if (_attributesSaved)
            for (const Attribute& a : _attributes)
                restoreAttribute(a);
        glUseProgram(static_cast<GLuint>(_program));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(_arrayBuffer));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(_texture));
        glActiveTexture(static_cast<GLenum>(_activeTexture));
        glViewport(_viewport[0], _viewport[1], _viewport[2], _viewport[3]);
        glScissor(_scissor[0], _scissor[1], _scissor[2], _scissor[3]);
        glColorMask(_colorMask[0], _colorMask[1], _colorMask[2], _colorMask[3]);
        glBlendEquationSeparate(static_cast<GLenum>(_blendEquation[0]), static_cast<GLenum>(_blendEquation[1]));
        glBlendFuncSeparate(static_cast<GLenum>(_blendFunc[0]), static_cast<GLenum>(_blendFunc[1]),
                            static_cast<GLenum>(_blendFunc[2]), static_cast<GLenum>(_blendFunc[3]));
        glPixelStorei(GL_UNPACK_ALIGNMENT, _unpackAlignment);
        for (size_t i = 0; i < kCapabilityCount; ++i) {
            if (i >= kES2Capabilities && !_es3)
                continue;
            if (_enabled[i])
                glEnable(kCapabilities[i]);
            else
                glDisable(kCapabilities[i]);
        }
        if (_es3) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, _unpack[0]);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, _unpack[1]);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, _unpack[2]);
            if (_unpackBuffer)
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(_unpackBuffer));
            if (_sampler)
                glBindSampler(0, static_cast<GLuint>(_sampler));
            glBindVertexArray(static_cast<GLuint>(_vertexArray));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(_readFramebuffer));
            glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(_renderbuffer));
        }
    }

    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    struct Attribute {
        GLint index = -1;
        GLint enabled = 0, size = 4, type = GL_FLOAT, normalized = 0, stride = 0, buffer = 0;
        void* pointer = nullptr;
    };
    static void saveAttribute(Attribute& a, GLint index)
    {
        a.index = index;
        if (index < 0)
            return;
        const auto i = static_cast<GLuint>(index);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.pointer);
    }
    static void restoreAttribute(const Attribute& a)
    {
        if (a.index < 0)
            return;
        const auto i = static_cast<GLuint>(a.index);
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(a.buffer));
        glVertexAttribPointer(i, a.size, static_cast<GLenum>(a.type), a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                              a.pointer);
        if (a.enabled)
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
    }

    static constexpr GLenum kCapabilities[] = {GL_BLEND,        GL_SCISSOR_TEST,
                                               GL_DEPTH_TEST,   GL_STENCIL_TEST,
                                               GL_CULL_FACE,    GL_DITHER,
                                               GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE,
                                               GL_POLYGON_OFFSET_FILL, GL_RASTERIZER_DISCARD};
    static constexpr size_t kCapabilityCount = sizeof kCapabilities / sizeof kCapabilities[0];
    static constexpr size_t kES2Capabilities = kCapabilityCount - 1;

    bool _es3;
    bool _attributesSaved = false;
    GLint _program = 0, _arrayBuffer = 0, _activeTexture = GL_TEXTURE0, _texture = 0;
    GLint _viewport[4] = {}, _scissor[4] = {};
    GLboolean _colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLint _blendEquation[2] = {}, _blendFunc[4] = {};
    GLint _unpackAlignment = 4;
    GLint _unpack[3] = {};
    GLint _unpackBuffer = 0, _sampler = 0, _vertexArray = 0, _readFramebuffer = 0, _renderbuffer = 0;
    bool _enabled[kCapabilityCount] = {};
    Attribute _attributes[2];
};

} // namespace

Compositor::~Compositor()
{
    // The GL objects belong to a context that may be gone by now; the owner
    // releases them while it is current (releaseAll).
}

void Compositor::releaseTexture(Texture& texture)
{
    if (texture.name)
        glDeleteTextures(1, &texture.name);
    if (texture.shownFramebuffer)
        glDeleteFramebuffers(1, &texture.shownFramebuffer);
    if (texture.shownTexture) {
        if (_storage)
            _storage->give({NativeViewStorage::Kind::Texture, texture.shownWidth, texture.shownHeight,
                            texture.shownFormat},
                           texture.shownTexture);
        else
            glDeleteTextures(1, &texture.shownTexture);
    }
    texture = Texture();
}

void Compositor::releasePictures()
{
    for (auto& entry : _textures)
        releaseTexture(entry.second);
    _textures.clear();
    _placed.clear();
}

void Compositor::releaseAll()
{
    releasePictures();
    if (_program)
        glDeleteProgram(_program);
    if (_buffer)
        glDeleteBuffers(1, &_buffer);
    if (_vertexArray)
        glDeleteVertexArrays(1, &_vertexArray);
    _program = 0;
    _buffer = 0;
    _vertexArray = 0;
    _programFailed = false;
    _contextKnown = false;
}

// The quad's positions and texture coordinates, interleaved in the buffer
// bound now.
void Compositor::pointAttributes() const
{
    glEnableVertexAttribArray(static_cast<GLuint>(_positionLocation));
    glEnableVertexAttribArray(static_cast<GLuint>(_texCoordLocation));
    glVertexAttribPointer(static_cast<GLuint>(_positionLocation), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(static_cast<GLuint>(_texCoordLocation), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
}

// What the context is: read once, and without compiling anything (opaque
// pictures on ES 3 never need the program).
void Compositor::learnContext()
{
    if (_contextKnown)
        return;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    _es3 = version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
    _contextKnown = true;
}

// The program that draws pictures as textured quads, compiled the first time
// a picture is drawn that way (a compile costs tens of milliseconds).
bool Compositor::prepareProgram()
{
    if (_program)
        return true;
    if (_programFailed)
        return false;
    learnContext();
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    GLuint program = vertex && fragment ? glCreateProgram() : 0;
    if (program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            engine::printLog("NativeViews: the picture program does not link");
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vertex)
        glDeleteShader(vertex);
    if (fragment)
        glDeleteShader(fragment);
    if (!program) {
        _programFailed = true;
        return false;
    }
    _program = program;
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texCoordLocation = glGetAttribLocation(program, "a_texCoord");
    _samplerLocation = glGetUniformLocation(program, "u_picture");
    _bgraLocation = glGetUniformLocation(program, "u_bgraPremultiplied");
    glGenBuffers(1, &_buffer);
    if (_es3) {
        // The program's attributes live in a vertex array of their own.
        GLint previous = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous);
        GLint previousBuffer = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
        glGenVertexArrays(1, &_vertexArray);
        glBindVertexArray(_vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, _buffer);
        pointAttributes();
        glBindVertexArray(static_cast<GLuint>(previous));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
    }
    return true;
}

void Compositor::upload(Texture& texture, const NativePicture& picture)
{
    if (!texture.name) {
        glGenTextures(1, &texture.name);
        glBindTexture(GL_TEXTURE_2D, texture.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        texture.linear = true;
    } else {
        glBindTexture(GL_TEXTURE_2D, texture.name);
    }
    if (texture.width != picture.width || texture.height != picture.height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        texture.width = picture.width;
        texture.height = picture.height;
        texture.drawable = false;
        texture.inProgress = false;
    }
    if (!texture.inProgress) {
        // A new picture: its upload starts at the top.
        texture.inProgress = true;
        texture.rowsDone = 0;
        texture.serial = picture.serial;
    }
    // Rows of a later picture may follow rows of an earlier one; the
    // texture then keeps the serial the upload began with, and the picture
    // goes up again whole at the next presentation.
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    const size_t wholeBytes = rowBytes * static_cast<size_t>(picture.height);
    const int band = wholeBytes <= kWholeUploadBytes
                         ? picture.height
                         : std::max(1, static_cast<int>(kBandUploadBytes / rowBytes));
    const int first = texture.rowsDone;
    const int rows = std::min(band, picture.height - first);
    const uint8_t* pixels = picture.pixels + picture.stride * static_cast<size_t>(first);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (picture.stride == rowBytes) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, picture.width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else if (_es3 && picture.stride % 4 == 0) {
        // ES 3 reads padded rows in one go.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(picture.stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, picture.width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        for (int y = 0; y < rows; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first + y, picture.width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels + picture.stride * static_cast<size_t>(y));
    }
    _lastUploadBytes += rowBytes * static_cast<size_t>(rows);
    ++texture.version;
    texture.rowsDone = first + rows;
    if (texture.rowsDone >= picture.height) {
        texture.inProgress = false;
        texture.drawable = true;
        ++_uploads;
    }
}

namespace {

// The pixels a picture placed from (x0, y0) to (x1, y1) (frame pixels, rows
// from the top) covers in a record's frame: those whose centres it holds
// (an opaque picture's box is copied whole), inside the frame and the view;
// false when there are none.
bool coveredPixels(const engine::FloatRect& frame, double x0, double y0, double x1, double y1, double s, int width,
                   int height, double* left, double* top, double* right, double* bottom)
{
    auto centre = [](double edge) { return std::ceil(edge - 0.5); };
    *left = std::max({0.0, std::floor(frame.x * s), centre(x0)});
    *top = std::max({0.0, std::floor(frame.y * s), centre(y0)});
    *right = std::min({double(width), std::ceil((frame.x + frame.width) * s), centre(x1)});
    *bottom = std::min({double(height), std::ceil((frame.y + frame.height) * s), centre(y1)});
    return *right > *left && *bottom > *top;
}

} // namespace

Compositor::Box Compositor::boxOf(const engine::FloatRect& frame, float scale, int width, int height)
{
    const double s = scale;
    const double x0 = frame.x * s, y0 = frame.y * s, x1 = x0 + frame.width * s, y1 = y0 + frame.height * s;
    double left, top, right, bottom;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !coveredPixels(frame, x0, y0, x1, y1, s, width, height, &left, &top, &right, &bottom))
        return Box();
    return Box{static_cast<int>(left), static_cast<int>(height - bottom), static_cast<int>(right - left),
               static_cast<int>(bottom - top)};
}

Compositor::Box Compositor::prepare(const UIView& view, int width, int height, float scale, uint32_t frameFormat)
{
    _frameFormat = frameFormat;
    _placed.clear();
    _lastUploadBytes = 0;
    Box box;
    const bool visibleAny = anyVisible(view);
    if (visibleAny && width > 0 && height > 0 && scale > 0 && std::isfinite(scale)) {
        learnContext();
        SavedState saved(_es3, _vertexArray != 0, _positionLocation, _texCoordLocation);
        int left = width, bottom = height, right = 0, top = 0;
        for (const UISubviewRecord& record : view.subviews()) {
            std::shared_ptr<NativeViewContent> content = visibleContent(record);
            if (!content)
                continue;
            const NativePicture picture = content->currentPicture();
            if (picture.isEmpty())
                continue;
            Texture& texture = _textures[record.tag];
            if (texture.content != content.get()) {
                // Another content under the same tag: nothing of the old one shows.
                texture.content = content.get();
                texture.serial = 0;
                texture.drawable = false;
                texture.inProgress = false;
            }
            if (picture.width > _maxTextureSize || picture.height > _maxTextureSize) {
                if (texture.serial != picture.serial || texture.drawable)
                    engine::printLog("NativeViews: a %dx%d picture is larger than a texture can be", picture.width,
                                     picture.height);
                texture.serial = picture.serial;
                texture.drawable = false;
                continue;
            }

            // The view's frame cuts; the picture goes at its placement.
            const engine::FloatRect& frame = record.frame;
            const engine::FloatRect local = picture.placement.width > 0 && picture.placement.height > 0
                                                ? picture.placement
                                                : engine::FloatRect(0, 0, frame.width, frame.height);
            const double s = scale;
            const double x0 = (frame.x + local.x) * s, y0 = (frame.y + local.y) * s;
            const double x1 = x0 + local.width * s, y1 = y0 + local.height * s;
            // A frame or placement that is not a number, or is infinite, shows nothing.
            if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
                !std::isfinite(frame.x * s) || !std::isfinite((frame.x + frame.width) * s) ||
                !std::isfinite(frame.y * s) || !std::isfinite((frame.y + frame.height) * s))
                continue;
            double clipLeft, clipTop, clipRight, clipBottom;
            if (!coveredPixels(frame, x0, y0, x1, y1, s, width, height, &clipLeft, &clipTop, &clipRight,
                               &clipBottom))
                continue;

            // Only a picture drawn larger than it is gets linear filtering
            // (nearest would show its pixels as blocks). At its own size
            // nearest is exact, and smaller it drops rows and columns rather
            // than blend them: on a software rasterizer linear filtering
            // costs about three times as much per pixel (a 720p movie at
            // 1125 pixels wide: 12-15 ms of CPU per picture on llvmpipe).
            const bool linear = (x1 - x0) - picture.width >= 0.5 || (y1 - y0) - picture.height >= 0.5;
            // An opaque picture is picked here, pixel by pixel, into the
            // frame's own format (filtered as GL would filter it), only where
            // it shows: a fraction of what llvmpipe spends to draw it, and the
            // picture never goes up whole, however large it is.
            const bool sampledHere =
                _es3 && picture.opaque && (frameFormat == GL_RGBA8 || frameFormat == GL_RGB565);
            if (!sampledHere) {
                if (!prepareProgram())
                    continue;
                if (texture.inProgress || texture.serial != picture.serial || !picture.serial || !texture.drawable)
                    upload(texture, picture);
                if (!texture.drawable)
                    continue;
            } else {
                // The texture falls behind while pictures are picked here: drawn
                // again (the view grown past the picture's size), it goes up anew.
                texture.drawable = false;
                texture.inProgress = false;
            }
            if (!sampledHere && linear != texture.linear) {
                glBindTexture(GL_TEXTURE_2D, texture.name);
                const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                texture.linear = linear;
            }

            Placed placed;
            placed.tag = record.tag;
            placed.texture = texture.name;
            // GL's rows count from the bottom.
            placed.scissor[0] = static_cast<int>(clipLeft);
            placed.scissor[1] = static_cast<int>(height - clipBottom);
            placed.scissor[2] = static_cast<int>(clipRight - clipLeft);
            placed.scissor[3] = static_cast<int>(clipBottom - clipTop);
            auto clipX = [width](double x) { return static_cast<float>(x / width * 2.0 - 1.0); };
            auto clipY = [height](double y) { return static_cast<float>(1.0 - y / height * 2.0); };
            // Two triangles; texture rows are top first, as the picture's.
            const float quad[] = {
                clipX(x0), clipY(y0), 0, 0, clipX(x1), clipY(y0), 1, 0, clipX(x0), clipY(y1), 0, 1,
                clipX(x1), clipY(y1), 1, 1,
            };
            std::memcpy(placed.quad, quad, sizeof quad);
            placed.bgra = picture.format == NativePicture::Format::BGRAPremultiplied;
            placed.opaque = picture.opaque;
            if (sampledHere) {
                placed.sampledHere = true;
                placed.linear = linear;
                placed.picture = picture;
                const double edges[] = {x0, y0, x1, y1};
                std::memcpy(placed.edges, edges, sizeof edges);
            }
            _placed.push_back(placed);
            left = std::min(left, placed.scissor[0]);
            bottom = std::min(bottom, placed.scissor[1]);
            right = std::max(right, placed.scissor[0] + placed.scissor[2]);
            top = std::max(top, placed.scissor[1] + placed.scissor[3]);
        }
        if (!_placed.empty())
            box = Box{left, bottom, right - left, top - bottom};
    }
    // Pictures of views that are gone or hidden are not kept.
    if (_textures.empty())
        return box;
    std::set<int> visible;
    if (visibleAny)
        for (const UISubviewRecord& record : view.subviews())
            if (visibleContent(record))
                visible.insert(record.tag);
    for (auto it = _textures.begin(); it != _textures.end();) {
        if (visible.count(it->first)) {
            ++it;
            continue;
        }
        releaseTexture(it->second);
        it = _textures.erase(it);
    }
    return box;
}

int64_t Compositor::render(int width, int height, const std::vector<int>* only, const std::vector<Shown>* showing)
{
    if (_placed.empty())
        return 0;
    int64_t pixels = 0;
    SavedState saved(_es3, _vertexArray != 0, _positionLocation, _texCoordLocation);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_SAMPLE_COVERAGE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    if (_es3)
        glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    if (_program) {
        glUseProgram(_program);
        glUniform1i(_samplerLocation, 0);
        glBindBuffer(GL_ARRAY_BUFFER, _buffer);
        if (_vertexArray)
            glBindVertexArray(_vertexArray);
        else
            pointAttributes();
    }
    for (const Placed& placed : _placed) {
        if (only && std::find(only->begin(), only->end(), placed.tag) == only->end())
            continue;
        auto texture = _textures.find(placed.tag);
        const int64_t area = int64_t(placed.scissor[2]) * placed.scissor[3];
        // The framebuffer shows, in this picture's place, the picture it was
        // drawn over.
        const bool overPrevious =
            showing && placed.sampledHere && placed.picture.changedSince != 0 &&
            std::any_of(showing->begin(), showing->end(), [&placed](const Shown& s) {
                return s.tag == placed.tag && !s.changing && s.content == placed.picture.changedSince &&
                       std::memcmp(&s.box, placed.scissor, sizeof placed.scissor) == 0 &&
                       std::memcmp(s.quad, placed.quad, sizeof s.quad) == 0;
            });
        int64_t copied = 0;
        if (placed.opaque && _es3 && texture != _textures.end() &&
            copyShown(texture->second, placed, width, height, overPrevious, &copied)) {
            pixels += copied;
            continue;
        }
        if (placed.sampledHere)
            continue; // never uploaded
        glViewport(0, 0, width, height);
        glScissor(placed.scissor[0], placed.scissor[1], placed.scissor[2], placed.scissor[3]);
        drawQuad(placed);
        pixels += area;
    }
    return pixels;
}

std::vector<Compositor::Shown> Compositor::shown() const
{
    std::vector<Shown> list;
    list.reserve(_placed.size());
    for (const Placed& placed : _placed) {
        Shown shown;
        shown.tag = placed.tag;
        if (placed.sampledHere) {
            shown.content = placed.picture.serial;
            shown.changing = placed.picture.serial == 0;
        } else {
            auto texture = _textures.find(placed.tag);
            shown.content = texture != _textures.end() ? texture->second.version : 0;
        }
        shown.box = Box{placed.scissor[0], placed.scissor[1], placed.scissor[2], placed.scissor[3]};
        std::memcpy(shown.quad, placed.quad, sizeof shown.quad);
        shown.opaque = placed.opaque;
        list.push_back(shown);
    }
    return list;
}

bool Compositor::changedPictures(const std::vector<Shown>& before, const std::vector<Shown>& now,
                                 std::vector<int>* tags)
{
    tags->clear();
    if (before.size() != now.size())
        return false;
    std::vector<Box> redrawn;
    auto overlaps = [](const Box& a, const Box& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    for (size_t i = 0; i < now.size(); ++i) {
        const Shown &x = before[i], &y = now[i];
        if (!x.opaque || !y.opaque || x.tag != y.tag || x.box.x != y.box.x || x.box.y != y.box.y ||
            x.box.width != y.box.width || x.box.height != y.box.height ||
            std::memcmp(x.quad, y.quad, sizeof x.quad) != 0)
            return false;
        const bool changed = x.changing || y.changing || x.content != y.content;
        const bool covers = std::any_of(redrawn.begin(), redrawn.end(),
                                        [&](const Box& box) { return overlaps(box, y.box); });
        if (changed || covers) {
            tags->push_back(y.tag);
            redrawn.push_back(y.box);
        }
    }
    return true;
}

std::vector<Compositor::Box> uncovered(const std::vector<Compositor::Box>& covered, int width, int height)
{
    std::vector<Compositor::Box> boxes;
    if (width <= 0 || height <= 0)
        return boxes;
    // The frame cut along every edge of the covered boxes into cells; the
    // free cells of each row of cells joined into runs.
    std::vector<int> xs = {0, width}, ys = {0, height};
    std::vector<Compositor::Box> inside;
    for (const Compositor::Box& box : covered) {
        const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
        const int x1 = std::min(box.x + std::max(box.width, 0), width);
        const int y1 = std::min(box.y + std::max(box.height, 0), height);
        if (x1 <= x0 || y1 <= y0)
            continue;
        inside.push_back(Compositor::Box{x0, y0, x1 - x0, y1 - y0});
        xs.push_back(x0);
        xs.push_back(x1);
        ys.push_back(y0);
        ys.push_back(y1);
    }
    for (std::vector<int>* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    auto isCovered = [&inside](int x, int y) {
        for (const Compositor::Box& box : inside)
            if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height)
                return true;
        return false;
    };
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        const int y = ys[j], rows = ys[j + 1] - ys[j];
        int runStart = -1;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const bool free = !isCovered(xs[i], y);
            if (free && runStart < 0)
                runStart = xs[i];
            if (!free && runStart >= 0) {
                boxes.push_back(Compositor::Box{runStart, y, xs[i] - runStart, rows});
                runStart = -1;
            }
        }
        if (runStart >= 0)
            boxes.push_back(Compositor::Box{runStart, y, width - runStart, rows});
    }
    return boxes;
}

void Compositor::drawQuad(const Placed& placed) const
{
    glBufferData(GL_ARRAY_BUFFER, sizeof placed.quad, placed.quad, GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, placed.texture);
    if (placed.opaque)
        glDisable(GL_BLEND);
    else
        glEnable(GL_BLEND);
    glUniform1i(_bgraLocation, placed.bgra ? 1 : 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// An opaque picture is drawn (scaled, filtered) into a texture of the box it
// covers once per picture, place or size, and copied into the frame at each
// presentation: a software rasterizer copies rows far faster than it
// samples a texture. The texture has the frame's own format: between two
// formats (a 16-bit frame and a 32-bit texture) llvmpipe's copy is a draw
// that converts every pixel, as dear as sampling the picture. A picture
// sampled here goes into that texture as it is picked. False when the
// texture cannot be drawn into.
bool Compositor::copyShown(Texture& texture, const Placed& placed, int width, int height, bool overPrevious,
                           int64_t* copied)
{
    const int* box = placed.scissor;
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    const bool sameContent = placed.sampledHere
                                 ? texture.shownSampledHere && placed.picture.serial != 0 &&
                                       texture.shownSerial == placed.picture.serial
                                 : !texture.shownSampledHere && texture.shownVersion == texture.version;
    const bool samePlace = texture.shownValid && texture.shownFormat == _frameFormat &&
                           std::memcmp(texture.shownBox, box, sizeof texture.shownBox) == 0 &&
                           std::memcmp(texture.shownQuad, placed.quad, sizeof texture.shownQuad) == 0;
    const bool same = samePlace && sameContent;
    // A picture drawn over the one picked last, in place, with only some of
    // its rows changed: only the box's rows that read them are picked again.
    const NativePicture& picture = placed.picture;
    int firstRow = 0, rowCount = box[3];
    const bool partial = !same && samePlace && placed.sampledHere && texture.shownSampledHere &&
                         picture.changedSince != 0 && texture.shownSerial == picture.changedSince &&
                         rowsReading(placed, height, picture.changedTop, picture.changedBottom, &firstRow, &rowCount);
    if (!partial) {
        firstRow = 0;
        rowCount = box[3];
    }
    if (!same) {
        texture.shownValid = false;
        if (texture.shownWidth != box[2] || texture.shownHeight != box[3] || texture.shownFormat != _frameFormat) {
            // Storage of a fixed size and format: a new texture for a new one.
            const NativeViewStorage::Size size{NativeViewStorage::Kind::Texture, box[2], box[3], _frameFormat};
            // The old one is deleted, not kept: a view that moves or grows
            // would otherwise leave one behind per size.
            if (texture.shownTexture)
                glDeleteTextures(1, &texture.shownTexture);
            if (!texture.shownFramebuffer)
                glGenFramebuffers(1, &texture.shownFramebuffer);
            texture.shownTexture = _storage ? _storage->take(size) : 0;
            if (!texture.shownTexture) {
                glGenTextures(1, &texture.shownTexture);
                glBindTexture(GL_TEXTURE_2D, texture.shownTexture);
                glTexStorage2D(GL_TEXTURE_2D, 1, static_cast<GLenum>(_frameFormat), box[2], box[3]);
            }
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.shownFramebuffer);
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.shownTexture, 0);
            texture.shownWidth = box[2];
            texture.shownHeight = box[3];
            texture.shownFormat = _frameFormat;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.shownFramebuffer);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
            texture.shownWidth = texture.shownHeight = 0; // asked for again next time
            return false;
        }
        if (placed.sampledHere) {
            glBindTexture(GL_TEXTURE_2D, texture.shownTexture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            const bool rgb565 = _frameFormat == GL_RGB565;
            const size_t rowBytes = static_cast<size_t>(box[2]) * (rgb565 ? 2 : 4);
            const int run = static_cast<int>(std::max<size_t>(1, kStagingBytes / rowBytes));
            for (int first = firstRow; first < firstRow + rowCount; first += run) {
                const int rows = std::min(run, firstRow + rowCount - first);
                sampleShown(placed, height, first, rows);
                if (rgb565)
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, box[2], rows, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                                    _sampled.data());
                else
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, box[2], rows, GL_RGBA, GL_UNSIGNED_BYTE,
                                    _sampled.data());
            }
            texture.shownSerial = placed.picture.serial;
        } else {
            if (!prepareProgram()) {
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
                return false;
            }
            // The frame's pixel (box x, box y) lands on the texture's first.
            glViewport(-box[0], -box[1], width, height);
            glDisable(GL_SCISSOR_TEST);
            drawQuad(placed);
            glEnable(GL_SCISSOR_TEST);
            texture.shownVersion = texture.version;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
        texture.shownSampledHere = placed.sampledHere;
        std::memcpy(texture.shownBox, box, sizeof texture.shownBox);
        std::memcpy(texture.shownQuad, placed.quad, sizeof texture.shownQuad);
        texture.shownValid = true;
    }
    // Over the picture it was drawn over, only the rows picked again.
    if (!(partial && overPrevious)) {
        firstRow = 0;
        rowCount = box[3];
    }
    // The box lies inside the frame; without a scissor the copy is a plain
    // copy of rows (with one, llvmpipe draws it).
    if (rowCount > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.shownFramebuffer);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, firstRow, box[2], firstRow + rowCount, box[0], box[1] + firstRow, box[0] + box[2],
                          box[1] + firstRow + rowCount, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glEnable(GL_SCISSOR_TEST);
    }
    *copied = int64_t(box[2]) * rowCount;
    return true;
}

namespace {

int pixelAt(const uint8_t* source, int offset)
{
    int p;
    std::memcpy(&p, source + offset, 4);
    return p;
}

// Rows of the box in the frame's format from 32-bit picture pixels (red is
// byte 0 of a picture pixel, or byte 2 of a BGRA one): each pixel x comes
// from `one(x)`, and with SSE2 four at a time from `four(x)`.

template <bool kBgra>
uint16_t pixel565(uint32_t p)
{
    constexpr int kRedShift = kBgra ? 16 : 0, kBlueShift = kBgra ? 0 : 16;
    // Each channel rounded to the nearest of 32 or 64 levels, as GL
    // converts ((c * 31 + 127) / 255 for every byte c).
    const uint32_t r = (((p >> kRedShift) & 0xff) * 249 + 1014) >> 11;
    const uint32_t g = (((p >> 8) & 0xff) * 253 + 505) >> 10;
    const uint32_t b = (((p >> kBlueShift) & 0xff) * 249 + 1014) >> 11;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

template <bool kBgra>
uint32_t pixelRgba(uint32_t p)
{
    if (kBgra)
        p = (p & 0x0000ff00u) | (p >> 16 & 0xffu) | (p & 0xffu) << 16;
    return p | 0xff000000u; // opaque
}

#if defined(__SSE2__) && defined(__GNUC__)
#define ENGINE_PICK_AVX2 1
// Whether the processor runs AVX2 (every x86-64 since about 2013; older
// ones take the SSE2 loop alone).
bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The rows below sixteen pixels at a time where the processor has AVX2: the
// same sums as the SSE2 loop of writeRow565, in both halves of 256-bit
// registers (a third less time per picture). `four(x)` gives pixels x to
// x + 3; answers how many pixels were written.
template <bool kBgra, class Four>
__attribute__((target("avx2"))) int writeRow565Avx2(int count, uint8_t* out, Four four)
{
    constexpr int kRedShift = kBgra ? 16 : 0, kBlueShift = kBgra ? 0 : 16;
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i times5 = _mm256_set1_epi16(249), plus5 = _mm256_set1_epi16(1014);
    const __m256i times6 = _mm256_set1_epi16(253), plus6 = _mm256_set1_epi16(505);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        // Pixels x to x + 3 and x + 8 to x + 11 in `low`, the others in
        // `high`: packing within each half keeps them in order.
        const __m256i low = _mm256_set_m128i(four(x + 8), four(x));
        const __m256i high = _mm256_set_m128i(four(x + 12), four(x + 4));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(low, kRedShift), byte);
        const __m256i rh = _mm256_and_si256(_mm256_srli_epi32(high, kRedShift), byte);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(low, 8), byte);
        const __m256i gh = _mm256_and_si256(_mm256_srli_epi32(high, 8), byte);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(low, kBlueShift), byte);
        const __m256i bh = _mm256_and_si256(_mm256_srli_epi32(high, kBlueShift), byte);
        const __m256i r5 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_packs_epi32(r, rh), times5), plus5), 11);
        const __m256i g6 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_packs_epi32(g, gh), times6), plus6), 10);
        const __m256i b5 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_packs_epi32(b, bh), times5), plus5), 11);
        const __m256i pixels =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r5, 11), _mm256_slli_epi16(g6, 5)), b5);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), pixels);
    }
    return x;
}
#endif

template <bool kBgra, class Four, class One>
void writeRow565(int count, uint8_t* out, Four four, One one)
{
    int x = 0;
#if defined(ENGINE_PICK_AVX2)
    if (hasAvx2())
        x = writeRow565Avx2<kBgra>(count, out, four);
#endif
#if defined(__SSE2__)
    // Eight pixels at a time, the same sums in 16-bit lanes (none passes
    // 65,535): about a third of the time of the plain loop below.
    constexpr int kRedShift = kBgra ? 16 : 0, kBlueShift = kBgra ? 0 : 16;
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m128i times5 = _mm_set1_epi16(249), plus5 = _mm_set1_epi16(1014);
    const __m128i times6 = _mm_set1_epi16(253), plus6 = _mm_set1_epi16(505);
    auto channel = [&byte](__m128i low, __m128i high, int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                               _mm_and_si128(_mm_srli_epi32(high, shift), byte));
    };
    auto level = [](__m128i channel, __m128i times, __m128i plus, int shift) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(channel, times), plus), shift);
    };
    for (; x + 8 <= count; x += 8) {
        const __m128i low = four(x), high = four(x + 4);
        const __m128i r = level(channel(low, high, kRedShift), times5, plus5, 11);
        const __m128i g = level(channel(low, high, 8), times6, plus6, 10);
        const __m128i b = level(channel(low, high, kBlueShift), times5, plus5, 11);
        const __m128i pixels = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), pixels);
    }
#else
    (void)four;
#endif
    for (; x < count; ++x) {
        const uint16_t pixel = pixel565<kBgra>(one(x));
        std::memcpy(out + 2 * x, &pixel, 2);
    }
}

template <bool kBgra, class Four, class One>
void writeRowRgba(int count, uint8_t* out, Four four, One one)
{
    (void)four;
    for (int x = 0; x < count; ++x) {
        const uint32_t p = pixelRgba<kBgra>(one(x));
        std::memcpy(out + 4 * x, &p, 4);
    }
}

// a + (b - a) * w / 256 for each of the four bytes, rounded (w from 0 to
// 256): two bytes at a time in the halves of a 32-bit word, none of whose
// sums passes 16 bits.
inline uint32_t blendBytes(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t v = 256 - w;
    const uint32_t even = (((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8) & 0x00ff00ffu;
    const uint32_t odd = (((a >> 8) & 0x00ff00ffu) * v + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) & 0xff00ff00u;
    return even | odd;
}

#if defined(__SSE2__)
// The same for four pixels, with a weight for each 16-bit lane (w) and its
// complement (v): two pixels in `low` lanes, two in `high`.
inline __m128i blendFour(__m128i a, __m128i b, __m128i vLow, __m128i wLow, __m128i vHigh, __m128i wHigh)
{
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    auto blend = [&](__m128i x, __m128i y, __m128i v, __m128i w) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, v), _mm_mullo_epi16(y, w)), half), 8);
    };
    const __m128i low = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), vLow, wLow);
    const __m128i high = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), vHigh, wHigh);
    return _mm_packus_epi16(low, high);
}

inline __m128i pixelsAt(const uint8_t* source, const int* c)
{
    return _mm_set_epi32(pixelAt(source, c[3]), pixelAt(source, c[2]), pixelAt(source, c[1]), pixelAt(source, c[0]));
}
#endif

template <bool kBgra, bool k565, class Four, class One>
void writeRow(int count, uint8_t* out, Four four, One one)
{
    if (k565)
        writeRow565<kBgra>(count, out, four, one);
    else
        writeRowRgba<kBgra>(count, out, four, one);
}

// One row of the box: the picture's pixel at each of `columns` (byte
// offsets), in the frame's format.
template <bool kBgra, bool k565>
void sampleRow(const uint8_t* source, const int* columns, int count, uint8_t* out)
{
    auto one = [&](int x) { return static_cast<uint32_t>(pixelAt(source, columns[x])); };
#if defined(__SSE2__)
    auto four = [&](int x) { return pixelsAt(source, columns + x); };
#else
    auto four = one;
#endif
    writeRow<kBgra, k565>(count, out, four, one);
}

// The same for a run of the picture's pixels taken one for one (a picture
// shown at its own size): `source` points at the first.
template <bool kBgra, bool k565>
void copyRow(const uint8_t* source, const int* columns, int count, uint8_t* out)
{
    (void)columns;
    auto one = [&](int x) { return static_cast<uint32_t>(pixelAt(source, 4 * x)); };
#if defined(__SSE2__)
    auto four = [&](int x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x)); };
#else
    auto four = one;
#endif
    writeRow<kBgra, k565>(count, out, four, one);
}

// One row of the box from two rows of pixels filtered across: `upper` and
// `lower` blended by `weight` (256ths of lower), in the frame's format.
template <bool kBgra, bool k565>
void blendRow(const uint32_t* upper, const uint32_t* lower, uint32_t weight, int count, uint8_t* out)
{
    auto one = [&](int x) { return weight ? blendBytes(upper[x], lower[x], weight) : upper[x]; };
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi16(static_cast<short>(weight)), v = _mm_set1_epi16(static_cast<short>(256 - weight));
    auto four = [&](int x) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        return weight ? blendFour(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x)), v, w, v, w) : a;
    };
#else
    auto four = one;
#endif
    writeRow<kBgra, k565>(count, out, four, one);
}

// Where GL's linear filtering samples a picture of `count` texels for the
// pixel centre `at` (the picture spanning `size` pixels from `edge`): the
// texel before the sample point, clamped to the edge as the next one is,
// and the next one's weight in 256ths.
struct LinearTap {
    int first = 0, second = 0;
    uint32_t weight = 0;
};
// The texel under `at` of `count` texels spread from `edge` over `size` (nearest).
int nearestTexel(double at, double edge, double size, int count)
{
    const double t = std::floor((at - edge) / size * count);
    return static_cast<int>(std::min(std::max(t, 0.0), double(count - 1)));
}

LinearTap linearTap(double at, double edge, double size, int count)
{
    const double u = std::min(std::max((at - edge) / size * count - 0.5, -1.0), double(count));
    const auto fixed = static_cast<long>(std::floor(u * 256 + 0.5));
    const long first = fixed >> 8;
    LinearTap tap;
    tap.first = static_cast<int>(std::min(std::max(first, 0L), long(count - 1)));
    tap.second = static_cast<int>(std::min(std::max(first + 1, 0L), long(count - 1)));
    tap.weight = tap.first == tap.second ? 0 : static_cast<uint32_t>(fixed & 255);
    return tap;
}

// The picture's row `source` filtered across: for each of the box's
// columns x, its pixels at byte offsets left[x] and right[x] blended by
// weights[4 x] (the weight repeated for each byte of the pixel).
void filterAcross(const uint8_t* source, const int* left, const int* right, const uint16_t* weights, int count,
                  uint32_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i whole = _mm_set1_epi16(256);
    for (; x + 4 <= count; x += 4) {
        const __m128i wLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * x));
        const __m128i wHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * x + 8));
        const __m128i blended = blendFour(pixelsAt(source, left + x), pixelsAt(source, right + x),
                                          _mm_sub_epi16(whole, wLow), wLow, _mm_sub_epi16(whole, wHigh), wHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), blended);
    }
#endif
    for (; x < count; ++x)
        out[x] = blendBytes(static_cast<uint32_t>(pixelAt(source, left[x])),
                            static_cast<uint32_t>(pixelAt(source, right[x])), weights[4 * x]);
}

// Threads that share the picking of a large box with the main thread, which
// waits for them: bands of rows go to whoever is free, the main thread
// included, so the work ends even when the others are not given a core.
class BandWorkers {
public:
    static BandWorkers& shared()
    {
        // Made once and never destroyed: its threads wait for work until
        // the process ends.
        static BandWorkers* workers = new BandWorkers();
        return *workers;
    }

    // Runs work(band) for every band from 0 to bands - 1 and returns when
    // all have run.
    void run(int bands, const std::function<void(int)>& work)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _work = &work;
        _bands = bands;
        _next.store(0);
        _running = 0;
        ++_generation;
        lock.unlock();
        _wake.notify_all();
        takeBands();
        lock.lock();
        _finished.wait(lock, [this] { return _running == 0; });
        _work = nullptr;
        _bands = 0;
    }

    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

private:
    BandWorkers()
    {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned count = std::min(3u, cores > 1 ? cores - 1 : 0u);
        for (unsigned i = 0; i < count; ++i)
            std::thread([this] {
                pthread_setname_np(pthread_self(), "view pictures");
                serve();
            }).detach();
    }

    void takeBands()
    {
        for (int band = _next.fetch_add(1); band < _bands; band = _next.fetch_add(1))
            (*_work)(band);
    }

    void serve()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _generation != seen; });
            seen = _generation;
            if (!_work)
                continue;
            ++_running;
            lock.unlock();
            takeBands();
            lock.lock();
            if (--_running == 0)
                _finished.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake, _finished;
    const std::function<void(int)>* _work = nullptr;
    int _bands = 0;
    std::atomic<int> _next{0};
    int _running = 0;
    uint64_t _generation = 0;
};

} // namespace

// The box's rows (counted from the bottom, as sampleShown's) whose pixels
// read any of the picture's rows `top` to `bottom` - 1: firstRow and
// rowCount (0 when none does). False when they are not known.
bool Compositor::rowsReading(const Placed& placed, int height, int top, int bottom, int* firstRow,
                             int* rowCount) const
{
    const NativePicture& picture = placed.picture;
    if (top < 0 || bottom > picture.height || top > bottom)
        return false;
    const double edge = placed.edges[1], down = placed.edges[3] - placed.edges[1];
    int first = -1, last = -1;
    for (int y = 0; y < placed.scissor[3]; ++y) {
        const double centre = height - 1 - (placed.scissor[1] + y) + 0.5;
        bool reads;
        if (placed.linear) {
            const LinearTap tap = linearTap(centre, edge, down, picture.height);
            reads = (tap.first >= top && tap.first < bottom) || (tap.weight && tap.second >= top && tap.second < bottom);
        } else {
            const int row = nearestTexel(centre, edge, down, picture.height);
            reads = row >= top && row < bottom;
        }
        if (reads) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    *firstRow = first < 0 ? 0 : first;
    *rowCount = first < 0 ? 0 : last - first + 1;
    return true;
}

// Picks the picture's pixel for each pixel of the box as GL's sampling does
// (nearest: the texel under the pixel's centre; linear: the four around it,
// weighted) and writes it in the frame's format into _sampled: the box's
// rows firstRow to firstRow + rowCount - 1, counted from the bottom (GL's
// order).
void Compositor::sampleShown(const Placed& placed, int height, int firstRow, int rowCount)
{
    const NativePicture& picture = placed.picture;
    const int boxX = placed.scissor[0], boxY = placed.scissor[1] + firstRow;
    const int boxWidth = placed.scissor[2], boxHeight = rowCount;
    const double left = placed.edges[0], top = placed.edges[1];
    const double across = placed.edges[2] - left, down = placed.edges[3] - top;
    const auto columns = static_cast<size_t>(boxWidth);
    const bool rgb565 = _frameFormat == GL_RGB565;
    const size_t rowBytes = columns * (rgb565 ? 2 : 4);
    const size_t bytes = rowBytes * static_cast<size_t>(boxHeight);
    if (_sampled.capacity() < bytes && _storage) {
        // Memory the storage's worker has written already, if it has some.
        std::vector<uint8_t> staging = _storage->takeStaging(bytes);
        if (staging.size() >= bytes)
            _sampled = std::move(staging);
    }
    if (_sampled.size() < bytes)
        _sampled.resize(bytes); // kept as large as it grew: fewer rows next time write no zeros
    auto line = [&](int y) { return picture.pixels + picture.stride * static_cast<size_t>(y); };
    auto out = [&](int y) { return _sampled.data() + rowBytes * static_cast<size_t>(y); };
    // GL row boxY + y is the frame's row height - 1 - (boxY + y) from the top.
    auto centreOfRow = [&](int y) { return height - 1 - (boxY + y) + 0.5; };
    _sampledColumns.resize(columns);
    std::function<void(int first, int last)> rows;
    if (!placed.linear) {
        bool consecutive = true;
        for (int x = 0; x < boxWidth; ++x) {
            const int column = nearestTexel(boxX + x + 0.5, left, across, picture.width) * 4;
            _sampledColumns[static_cast<size_t>(x)] = column;
            consecutive = consecutive && column == _sampledColumns[0] + 4 * x;
        }
        // Columns one for one are read as they lie, four pixels a load.
        const int skip = consecutive ? _sampledColumns[0] : 0;
        auto row = consecutive ? (rgb565 ? (placed.bgra ? copyRow<true, true> : copyRow<false, true>)
                                         : (placed.bgra ? copyRow<true, false> : copyRow<false, false>))
                               : (rgb565 ? (placed.bgra ? sampleRow<true, true> : sampleRow<false, true>)
                                         : (placed.bgra ? sampleRow<true, false> : sampleRow<false, false>));
        // The bytes of a picture row the box reads: the next row is asked
        // for while this one is picked (the picture was just written on
        // another core; waiting for it row by row costs a third of the time).
        const size_t readFrom = columns ? static_cast<size_t>(_sampledColumns[0]) : 0;
        const size_t readTo = columns ? static_cast<size_t>(_sampledColumns[columns - 1]) + 4 : readFrom;
        rows = [&, row, skip, readFrom, readTo](int first, int last) {
            const uint8_t* source = line(nearestTexel(centreOfRow(first), top, down, picture.height));
            for (int y = first; y < last; ++y) {
                const uint8_t* next =
                    y + 1 < last ? line(nearestTexel(centreOfRow(y + 1), top, down, picture.height)) : nullptr;
                if (next)
                    for (size_t at = readFrom; at < readTo; at += 64)
                        __builtin_prefetch(next + at);
                row(source + skip, _sampledColumns.data(), boxWidth, out(y));
                source = next;
            }
        };
    } else {
        // Linear: each of the picture's rows a band needs is filtered across
        // once (a picture drawn larger gives several of the box's rows from
        // the same two), then two of them down.
        _sampledRight.resize(columns);
        _sampledWeights.resize(columns * 4);
        for (int x = 0; x < boxWidth; ++x) {
            const LinearTap tap = linearTap(boxX + x + 0.5, left, across, picture.width);
            const auto i = static_cast<size_t>(x);
            _sampledColumns[i] = tap.first * 4;
            _sampledRight[i] = tap.second * 4;
            std::fill_n(_sampledWeights.begin() + static_cast<std::ptrdiff_t>(4 * i), 4,
                        static_cast<uint16_t>(tap.weight));
        }
        auto blend = rgb565 ? (placed.bgra ? blendRow<true, true> : blendRow<false, true>)
                            : (placed.bgra ? blendRow<true, false> : blendRow<false, false>);
        rows = [&, blend](int first, int last) {
            // Two of the picture's rows filtered across, and which they are.
            std::vector<uint32_t> filtered[2] = {std::vector<uint32_t>(columns), std::vector<uint32_t>(columns)};
            int held[2] = {-1, -1};
            // The picture's row y filtered across, kept beside `keep` (the
            // other row the box's row needs).
            auto filteredAcross = [&](int y, int keep) -> const uint32_t* {
                for (int i = 0; i < 2; ++i)
                    if (held[i] == y)
                        return filtered[i].data();
                const int slot = held[0] == keep ? 1 : 0;
                filterAcross(line(y), _sampledColumns.data(), _sampledRight.data(), _sampledWeights.data(),
                             boxWidth, filtered[slot].data());
                held[slot] = y;
                return filtered[slot].data();
            };
            for (int y = first; y < last; ++y) {
                const LinearTap tap = linearTap(centreOfRow(y), top, down, picture.height);
                const uint32_t* upper = filteredAcross(tap.first, tap.second);
                const uint32_t* lower = tap.weight ? filteredAcross(tap.second, tap.first) : upper;
                blend(upper, lower, tap.weight, boxWidth, out(y));
            }
        };
    }
    // A large box is shared out in bands; a small one is not worth waking
    // anyone for.
    constexpr size_t kPixelsPerBand = size_t(1) << 17;
    const auto bandRows = static_cast<int>(std::max<size_t>(1, kPixelsPerBand / std::max<size_t>(columns, 1)));
    const int bands = (boxHeight + bandRows - 1) / bandRows;
    if (bands <= 8) {
        rows(0, boxHeight);
        return;
    }
    BandWorkers::shared().run(bands,
                              [&](int band) { rows(band * bandRows, std::min(boxHeight, (band + 1) * bandRows)); });
}

} // namespace NativeViews
