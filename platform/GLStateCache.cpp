// The GL state cache (see GLStateCache.h).
#include "platform/GLStateCache.h"

#include "platform/GLFunctions.h"

#include <cstring>
#include <new>
#include <utility>

#ifndef GL_UNSIGNED_SHORT_4_4_4_4
// Fallback definitions for the packed 16-bit pixel types, used when the included header does not
// declare them.
#define GL_UNSIGNED_SHORT_4_4_4_4 0x8033
#endif
#ifndef GL_UNSIGNED_SHORT_5_5_5_1
#define GL_UNSIGNED_SHORT_5_5_5_1 0x8034
#endif
#ifndef GL_UNSIGNED_SHORT_5_6_5
#define GL_UNSIGNED_SHORT_5_6_5 0x8363
#endif

namespace engine {
namespace glstate {

namespace {

// The state of an attribute slot nobody has set: no buffer, size 0, unsigned bytes, not
// normalized, stride 0 and a null pointer.
constexpr VertexAttribRecord kDefaultAttrib = {0, 0, 0, GL_UNSIGNED_BYTE, GL_FALSE, 0, nullptr};

struct State {
    // -1 marks a binding or alignment the cache does not know yet, so the first bind or set after
    // start or reset() always reaches the driver.
    GLint arrayBuffer = -1;
    GLint elementBuffer = -1;
    GLint unpackAlignment = -1;
    uint8_t activeUnit = 0;
    TextureUnitRecord textures[kMaxTextureUnits];
    VertexAttribRecord attribs[kMaxVertexAttribs];
    // Bit i is set while attribute i is enabled through this cache; only indices below
    // kMaxVertexAttribs ever get a bit.
    uint32_t enabledAttribs = 0;
    bool flipY = false;
    bool premultiply = false;
    uint8_t* premultiplyTable = nullptr;  // built on first use, kept for the process
    GLuint offscreenFramebuffer = 0;
    FramebufferRedirect redirect;

    State() {
        for (auto& t : textures) t = {GL_TEXTURE_2D, 0};
        for (auto& a : attribs) a = kDefaultAttrib;
    }
};

State& state() {
    static State* s = new State();  // lives for the process, like the GL context
    return *s;
}

// A 256 by 256 table indexed by alpha * 256 + value holding alpha * value / 255 rounded up: alpha
// 128 and value 255 give 128 exactly, while alpha 1 and value 1 give (1 + 254) / 255 = 1, so a
// non-zero product never falls to zero.
const uint8_t* premultiplyTable() {
    State& s = state();
    if (!s.premultiplyTable) {
        uint8_t* table = new (std::nothrow) uint8_t[256 * 256];
        // On a failed allocation nothing is kept, so the next call tries again and
        // premultiplyPixels leaves the pixels untouched meanwhile.
        if (!table) return nullptr;
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int value = 0; value < 256; ++value)
                table[alpha * 256 + value] = static_cast<uint8_t>((alpha * value + 254) / 255);
        s.premultiplyTable = table;
    }
    return s.premultiplyTable;
}

bool isPacked16(GLenum type) {
    return type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 ||
           type == GL_UNSIGNED_SHORT_5_6_5;
}

// Rows are padded to the unpack alignment: 3 RGB pixels take 9 bytes, which become 12 at alignment
// 4; any alignment other than 1, 2, 4 or 8 is treated as 4.
size_t alignedRowBytes(size_t rowBytes, GLint alignment) {
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) alignment = 4;
    const size_t a = static_cast<size_t>(alignment);
    return (rowBytes + a - 1) / a * a;
}

// Uses the value a pixelStore call cached; otherwise it asks the driver, keeping 4 if the query
// writes nothing.
GLint currentUnpackAlignment() {
    const State& s = state();
    if (s.unpackAlignment > 0) return s.unpackAlignment;
    GLint value = 4;  // GL's initial value
    gl::functions().getIntegerv(GL_UNPACK_ALIGNMENT, &value);
    return value;
}

// Premultiplies 16-bit RGBA pixels in place: 4-4-4-4 components rounded to
// the nearest step, 5-5-5-1 colours kept or cleared by their alpha bit.
// 5-6-5 has no alpha and is left as it is.
void premultiplyPacked(uint8_t* bytes, GLenum type, GLsizei width, GLsizei height, GLint alignment) {
    const size_t stride = alignedRowBytes(static_cast<size_t>(width) * 2, alignment);
    for (GLsizei y = 0; y < height; ++y) {
        uint8_t* p = bytes + stride * static_cast<size_t>(y);
        for (GLsizei x = 0; x < width; ++x, p += 2) {
            // The two bytes are read low byte first and the result is written back with memcpy.
            uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            if (type == GL_UNSIGNED_SHORT_4_4_4_4) {
                // Alpha is the low four bits and red the high four. For 0xF808, red 15 and alpha 8
                // give (15 * 8 + 7) / 15 = 8.
                const unsigned a = v & 15;
                const unsigned r = ((v >> 12) * a + 7) / 15, g = (((v >> 8) & 15) * a + 7) / 15,
                               b = (((v >> 4) & 15) * a + 7) / 15;
                v = static_cast<uint16_t>((r << 12) | (g << 8) | (b << 4) | a);
            } else if (type == GL_UNSIGNED_SHORT_5_5_5_1 && !(v & 1)) {
                v = 0;
            }
            std::memcpy(p, &v, 2);
        }
    }
}

}  // namespace

