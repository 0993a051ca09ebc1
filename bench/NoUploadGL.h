// GL entry points that do nothing for the middleware manager's buffers
// (names are handed out, uploads and binds go nowhere), so that a pass can
// be measured without the driver's work. The library's own entry points come
// back when the object goes.
#pragma once

#include "platform/GLFunctions.h"

namespace benchsupport {

class NoUploadGL {
public:
    NoUploadGL()
    {
        engine::gl::Functions& gl = engine::gl::functions();
        gl.genBuffers = [](GLsizei n, GLuint* names) {
            for (GLsizei i = 0; i < n; ++i)
                names[i] = static_cast<GLuint>(i + 1);
        };
        gl.bindBuffer = [](GLenum, GLuint) {};
        gl.bufferData = [](GLenum, GLsizeiptr, const void*, GLenum) {};
        gl.bufferSubData = [](GLenum, GLintptr, GLsizeiptr, const void*) {};
        gl.getBufferParameteriv = [](GLenum, GLenum, GLint* value) { *value = 0; };
        gl.getIntegerv = [](GLenum, GLint* value) { *value = 0; };
        gl.deleteBuffers = [](GLsizei, const GLuint*) {};
    }
    ~NoUploadGL() { engine::gl::resetFunctions(); }
    NoUploadGL(const NoUploadGL&) = delete;
    NoUploadGL& operator=(const NoUploadGL&) = delete;
};

} // namespace benchsupport
