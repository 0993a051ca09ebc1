// Native views over the GL view: hit test, touch ownership and drawing
// (see NativeViewLayer.h).
#include "platform/linux/NativeViewLayer.h"

#include "base/Log.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace NativeViews {
namespace {

// ES 3 names, spelled out so that only the ES 2 headers are needed.
constexpr GLenum kUnpackRowLength = 0x0CF2;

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

    for (const UITouch& touch : touches) {
        auto owned = _owners.find(touch.identity);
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

Compositor::~Compositor()
{
    // The GL objects belong to a context that may be gone by now; the owner
    // releases them while it is current (releaseAll).
}

void Compositor::releaseAll()
{
    for (auto& entry : _textures)
        if (entry.second.name)
            glDeleteTextures(1, &entry.second.name);
    _textures.clear();
    if (_program)
        glDeleteProgram(_program);
    if (_buffer)
        glDeleteBuffers(1, &_buffer);
    _program = 0;
    _buffer = 0;
    _programFailed = false;
}

bool Compositor::prepareProgram()
{
    if (_program)
        return true;
    if (_programFailed)
        return false;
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
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    _rowLength = version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
    return true;
}

bool Compositor::upload(Texture& texture, const NativePicture& picture)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (picture.width > maxSize || picture.height > maxSize) {
        if (texture.serial != picture.serial)
            engine::printLog("NativeViews: a %dx%d picture is larger than a texture can be", picture.width,
                             picture.height);
        texture.serial = picture.serial;
        return false;
    }
    if (!texture.name) {
        glGenTextures(1, &texture.name);
        glBindTexture(GL_TEXTURE_2D, texture.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture.name);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    const bool sized = texture.width == picture.width && texture.height == picture.height;
    if (!sized)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (picture.stride == rowBytes) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture.pixels);
    } else if (_rowLength && picture.stride % 4 == 0) {
        // ES 3 reads padded rows in one go.
        glPixelStorei(kUnpackRowLength, static_cast<GLint>(picture.stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        picture.pixels);
        glPixelStorei(kUnpackRowLength, 0);
    } else {
        for (int y = 0; y < picture.height; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, picture.width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            picture.pixels + picture.stride * static_cast<size_t>(y));
    }
    texture.width = picture.width;
    texture.height = picture.height;
    texture.serial = picture.serial;
    ++_uploads;
    return true;
}

void Compositor::draw(const UIView& view, int width, int height, float scale)
{
    if (width > 0 && height > 0 && scale > 0 && std::isfinite(scale) && prepareProgram()) {
        glViewport(0, 0, width, height);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DITHER);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_SCISSOR_TEST);
        glUseProgram(_program);
        glActiveTexture(GL_TEXTURE0);
        glUniform1i(_samplerLocation, 0);
        glBindBuffer(GL_ARRAY_BUFFER, _buffer);
        glEnableVertexAttribArray(static_cast<GLuint>(_positionLocation));
        glEnableVertexAttribArray(static_cast<GLuint>(_texCoordLocation));
        glVertexAttribPointer(static_cast<GLuint>(_positionLocation), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              nullptr);
        glVertexAttribPointer(static_cast<GLuint>(_texCoordLocation), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));

        for (const UISubviewRecord& record : view.subviews()) {
            std::shared_ptr<NativeViewContent> content = visibleContent(record);
            if (!content)
                continue;
            const NativePicture picture = content->currentPicture();
            if (picture.isEmpty())
                continue;
            Texture& texture = _textures[record.tag];
            if (texture.content != content.get()) {
                texture.content = content.get();
                texture.serial = 0;
            }
            if (texture.serial != picture.serial || !picture.serial || !texture.name)
                if (!upload(texture, picture) || !texture.name)
                    continue;

            // The view's frame cuts; the picture goes at its placement.
            const engine::FloatRect& frame = record.frame;
            const engine::FloatRect local = picture.placement.width > 0 && picture.placement.height > 0
                                                ? picture.placement
                                                : engine::FloatRect(0, 0, frame.width, frame.height);
            const double left = std::floor(frame.x * scale), top = std::floor(frame.y * scale);
            const double right = std::ceil((frame.x + frame.width) * static_cast<double>(scale));
            const double bottom = std::ceil((frame.y + frame.height) * static_cast<double>(scale));
            const double clipLeft = std::max(0.0, left), clipTop = std::max(0.0, top);
            const double clipRight = std::min<double>(width, right), clipBottom = std::min<double>(height, bottom);
            if (clipRight <= clipLeft || clipBottom <= clipTop)
                continue;
            // GL's rows count from the bottom.
            glScissor(static_cast<GLint>(clipLeft), static_cast<GLint>(height - clipBottom),
                      static_cast<GLsizei>(clipRight - clipLeft), static_cast<GLsizei>(clipBottom - clipTop));

            const double x0 = (frame.x + local.x) * static_cast<double>(scale);
            const double y0 = (frame.y + local.y) * static_cast<double>(scale);
            const double x1 = x0 + local.width * static_cast<double>(scale);
            const double y1 = y0 + local.height * static_cast<double>(scale);
            auto clipX = [width](double x) { return static_cast<float>(x / width * 2.0 - 1.0); };
            auto clipY = [height](double y) { return static_cast<float>(1.0 - y / height * 2.0); };
            // Two triangles; texture rows are top first, as the picture's.
            const float quad[] = {
                clipX(x0), clipY(y0), 0, 0, clipX(x1), clipY(y0), 1, 0, clipX(x0), clipY(y1), 0, 1,
                clipX(x1), clipY(y1), 1, 1,
            };
            glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
            glBindTexture(GL_TEXTURE_2D, texture.name);
            glUniform1i(_bgraLocation, picture.format == NativePicture::Format::BGRAPremultiplied ? 1 : 0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
    }
    // Pictures of views that are gone or hidden are not kept.
    std::set<int> visible;
    for (const UISubviewRecord& record : view.subviews())
        if (visibleContent(record))
            visible.insert(record.tag);
    for (auto it = _textures.begin(); it != _textures.end();) {
        if (visible.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.name)
            glDeleteTextures(1, &it->second.name);
        it = _textures.erase(it);
    }
}

} // namespace NativeViews
