// The replaceable table of OpenGL ES entry points (see GLFunctions.h).
#include "platform/GLFunctions.h"

#include <EGL/egl.h>
#include <cstring>

namespace engine {
namespace gl {

namespace {

// Vertex array objects are an extension on ES 2 and core on ES 3. The entry
// points are looked up only when the current context advertises them: the
// EGL loader hands out non-null stubs for names the driver lacks.
void resolveVertexArrays(Functions& f) {
    // Without a current context there is no context to ask for its version and extensions, so both
    // vertex-array entries stay as they are; resolveVertexArrayFunctions can fill them once a
    // context is current.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) return;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const char* bindName = nullptr;
    const char* deleteName = nullptr;
    // The extension is tried first, so an ES 3 context that still lists it gets the OES-suffixed
    // entry points.
    if (extensions && std::strstr(extensions, "GL_OES_vertex_array_object")) {
        bindName = "glBindVertexArrayOES";
        deleteName = "glDeleteVertexArraysOES";
    } else if (version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3') {
        // For a version string such as "OpenGL ES 3.0 ...", the character after the 10-character
        // prefix is '3' and passes the check; "OpenGL ES 2.0" fails it and leaves both names null.
        bindName = "glBindVertexArray";
        deleteName = "glDeleteVertexArrays";
    }
    // Neither source is offered, so the entries keep whatever they held, which is null in a fresh
    // table.
    if (!bindName) return;
    f.bindVertexArray = reinterpret_cast<void (*)(GLuint)>(eglGetProcAddress(bindName));
    f.deleteVertexArrays =
        reinterpret_cast<void (*)(GLsizei, const GLuint*)>(eglGetProcAddress(deleteName));
}

// Every entry but the two vertex-array ones points at the linked library function; those two are
// filled only if a context offering them is current during this call.
Functions makeDefault() {
    Functions f{};
    f.activeTexture = glActiveTexture;
    f.bindTexture = glBindTexture;
    f.bindFramebuffer = glBindFramebuffer;
    f.bindBuffer = glBindBuffer;
    f.deleteBuffers = glDeleteBuffers;
    f.enableVertexAttribArray = glEnableVertexAttribArray;
    f.disableVertexAttribArray = glDisableVertexAttribArray;
    f.vertexAttribPointer = glVertexAttribPointer;
    f.viewport = glViewport;
    f.scissor = glScissor;
    f.pixelStorei = glPixelStorei;
    f.deleteTextures = glDeleteTextures;
    f.deleteFramebuffers = glDeleteFramebuffers;
    f.deleteRenderbuffers = glDeleteRenderbuffers;
    f.deleteProgram = glDeleteProgram;
    f.getBooleanv = glGetBooleanv;
    f.getIntegerv = glGetIntegerv;
    f.getString = glGetString;
    f.isEnabled = glIsEnabled;
    f.enable = glEnable;
    f.disable = glDisable;
    f.clearColor = glClearColor;
    f.clear = glClear;
    f.colorMask = glColorMask;
    f.useProgram = glUseProgram;
    f.uniform1i = glUniform1i;
    f.drawElements = glDrawElements;
    f.genBuffers = glGenBuffers;
    f.bufferData = glBufferData;
    f.bufferSubData = glBufferSubData;
    f.getBufferParameteriv = glGetBufferParameteriv;
    resolveVertexArrays(f);
    return f;
}

}  // namespace

Functions defaultFunctions() { return makeDefault(); }

Functions& functions() {
    // Built on the first call; if no context was current then, the vertex-array entries remain
    // null until resolveVertexArrayFunctions runs.
    static Functions table = makeDefault();
    return table;
}

// Overwrites the whole table, so any doubles a test put in are dropped and the vertex-array
// entries are looked up again against the current context.
void resetFunctions() { functions() = makeDefault(); }

void resolveVertexArrayFunctions() {
    Functions& f = functions();
    // Looks them up only while either entry is null, so a table whose two entries are both already
    // set, by an earlier lookup or by a test, is left alone.
    if (!f.bindVertexArray || !f.deleteVertexArrays) resolveVertexArrays(f);
}

}  // namespace gl
}  // namespace engine
