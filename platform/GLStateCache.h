// The GL state cache: free functions with process-wide state between the
// engine's GL users (WebGL binding, middleware, render target, main loop) and
// OpenGL ES. It skips redundant buffer binds and attribute enables, remembers
// what is bound for code that must save and restore state, and implements the
// two WebGL-only unpack switches (flip rows, premultiply alpha) by rewriting
// pixel data in memory before upload. Main thread only, GL context current.
// Every GL call goes through engine::gl::functions() so tests can count them.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>

namespace engine {
namespace glstate {

// WebGL pixel-store names that OpenGL ES does not know.
constexpr GLenum UNPACK_FLIP_Y_WEBGL = 0x9240;
constexpr GLenum UNPACK_PREMULTIPLY_ALPHA_WEBGL = 0x9241;
constexpr GLenum UNPACK_COLORSPACE_CONVERSION_WEBGL = 0x9243;

constexpr int kMaxTextureUnits = 32;
constexpr int kMaxVertexAttribs = 16;

struct TextureUnitRecord {
    GLenum target;
    GLuint texture;
};

struct VertexAttribRecord {
    GLuint index;
    GLint arrayBuffer;  // the cached array-buffer binding when the pointer was set
    GLint size;
    GLenum type;
    GLboolean normalized;
    GLsizei stride;
    const void* pointer;
};

// Forgets buffers, attribute records and enables, the unpack alignment and
// both WebGL switches. Texture bindings and the active unit stay. No GL call.
void reset();

void activeTexture(GLenum unit);
void bindTexture(GLenum target, GLuint texture);
TextureUnitRecord* textureBinding(int unit);

// While downsampling is on, a GL_FRAMEBUFFER bind of the application's main
// framebuffer lands on the off-screen framebuffer instead.
void bindFramebuffer(GLenum target, GLuint framebuffer);

void bindBuffer(GLenum target, GLuint buffer);
void deleteBuffers(GLsizei count, const GLuint* buffers);
GLint boundArrayBuffer();
GLint boundElementBuffer();

void enableAttribArray(GLuint index);
void disableAttribArray(GLuint index);
void attribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                   const void* pointer);
const VertexAttribRecord* enabledAttrib(GLuint index);
GLint enabledAttribBytes();

void viewport(GLint x, GLint y, GLsizei width, GLsizei height);
void scissor(GLint x, GLint y, GLsizei width, GLsizei height);

void pixelStore(GLenum name, GLint value);
bool flipYEnabled();
bool premultiplyEnabled();

// Applies the flip-Y and premultiply switches to pixels about to be uploaded,
// in place (callers pass a copy of data they must keep). Rows are
// `unpackAlignment`-aligned, as GL will read them; 0 means the alignment
// currently set in GL (the cached one, or GL's answer when nothing is
// cached). Packed 16-bit types are flipped at two bytes per pixel; 4-4-4-4
// and 5-5-5-1 pixels are premultiplied in their own precision.
void prepareUploadPixels(GLenum format, GLsizei width, GLsizei height, GLenum type, void* pixels,
                         GLint unpackAlignment = 0);

// Premultiplies RGBA or LUMINANCE_ALPHA pixels (other formats: nothing).
// `rowStride` is the distance between rows in bytes; 0 means tightly packed.
// Source and destination may be the same buffer.
void premultiplyPixels(const uint8_t* source, uint8_t* destination, GLenum format, GLsizei width,
                       GLsizei height, size_t rowStride = 0);

// Who answers for the application: whether downsampling is on and which
// framebuffer is the main one. Unset answers mean "off".
struct FramebufferRedirect {
    std::function<bool()> downsampleEnabled;
    std::function<GLint()> mainFramebuffer;
};
void setFramebufferRedirect(FramebufferRedirect redirect);

// The application's main framebuffer, or -1 when no application answers.
GLint mainFramebuffer();

// The framebuffer that replaces the main one while downsampling.
void setOffscreenFramebuffer(GLuint framebuffer);
GLuint offscreenFramebuffer();

}  // namespace glstate
}  // namespace engine