// Forgets buffer bindings, enabled attributes and their records, the unpack alignment and both
// upload flags, so the next bind, enable or alignment set reaches the driver; texture records, the
// active unit, the redirect, the off-screen framebuffer and the premultiply table are kept.
void reset() {
    State& s = state();
    s.arrayBuffer = -1;
    s.elementBuffer = -1;
    s.enabledAttribs = 0;
    for (auto& a : s.attribs) a = kDefaultAttrib;
    s.unpackAlignment = -1;
    s.flipY = false;
    s.premultiply = false;
}

// A unit outside the tracked range still reaches the driver but leaves the cached unit unchanged,
// so later bindTexture records go to the previously active unit.
void activeTexture(GLenum unit) {
    if (unit >= GL_TEXTURE0 && unit < GL_TEXTURE0 + kMaxTextureUnits)
        state().activeUnit = static_cast<uint8_t>(unit - GL_TEXTURE0);
    gl::functions().activeTexture(unit);
}

void bindTexture(GLenum target, GLuint texture) {
    TextureUnitRecord& record = state().textures[state().activeUnit];
    // Only the record is conditional: the driver call is made every time.
    if (record.target != target || record.texture != texture) record = {target, texture};
    gl::functions().bindTexture(target, texture);
}

// There is no range check: unit must be below kMaxTextureUnits.
TextureUnitRecord* textureBinding(int unit) { return &state().textures[unit]; }

void bindFramebuffer(GLenum target, GLuint framebuffer) {
    const State& s = state();
    // Only GL_FRAMEBUFFER binds are redirected, and only when both callbacks are set, downsampling
    // is on and the name asked for is the main framebuffer; it is then swapped for the off-screen
    // one.
    if (target == GL_FRAMEBUFFER && s.redirect.downsampleEnabled && s.redirect.mainFramebuffer &&
        s.redirect.downsampleEnabled() &&
        static_cast<GLint>(framebuffer) == s.redirect.mainFramebuffer()) {
        framebuffer = s.offscreenFramebuffer;
    }
    gl::functions().bindFramebuffer(target, framebuffer);
}

void bindBuffer(GLenum target, GLuint buffer) {
    State& s = state();
    // Only the array and element-array targets are cached; binds to any other target always reach
    // the driver.
    GLint* cached = target == GL_ARRAY_BUFFER           ? &s.arrayBuffer
                    : target == GL_ELEMENT_ARRAY_BUFFER ? &s.elementBuffer
                                                        : nullptr;
    if (cached) {
        // Binding the buffer already bound is skipped; the cache learns the new name before the
        // driver call.
        if (*cached == static_cast<GLint>(buffer)) return;
        *cached = static_cast<GLint>(buffer);
    }
    gl::functions().bindBuffer(target, buffer);
}

void deleteBuffers(GLsizei count, const GLuint* buffers) {
    State& s = state();
    // A buffer bound to both targets is forgotten for both: the driver
    // unbinds it everywhere, and a stale entry would skip the next real bind.
    for (GLsizei i = 0; buffers && i < count; ++i) {
        const GLint name = static_cast<GLint>(buffers[i]);
        if (name == s.arrayBuffer) s.arrayBuffer = -1;
        if (name == s.elementBuffer) s.elementBuffer = -1;
    }
    gl::functions().deleteBuffers(count, buffers);
}

GLint boundArrayBuffer() { return state().arrayBuffer; }
GLint boundElementBuffer() { return state().elementBuffer; }

