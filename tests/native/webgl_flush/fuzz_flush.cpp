// libFuzzer target for the command-buffer replay. The input's first four
// bytes are the count, the rest the batch (as floats, in an exactly sized
// block so that any read past it is caught). GL is replaced by stubs that
// read what the driver would read from the pointers they get, so a count
// or stride that lets GL run past the batch shows up as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/GLFunctions.h"
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

namespace {

// Replays fuzzer bytes through webgl::replayCommands. The first four bytes become a command count,
// and the rest are copied into a float array sized exactly to the payload. Before the first input,
// installStubs replaces every GL entry point in both function tables with either a no-op or a
// reader that sums each element GL would read, so any pointer and element count that replay passes
// on is read through. gSink is volatile, so those sums are really stored and the reads are not
// dropped as unused. After each replay the pending GL error is cleared so that inputs stay
// independent.
volatile float gSink;

// Takes a long count so that callers can multiply a GLsizei by a component count without int
// overflow; a zero or negative n reads nothing.
void readFloats(const GLfloat* v, long n)
{
    float sum = 0;
    for (long i = 0; i < n; ++i)
        sum += v[i];
    gSink = sum;
}

// Also serves the GLuint arrays, cast to GLint, which has the same element width, so exactly n
// elements are read.
void readInts(const GLint* v, long n)
{
    long sum = 0;
    for (long i = 0; i < n; ++i)
        sum += v[i];
    gSink = static_cast<float>(sum);
}

void installStubs()
{
    webgl::CommandFunctions& f = webgl::commandFunctions();
    f.attachShader = [](GLuint, GLuint) {};
    f.bindRenderbuffer = [](GLenum, GLuint) {};
    f.blendColor = [](GLfloat, GLfloat, GLfloat, GLfloat) {};
    f.blendEquation = [](GLenum) {};
    f.blendEquationSeparate = [](GLenum, GLenum) {};
    f.blendFunc = [](GLenum, GLenum) {};
    f.blendFuncSeparate = [](GLenum, GLenum, GLenum, GLenum) {};
    f.clear = [](GLbitfield) {};
    f.clearColor = [](GLfloat, GLfloat, GLfloat, GLfloat) {};
    f.clearDepthf = [](GLfloat) {};
    f.clearStencil = [](GLint) {};
    f.colorMask = [](GLboolean, GLboolean, GLboolean, GLboolean) {};
    f.compileShader = [](GLuint) {};
    f.copyTexImage2D = [](GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint) {};
    f.copyTexSubImage2D = [](GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) {};
    f.cullFace = [](GLenum) {};
    f.deleteFramebuffers = [](GLsizei n, const GLuint* v) { readInts(reinterpret_cast<const GLint*>(v), n); };
    f.deleteProgram = [](GLuint) {};
    f.deleteRenderbuffers = [](GLsizei n, const GLuint* v) { readInts(reinterpret_cast<const GLint*>(v), n); };
    f.deleteShader = [](GLuint) {};
    f.deleteTextures = [](GLsizei n, const GLuint* v) { readInts(reinterpret_cast<const GLint*>(v), n); };
    f.depthFunc = [](GLenum) {};
    f.depthMask = [](GLboolean) {};
    f.depthRangef = [](GLfloat, GLfloat) {};
    f.detachShader = [](GLuint, GLuint) {};
    f.disable = [](GLenum) {};
    f.drawArrays = [](GLenum, GLint, GLsizei) {};
    f.drawElements = [](GLenum, GLsizei, GLenum, const void*) {};
    f.enable = [](GLenum) {};
    f.finish = [] {};
    f.flush = [] {};
    f.framebufferRenderbuffer = [](GLenum, GLenum, GLenum, GLuint) {};
    f.framebufferTexture2D = [](GLenum, GLenum, GLenum, GLuint, GLint) {};
    f.frontFace = [](GLenum) {};
    f.generateMipmap = [](GLenum) {};
    f.hint = [](GLenum, GLenum) {};
    f.lineWidth = [](GLfloat) {};
    f.linkProgram = [](GLuint) {};
    f.polygonOffset = [](GLfloat, GLfloat) {};
    f.renderbufferStorage = [](GLenum, GLenum, GLsizei, GLsizei) {};
    f.sampleCoverage = [](GLfloat, GLboolean) {};
    f.stencilFunc = [](GLenum, GLint, GLuint) {};
    f.stencilFuncSeparate = [](GLenum, GLenum, GLint, GLuint) {};
    f.stencilMask = [](GLuint) {};
    f.stencilMaskSeparate = [](GLenum, GLuint) {};
    f.stencilOp = [](GLenum, GLenum, GLenum) {};
    f.stencilOpSeparate = [](GLenum, GLenum, GLenum, GLenum) {};
    f.texParameterf = [](GLenum, GLenum, GLfloat) {};
    f.texParameteri = [](GLenum, GLenum, GLint) {};
    f.uniform1f = [](GLint, GLfloat) {};
    f.uniform1fv = [](GLint, GLsizei n, const GLfloat* v) { readFloats(v, n); };
    f.uniform1i = [](GLint, GLint) {};
    f.uniform1iv = [](GLint, GLsizei n, const GLint* v) { readInts(v, n); };
    f.uniform2f = [](GLint, GLfloat, GLfloat) {};
    // Vector uniforms read n times the component count, computed in long: for example, n = 3 on
    // uniform2fv reads 6 floats.
    f.uniform2fv = [](GLint, GLsizei n, const GLfloat* v) { readFloats(v, 2L * n); };
    f.uniform2i = [](GLint, GLint, GLint) {};
    f.uniform2iv = [](GLint, GLsizei n, const GLint* v) { readInts(v, 2L * n); };
    f.uniform3f = [](GLint, GLfloat, GLfloat, GLfloat) {};
    f.uniform3fv = [](GLint, GLsizei n, const GLfloat* v) { readFloats(v, 3L * n); };
    f.uniform3i = [](GLint, GLint, GLint, GLint) {};
    f.uniform3iv = [](GLint, GLsizei n, const GLint* v) { readInts(v, 3L * n); };
    f.uniform4f = [](GLint, GLfloat, GLfloat, GLfloat, GLfloat) {};
    f.uniform4fv = [](GLint, GLsizei n, const GLfloat* v) { readFloats(v, 4L * n); };
    f.uniform4i = [](GLint, GLint, GLint, GLint, GLint) {};
    f.uniform4iv = [](GLint, GLsizei n, const GLint* v) { readInts(v, 4L * n); };
    // Matrix uniforms read n whole matrices of 4, 9 or 16 floats, so n = 2 on uniformMatrix3fv
    // reads 18.
    f.uniformMatrix2fv = [](GLint, GLsizei n, GLboolean, const GLfloat* v) { readFloats(v, 4L * n); };
    f.uniformMatrix3fv = [](GLint, GLsizei n, GLboolean, const GLfloat* v) { readFloats(v, 9L * n); };
    f.uniformMatrix4fv = [](GLint, GLsizei n, GLboolean, const GLfloat* v) { readFloats(v, 16L * n); };
    f.useProgram = [](GLuint) {};
    f.validateProgram = [](GLuint) {};
    f.vertexAttrib1f = [](GLuint, GLfloat) {};
    f.vertexAttrib2f = [](GLuint, GLfloat, GLfloat) {};
    f.vertexAttrib3f = [](GLuint, GLfloat, GLfloat, GLfloat) {};
    f.vertexAttrib4f = [](GLuint, GLfloat, GLfloat, GLfloat, GLfloat) {};
    // These calls take no count, so the stub reads the fixed number of components the name
    // implies.
    f.vertexAttrib1fv = [](GLuint, const GLfloat* v) { readFloats(v, 1); };
    f.vertexAttrib2fv = [](GLuint, const GLfloat* v) { readFloats(v, 2); };
    f.vertexAttrib3fv = [](GLuint, const GLfloat* v) { readFloats(v, 3); };
    f.vertexAttrib4fv = [](GLuint, const GLfloat* v) { readFloats(v, 4); };
    // Every buffer binding reads as present, so pointers and draws run.
    f.getIntegerv = [](GLenum, GLint* v) { *v = 1; };
    // Attribute queries answer 1 as well, for the same reason as getIntegerv above.
    f.getVertexAttribiv = [](GLuint, GLenum, GLint* v) { *v = 1; };

    // The cache-tracked commands reach GL through the engine's table.
    engine::gl::Functions& g = engine::gl::functions();
    // These stubs cover commands that go through the engine's state cache rather than the command
    // table; only deleteBuffers reads memory.
    g.activeTexture = [](GLenum) {};
    g.bindTexture = [](GLenum, GLuint) {};
    g.bindFramebuffer = [](GLenum, GLuint) {};
    g.bindBuffer = [](GLenum, GLuint) {};
    g.deleteBuffers = [](GLsizei n, const GLuint* v) { readInts(reinterpret_cast<const GLint*>(v), n); };
    g.enableVertexAttribArray = [](GLuint) {};
    g.disableVertexAttribArray = [](GLuint) {};
    g.vertexAttribPointer = [](GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) {};
    g.viewport = [](GLint, GLint, GLsizei, GLsizei) {};
    g.scissor = [](GLint, GLint, GLsizei, GLsizei) {};
    g.pixelStorei = [](GLenum, GLint) {};
    // Unlike the command table's getters, the engine's queries answer 0 and false.
    g.getIntegerv = [](GLenum, GLint* v) { *v = 0; };
    g.getBooleanv = [](GLenum, GLboolean* v) { *v = 0; };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A function-local static runs installStubs exactly once, on the first input, and C++11 makes
    // that initialisation thread-safe.
    static const bool installed = (installStubs(), true);
    (void)installed;
    // Inputs too short to hold the count are skipped.
    if (size < 4)
        return 0;
    uint32_t count = 0;
    // memcpy avoids an unaligned load; the count is taken in host byte order.
    std::memcpy(&count, data, 4);
    // Leftover bytes that do not fill a float are dropped, so an 11-byte input gives one float.
    // With the top bit clear, the count is folded into 0 to floats + 1: five floats and a count of
    // 100 give 100 % 7 = 2.
    const size_t floats = (size - 4) / sizeof(float);
    // Keep most counts near the data so that the commands themselves are
    // exercised, and some far beyond it.
    if ((count & 0x80000000u) == 0)
        count = floats ? count % static_cast<uint32_t>(floats + 2) : count % 2;
    // Exactly `floats` elements are allocated, so batch[floats] already lies outside the block.
    // With no payload, one element keeps the allocation non-empty, but nullptr is what gets
    // passed.
    std::unique_ptr<float[]> batch(new float[floats ? floats : 1]);
    if (floats)
        std::memcpy(batch.get(), data + 4, floats * sizeof(float));
    // The count travels separately from the float total, so replay itself must stop at the end of
    // the batch.
    webgl::replayCommands(floats ? batch.get() : nullptr, floats, count);
    // Resets the shared GL error so one input's error cannot carry into the next.
    pendingGLError = 0;
    return 0;
}
