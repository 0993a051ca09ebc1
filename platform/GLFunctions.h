// The OpenGL ES entry points that the GL state cache and the off-screen render
// target call, gathered in one replaceable table. Production code uses the
// library's own functions; tests swap in counting doubles to see which calls
// actually reach the driver.
#pragma once

#include <GLES2/gl2.h>

namespace engine {
namespace gl {

struct Functions {
    void (*activeTexture)(GLenum texture);
    void (*bindTexture)(GLenum target, GLuint texture);
    void (*bindFramebuffer)(GLenum target, GLuint framebuffer);
    void (*bindBuffer)(GLenum target, GLuint buffer);
    void (*deleteBuffers)(GLsizei n, const GLuint* buffers);
    void (*enableVertexAttribArray)(GLuint index);
    void (*disableVertexAttribArray)(GLuint index);
    void (*vertexAttribPointer)(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                GLsizei stride, const void* pointer);
    void (*viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*scissor)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*pixelStorei)(GLenum pname, GLint param);

    // Used by the render target's copy pass and tear-down, and by the
    // configuration's queries.
    void (*deleteTextures)(GLsizei n, const GLuint* textures);
    void (*deleteFramebuffers)(GLsizei n, const GLuint* framebuffers);
    void (*deleteRenderbuffers)(GLsizei n, const GLuint* renderbuffers);
    void (*deleteProgram)(GLuint program);
    void (*getBooleanv)(GLenum pname, GLboolean* data);
    void (*getIntegerv)(GLenum pname, GLint* data);
    const GLubyte* (*getString)(GLenum name);
    GLboolean (*isEnabled)(GLenum cap);
    void (*enable)(GLenum cap);
    void (*disable)(GLenum cap);
    void (*clearColor)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
    void (*clear)(GLbitfield mask);
    void (*colorMask)(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
    void (*useProgram)(GLuint program);
    void (*uniform1i)(GLint location, GLint v0);
    void (*drawElements)(GLenum mode, GLsizei count, GLenum type, const void* indices);
    // Used by the middleware manager's shared vertex and index buffers.
    void (*genBuffers)(GLsizei n, GLuint* buffers);
    void (*bufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    void (*bufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size, const void* data);
    void (*getBufferParameteriv)(GLenum target, GLenum pname, GLint* params);
    // Vertex array objects come from an extension (or ES 3); null until resolved.
    void (*bindVertexArray)(GLuint array);
    void (*deleteVertexArrays)(GLsizei n, const GLuint* arrays);
};

// The live table. Writable so that tests can replace single entries.
Functions& functions();

// The library's own entry points (vertex-array entries resolved when a
// context offering them is current, else left null).
Functions defaultFunctions();

// Restores the library's own entry points.
void resetFunctions();

// Fills the vertex-array entries of the live table when they are still null
// and the current context offers vertex array objects.
void resolveVertexArrayFunctions();

}  // namespace gl
}  // namespace engine