void enableAttribArray(GLuint index) {
    if (index >= kMaxVertexAttribs) return;
    State& s = state();
    const uint32_t bit = 1u << index;
    if (s.enabledAttribs & bit) return;
    s.enabledAttribs |= bit;
    gl::functions().enableVertexAttribArray(index);
}

void disableAttribArray(GLuint index) {
    if (index >= kMaxVertexAttribs) return;
    State& s = state();
    const uint32_t bit = 1u << index;
    if (!(s.enabledAttribs & bit)) return;
    gl::functions().disableVertexAttribArray(index);
    s.enabledAttribs &= ~bit;
}

void attribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                   const void* pointer) {
    if (index >= kMaxVertexAttribs) return;
    State& s = state();
    // The record keeps the array buffer bound at this moment, since that is the buffer the
    // attribute reads from.
    s.attribs[index] = {index, s.arrayBuffer, size, type, normalized, stride, pointer};
    gl::functions().vertexAttribPointer(index, size, type, normalized, stride, pointer);
}

// Null when the index is out of range or the attribute is not enabled.
const VertexAttribRecord* enabledAttrib(GLuint index) {
    if (index >= kMaxVertexAttribs) return nullptr;
    const State& s = state();
    if (!(s.enabledAttribs & (1u << index))) return nullptr;
    return &s.attribs[index];
}

// Sums bytes per vertex over the enabled attributes that read from the currently bound array
// buffer, ignoring stride. Three floats and four unsigned bytes give 3 * 4 + 4 * 1 = 16; any other
// type counts 0.
GLint enabledAttribBytes() {
    const State& s = state();
    GLint total = 0;
    for (int i = 0; i < kMaxVertexAttribs; ++i) {
        if (!(s.enabledAttribs & (1u << i))) continue;
        const VertexAttribRecord& r = s.attribs[i];
        if (r.arrayBuffer != s.arrayBuffer) continue;
        GLint width = 0;
        switch (r.type) {
            case GL_BYTE:
            case GL_UNSIGNED_BYTE: width = 1; break;
            case GL_SHORT:
            case GL_UNSIGNED_SHORT: width = 2; break;
            case GL_FLOAT: width = 4; break;
            default: width = 0; break;
        }
        total += r.size * width;
    }
    return total;
}

void viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    gl::functions().viewport(x, y, width, height);
}

void scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    gl::functions().scissor(x, y, width, height);
}

void pixelStore(GLenum name, GLint value) {
    State& s = state();
    switch (name) {
        case GL_UNPACK_ALIGNMENT:
            // A repeated alignment is not sent again; the cached value is updated after the driver
            // call.
            if (s.unpackAlignment != value) {
                gl::functions().pixelStorei(name, value);
                s.unpackAlignment = value;
            }
            break;
        // The WebGL unpack flags are kept only here and never reach the driver;
        // prepareUploadPixels applies them to the pixels themselves, and the colour-space setting
        // is accepted and ignored.
        case UNPACK_FLIP_Y_WEBGL: s.flipY = value != 0; break;
        case UNPACK_PREMULTIPLY_ALPHA_WEBGL: s.premultiply = value != 0; break;
        case UNPACK_COLORSPACE_CONVERSION_WEBGL: break;
        default: gl::functions().pixelStorei(name, value); break;
    }
}

bool flipYEnabled() { return state().flipY; }
bool premultiplyEnabled() { return state().premultiply; }

void prepareUploadPixels(GLenum format, GLsizei width, GLsizei height, GLenum type, void* pixels,
                         GLint unpackAlignment) {
    const State& s = state();
    // Works in place on the caller's buffer, and does nothing when neither flip nor premultiply is
    // on or the image is empty.
    if (!pixels || width <= 0 || height <= 0 || (!s.flipY && !s.premultiply)) return;
    const bool packed = isPacked16(type);

    size_t bytesPerPixel = 0;
    switch (format) {
        case GL_RGB: bytesPerPixel = 3; break;
        case GL_RGBA: bytesPerPixel = 4; break;
        // Alpha masks are images like any other: their rows flip too.
        case GL_ALPHA:
        case GL_LUMINANCE: bytesPerPixel = 1; break;
        case GL_LUMINANCE_ALPHA: bytesPerPixel = 2; break;
        default: bytesPerPixel = 0; break;
    }
    // A packed type holds a whole pixel in 2 bytes; with any format but RGB or RGBA it gets 0,
    // which skips the flip.
    if (packed) bytesPerPixel = (format == GL_RGB || format == GL_RGBA) ? 2 : 0;

    // An alignment passed by the caller wins over the cached or queried one.
    const GLint alignment = unpackAlignment > 0 ? unpackAlignment : currentUnpackAlignment();
    uint8_t* bytes = static_cast<uint8_t*>(pixels);

    // Rows are swapped through a row-sized scratch buffer while stepping by the padded stride, so
    // padding bytes stay put. With height 5, rows 0 and 4 and rows 1 and 3 swap and row 2 stays; a
    // single row is left alone.
    if (s.flipY && bytesPerPixel && height >= 2) {
        const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
        const size_t stride = alignedRowBytes(rowBytes, alignment);
        uint8_t* scratch = new (std::nothrow) uint8_t[rowBytes];
        // If the scratch buffer cannot be allocated, the flip is skipped silently.
        if (scratch) {
            for (GLsizei i = 0; i < height / 2; ++i) {
                uint8_t* top = bytes + stride * static_cast<size_t>(i);
                uint8_t* bottom = bytes + stride * static_cast<size_t>(height - 1 - i);
                std::memcpy(scratch, top, rowBytes);
                std::memcpy(top, bottom, rowBytes);
                std::memcpy(bottom, scratch, rowBytes);
            }
            delete[] scratch;
        }
    }
    // Premultiplying runs after the flip. Among packed types only RGBA is handled, and of those
    // only 4-4-4-4 and 5-5-5-1 change.
    if (s.premultiply && packed) {
        if (format == GL_RGBA) premultiplyPacked(bytes, type, width, height, alignment);
    } else if (s.premultiply) {
        // Only RGBA and luminance-alpha carry alpha; other formats are left unpremultiplied.
        const size_t componentBytes = format == GL_RGBA ? 4 : format == GL_LUMINANCE_ALPHA ? 2 : 0;
        if (componentBytes) {
            const size_t stride =
                alignedRowBytes(static_cast<size_t>(width) * componentBytes, alignment);
            premultiplyPixels(bytes, bytes, format, width, height, stride);
        }
    }
}

// Each pixel is read before it is written, so source and destination may be the same buffer; a
// rowStride of 0 means rows are tightly packed.
void premultiplyPixels(const uint8_t* source, uint8_t* destination, GLenum format, GLsizei width,
                       GLsizei height, size_t rowStride) {
    if (!source || !destination || width <= 0 || height <= 0) return;
    const uint8_t* table = premultiplyTable();
    if (!table) return;
    size_t pixelBytes = 0;
    if (format == GL_RGBA) pixelBytes = 4;
    else if (format == GL_LUMINANCE_ALPHA) pixelBytes = 2;
    else return;
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    if (rowStride == 0) rowStride = rowBytes;

    for (GLsizei y = 0; y < height; ++y) {
        const uint8_t* in = source + rowStride * static_cast<size_t>(y);
        uint8_t* out = destination + rowStride * static_cast<size_t>(y);
        if (pixelBytes == 4) {
            for (GLsizei x = 0; x < width; ++x, in += 4, out += 4) {
                // Picks the table row for this pixel's alpha, so each colour lookup is a single
                // index; alpha itself is copied unchanged.
                const uint8_t* row = table + in[3] * 256;
                const uint8_t a = in[3];
                out[0] = row[in[0]];
                out[1] = row[in[1]];
                out[2] = row[in[2]];
                out[3] = a;
            }
        } else {
            for (GLsizei x = 0; x < width; ++x, in += 2, out += 2) {
                const uint8_t a = in[1];
                out[0] = table[a * 256 + in[0]];
                out[1] = a;
            }
        }
    }
}

// Replaces any callbacks set before.
void setFramebufferRedirect(FramebufferRedirect redirect) { state().redirect = std::move(redirect); }

// -1 when no main-framebuffer callback has been set.
GLint mainFramebuffer() {
    const State& s = state();
    return s.redirect.mainFramebuffer ? s.redirect.mainFramebuffer() : -1;
}

// The name that bindFramebuffer substitutes for the main framebuffer while downsampling is on.
void setOffscreenFramebuffer(GLuint framebuffer) { state().offscreenFramebuffer = framebuffer; }
GLuint offscreenFramebuffer() { return state().offscreenFramebuffer; }

}  // namespace glstate
}  // namespace engine
