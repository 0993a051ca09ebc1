// The batched command buffer of the WebGL binding (see the header). The
// opcode numbers, operand forms and strides are the script side's batch
// format; they must change together with it.
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

namespace webgl {

namespace {

// Fills every command slot with the plain GL entry point, except shader compile and program link,
// which use compileShaderOnLargeStack and linkProgramOnLargeStack. Both the initial table and
// every reset are built here.
CommandFunctions makeDefault()
{
    CommandFunctions f{};
    f.attachShader = glAttachShader;
    f.bindRenderbuffer = glBindRenderbuffer;
    f.blendColor = glBlendColor;
    f.blendEquation = glBlendEquation;
    f.blendEquationSeparate = glBlendEquationSeparate;
    f.blendFunc = glBlendFunc;
    f.blendFuncSeparate = glBlendFuncSeparate;
    f.clear = glClear;
    f.clearColor = glClearColor;
    f.clearDepthf = glClearDepthf;
    f.clearStencil = glClearStencil;
    f.colorMask = glColorMask;
    f.compileShader = compileShaderOnLargeStack;
    f.copyTexImage2D = glCopyTexImage2D;
    f.copyTexSubImage2D = glCopyTexSubImage2D;
    f.cullFace = glCullFace;
    f.deleteFramebuffers = glDeleteFramebuffers;
    f.deleteProgram = glDeleteProgram;
    f.deleteRenderbuffers = glDeleteRenderbuffers;
    f.deleteShader = glDeleteShader;
    f.deleteTextures = glDeleteTextures;
    f.depthFunc = glDepthFunc;
    f.depthMask = glDepthMask;
    f.depthRangef = glDepthRangef;
    f.detachShader = glDetachShader;
    f.disable = glDisable;
    f.drawArrays = glDrawArrays;
    f.drawElements = glDrawElements;
    f.enable = glEnable;
    f.finish = glFinish;
    f.flush = glFlush;
    f.framebufferRenderbuffer = glFramebufferRenderbuffer;
    f.framebufferTexture2D = glFramebufferTexture2D;
    f.frontFace = glFrontFace;
    f.generateMipmap = glGenerateMipmap;
    f.hint = glHint;
    f.lineWidth = glLineWidth;
    f.linkProgram = linkProgramOnLargeStack;
    f.polygonOffset = glPolygonOffset;
    f.renderbufferStorage = glRenderbufferStorage;
    f.sampleCoverage = glSampleCoverage;
    f.stencilFunc = glStencilFunc;
    f.stencilFuncSeparate = glStencilFuncSeparate;
    f.stencilMask = glStencilMask;
    f.stencilMaskSeparate = glStencilMaskSeparate;
    f.stencilOp = glStencilOp;
    f.stencilOpSeparate = glStencilOpSeparate;
    f.texParameterf = glTexParameterf;
    f.texParameteri = glTexParameteri;
    f.uniform1f = glUniform1f;
    f.uniform1fv = glUniform1fv;
    f.uniform1i = glUniform1i;
    f.uniform1iv = glUniform1iv;
    f.uniform2f = glUniform2f;
    f.uniform2fv = glUniform2fv;
    f.uniform2i = glUniform2i;
    f.uniform2iv = glUniform2iv;
    f.uniform3f = glUniform3f;
    f.uniform3fv = glUniform3fv;
    f.uniform3i = glUniform3i;
    f.uniform3iv = glUniform3iv;
    f.uniform4f = glUniform4f;
    f.uniform4fv = glUniform4fv;
    f.uniform4i = glUniform4i;
    f.uniform4iv = glUniform4iv;
    f.uniformMatrix2fv = glUniformMatrix2fv;
    f.uniformMatrix3fv = glUniformMatrix3fv;
    f.uniformMatrix4fv = glUniformMatrix4fv;
    f.useProgram = glUseProgram;
    f.validateProgram = glValidateProgram;
    f.vertexAttrib1f = glVertexAttrib1f;
    f.vertexAttrib2f = glVertexAttrib2f;
    f.vertexAttrib3f = glVertexAttrib3f;
    f.vertexAttrib4f = glVertexAttrib4f;
    f.vertexAttrib1fv = glVertexAttrib1fv;
    f.vertexAttrib2fv = glVertexAttrib2fv;
    f.vertexAttrib3fv = glVertexAttrib3fv;
    f.vertexAttrib4fv = glVertexAttrib4fv;
    f.getIntegerv = glGetIntegerv;
    f.getVertexAttribiv = glGetVertexAttribiv;
    return f;
}

// This is the live table that replay calls through. commandFunctions() exposes it by reference so
// entries can be swapped, and replay takes that reference once at the start of each batch.
CommandFunctions gFunctions = makeDefault();

// Operand conversions. Out-of-range values saturate and NaN gives 0, so no
// float reaches an undefined conversion.
inline uint32_t toU(float f)
{
    // Written as !(f > 0) so that NaN, zero and negatives all give 0. Fractions truncate, so 3.9
    // gives 3, and 4.3e9 saturates to UINT32_MAX.
    if (!(f > 0.0f))
        return 0;
    if (f >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(f);
}

inline int32_t toS(float f)
{
    // f == f is false only for NaN. Finite values truncate toward zero: -2.7 gives -2, and 3e9
    // saturates to INT32_MAX.
    if (!(f == f))
        return 0;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    if (f >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(f);
}

inline int64_t toS64(float f)
{
    if (!(f == f))
        return 0;
    // The bounds are plus and minus 2^63 written as floats; anything at or beyond them saturates.
    if (f <= -9223372036854775808.0f)
        return INT64_MIN;
    if (f >= 9223372036854775808.0f)
        return INT64_MAX;
    return static_cast<int64_t>(f);
}

// Goes through toS, so 0.9 gives false and 1.0 gives true.
inline GLboolean toBool(float f) { return static_cast<GLboolean>(toS(f)); }

// Carries an integer byte offset through GL's pointer parameter, so 64.0 becomes the address-sized
// value 64.
inline const void* toPointer(float f) { return reinterpret_cast<const void*>(static_cast<intptr_t>(toS64(f))); }

// Stride per opcode, counting the opcode itself: 0 for unassigned numbers,
// kVector for "opcode, location, n, n values", kMatrix for "opcode,
// location, transpose, n, n values".
constexpr uint8_t kVector = 0xF0;
constexpr uint8_t kMatrix = 0xF1;
// Indexed by opcode; an opcode above kMaxOpcode is treated like a 0 entry. For example, opcode 7
// has entry 5: the opcode plus the four operands a[0] to a[3] that blendColor reads.
constexpr uint8_t kStride[kMaxOpcode + 1] = {
    2, 3, 0, 3, 3, 3, 3, 5, 2, 3,           // 0-9
    3, 5, 0, 0, 2, 5, 2, 2, 5, 0,           // 10-19
    2, 0, 0, 9, 9, 2, 2, 2, 2, 2,           // 20-29
    2, 2, 2, 2, 3, 3, 2, 2, 4, 5,           // 30-39
    2, 2, 1, 1, 5, 6, 2, 2, 3, 2,           // 40-49
    2, 3, 3, 5, 3, 5, 0, 4, 5, 2,           // 50-59
    3, 4, 5, 0, 4, 4, 0, 3, kVector, 3,     // 60-69
    kVector, 4, kVector, 4, kVector, 5, kVector, 5, kVector, 6,        // 70-79
    kVector, 6, kVector, kMatrix, kMatrix, kMatrix, 2, 2, 3, 4,       // 80-89
    5, 6, kVector, kVector, kVector, kVector, 7, 5,                    // 90-97
};

// Integer-array uniforms: the values converted into a temporary buffer
// (on the stack for the usual short arrays).
template <class Call>
void withIntArray(const float* values, int32_t n, Call call)
{
    // Up to 64 values use the stack buffer and larger arrays take a heap buffer. If that
    // allocation fails, the GL call is not made and no error is recorded.
    constexpr int32_t kStackElements = 64;
    GLint stackBuffer[kStackElements];
    std::unique_ptr<GLint[]> heapBuffer;
    GLint* buffer = stackBuffer;
    if (n > kStackElements) {
        heapBuffer.reset(new (std::nothrow) GLint[static_cast<size_t>(n)]);
        if (!heapBuffer)
            return;
        buffer = heapBuffer.get();
    }
    // Each value goes through toS, so NaN becomes 0 and out-of-range values saturate.
    for (int32_t i = 0; i < n; ++i)
        buffer[i] = toS(values[i]);
    call(buffer);
}

// Without a buffer behind it GL takes an attribute's offset, or the index
// offset of an element draw, as a native address: a script number would be
// read as memory. Such commands are skipped.
bool arrayBufferBound(const CommandFunctions& gl)
{
    GLint buffer = 0;
    // Asks GL through the command table, where name 0 means no array buffer is bound.
    gl.getIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    return buffer != 0;
}

// True only when the draw reads nothing but buffer memory. For elements, the element-array binding
// must be non-zero, and every attribute marked enabled must have a non-zero buffer binding. A
// single unbound enabled attribute is enough to refuse.
bool drawReadsOnlyBuffers(const CommandFunctions& gl, bool elements)
{
    GLint buffer = 0;
    if (elements) {
        gl.getIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer == 0)
            return false;
    }
    // The enabled flags come from engine::glstate, not from GL; within a batch, opcodes 37 and 41
    // change them through that cache.
    for (GLuint i = 0; i < static_cast<GLuint>(engine::glstate::kMaxVertexAttribs); ++i) {
        if (!engine::glstate::enabledAttrib(i))
            continue;
        buffer = 0;
        gl.getVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer == 0)
            return false;
    }
    return true;
}

// Deletes the GL object a command names and forgets the name in its map.
template <class Delete>
void deleteNamed(float operand, WebGLObjectMap& map, Delete deleteGL)
{
    // The name goes through toU, so a negative or NaN operand names 0. GL deletes first and the
    // map entry is erased after, including for names the map never held.
    const GLuint name = toU(operand);
    deleteGL(name);
    eraseWebGLObject(map, name);
}

} // namespace

// commandFunctions() returns the live table; defaultCommandFunctions() builds a fresh default copy
// without touching it; resetCommandFunctions() overwrites the live table with the defaults.
CommandFunctions& commandFunctions() { return gFunctions; }
CommandFunctions defaultCommandFunctions() { return makeDefault(); }
void resetCommandFunctions() { gFunctions = makeDefault(); }

// Each command is checked for a known opcode and enough floats before any GL call. A bad command
// therefore stops the batch with every earlier command already applied. ReplayResult says why and
// where replay stopped, and pendingGLError holds the matching GL error.
ReplayResult replayCommands(const float* data, size_t dataFloats, uint32_t count)
{
    ReplayResult result;
    // Nothing runs, and pendingGLError is left as it was.
    if (count == 0)
        return result;
    const CommandFunctions& gl = gFunctions;
    // count and the data size are both in floats. Commands may begin only below the smaller of the
    // two, but room is measured against the whole data, so a command that starts before count is
    // read to its own end.
    const size_t limit = count < dataFloats ? count : dataFloats;
    size_t pos = 0;

    // A skipped command still consumes its stride and the batch goes on. Only the first skipped
    // opcode is kept, and each skip sets pendingGLError again.
    auto skip = [&](uint32_t opcode) {
        if (result.skipped++ == 0)
            result.firstSkippedOpcode = opcode;
        pendingGLError = GL_INVALID_OPERATION;
    };
    // Records pos, the offset of the offending opcode, and returns a copy of result that the loop
    // returns directly.
    auto stop = [&](ReplayStop why, uint32_t opcode, GLenum error) {
        result.stop = why;
        result.opcode = opcode;
        result.position = pos;
        pendingGLError = error;
        return result;
    };

    while (pos < limit) {
        const uint32_t op = toU(data[pos]);
        // Opcodes past the table and unassigned opcodes both read stride 0, which stops the batch
        // with GL_INVALID_ENUM.
        const uint8_t strideCode = op <= kMaxOpcode ? kStride[op] : 0;
        if (strideCode == 0)
            return stop(ReplayStop::UnknownOpcode, op, GL_INVALID_ENUM);
        const size_t room = dataFloats - pos;
        size_t stride = strideCode;
        int32_t n = 0;
        // In the variable forms the count sits at offset 2, after opcode and location, or at
        // offset 3 for matrices, which have transpose before it. The count itself must lie inside
        // the data before it is read.
        if (strideCode >= kVector) {
            const size_t countAt = strideCode == kMatrix ? 3 : 2;
            if (countAt >= room)
                return stop(ReplayStop::PastData, op, GL_INVALID_OPERATION);
            n = toS(data[pos + countAt]);
            if (n < 0)
                return stop(ReplayStop::BadArrayCount, op, GL_INVALID_VALUE);
            // For example, a vector form with n = 4 spans 4 + 2 + 1 = 7 floats, and a matrix form
            // with n = 16 spans 16 + 3 + 1 = 20.
            stride = static_cast<size_t>(n) + countAt + 1;
            // The attribute forms hand GL 1 to 4 values whatever n says.
            if (op >= 92 && op <= 95 && static_cast<size_t>(op - 91) + 3 > room)
                return stop(ReplayStop::PastData, op, GL_INVALID_OPERATION);
        }
        // Fixed and variable strides alike must fit in the floats that remain, so a truncated last
        // command stops the batch before it runs.
        if (stride > room)
            return stop(ReplayStop::PastData, op, GL_INVALID_OPERATION);

        // a[0] is the first operand after the opcode.
        const float* a = data + pos + 1;
        switch (op) {
        case 0: engine::glstate::activeTexture(toU(a[0])); break;
        case 1: gl.attachShader(toU(a[0]), toU(a[1])); break;
        case 3: engine::glstate::bindBuffer(toU(a[0]), toU(a[1])); break;
        case 4: {
            // Any other target stops the whole batch rather than being skipped.
            if (toU(a[0]) != GL_FRAMEBUFFER)
                return stop(ReplayStop::FramebufferTarget, op, GL_INVALID_ENUM);
            const GLuint framebuffer = toU(a[1]);
            // Name 0 maps to defaultFramebufferId, so binding the default framebuffer lands on the
            // host's framebuffer instead of GL name 0.
            engine::glstate::bindFramebuffer(
                GL_FRAMEBUFFER, framebuffer == 0 ? static_cast<GLuint>(defaultFramebufferId) : framebuffer);
            break;
        }
        case 5: gl.bindRenderbuffer(toU(a[0]), toU(a[1])); break;
        case 6: engine::glstate::bindTexture(toU(a[0]), toU(a[1])); break;
        case 7: gl.blendColor(a[0], a[1], a[2], a[3]); break;
        case 8: gl.blendEquation(toU(a[0])); break;
        case 9: gl.blendEquationSeparate(toU(a[0]), toU(a[1])); break;
        case 10: gl.blendFunc(toU(a[0]), toU(a[1])); break;
        case 11: gl.blendFuncSeparate(toU(a[0]), toU(a[1]), toU(a[2]), toU(a[3])); break;
        case 14: gl.clear(toU(a[0])); break;
        case 15: gl.clearColor(a[0], a[1], a[2], a[3]); break;
        case 16: gl.clearDepthf(a[0]); break;
        case 17: gl.clearStencil(toS(a[0])); break;
        case 18: gl.colorMask(toBool(a[0]), toBool(a[1]), toBool(a[2]), toBool(a[3])); break;
        case 20: gl.compileShader(toU(a[0])); break;
        case 23:
            gl.copyTexImage2D(toU(a[0]), toS(a[1]), toU(a[2]), toS(a[3]), toS(a[4]), toS(a[5]), toS(a[6]), toS(a[7]));
            break;
        case 24:
            gl.copyTexSubImage2D(toU(a[0]), toS(a[1]), toS(a[2]), toS(a[3]), toS(a[4]), toS(a[5]), toS(a[6]),
                                 toS(a[7]));
            break;
        case 25: gl.cullFace(toU(a[0])); break;
        case 26: deleteNamed(a[0], bufferMap, [](GLuint name) { engine::glstate::deleteBuffers(1, &name); }); break;
        case 27:
            // Host framebuffers are not deleted in GL, but their map entry is still erased.
            deleteNamed(a[0], framebufferMap, [&](GLuint name) {
                if (!isHostFramebuffer(name))
                    gl.deleteFramebuffers(1, &name);
            });
            break;
        case 28: deleteNamed(a[0], programMap, gl.deleteProgram); break;
        case 29: deleteNamed(a[0], renderbufferMap, [&](GLuint name) { gl.deleteRenderbuffers(1, &name); }); break;
        // The shader's script value stays in shaderValueMap until the
        // engine's clean-up.
        case 30: deleteNamed(a[0], shaderMap, gl.deleteShader); break;
        case 31: deleteNamed(a[0], textureMap, [&](GLuint name) { gl.deleteTextures(1, &name); }); break;
        case 32: gl.depthFunc(toU(a[0])); break;
        case 33: gl.depthMask(toBool(a[0])); break;
        case 34: gl.depthRangef(a[0], a[1]); break;
        case 35: gl.detachShader(toU(a[0]), toU(a[1])); break;
        case 36: gl.disable(toU(a[0])); break;
        case 37: engine::glstate::disableAttribArray(toU(a[0])); break;
        case 38:
            // Draws are checked against the bindings current at this command. A draw that could
            // read client memory is skipped with GL_INVALID_OPERATION pending, and the batch
            // continues.
            if (drawReadsOnlyBuffers(gl, false))
                gl.drawArrays(toU(a[0]), toS(a[1]), toS(a[2]));
            else
                skip(op);
            break;
        case 39:
            if (drawReadsOnlyBuffers(gl, true))
                gl.drawElements(toU(a[0]), toS(a[1]), toU(a[2]), toPointer(a[3]));
            else
                skip(op);
            break;
        case 40: gl.enable(toU(a[0])); break;
        case 41: engine::glstate::enableAttribArray(toU(a[0])); break;
        case 42: gl.finish(); break;
        case 43: gl.flush(); break;
        case 44: {
            const GLenum target = toU(a[0]);
            const GLenum attachment = toU(a[1]);
            const GLenum renderbufferTarget = toU(a[2]);
            const GLuint renderbuffer = toU(a[3]);
            // The combined attachment is issued as two calls, depth then stencil, with the same
            // renderbuffer.
            if (attachment == 0x821A /* DEPTH_STENCIL_ATTACHMENT */) {
                gl.framebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, renderbufferTarget, renderbuffer);
                gl.framebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, renderbufferTarget, renderbuffer);
            } else {
                gl.framebufferRenderbuffer(target, attachment, renderbufferTarget, renderbuffer);
            }
            break;
        }
        case 45: gl.framebufferTexture2D(toU(a[0]), toU(a[1]), toU(a[2]), toU(a[3]), toS(a[4])); break;
        case 46: gl.frontFace(toU(a[0])); break;
        case 47: gl.generateMipmap(toU(a[0])); break;
        case 48: gl.hint(toU(a[0]), toU(a[1])); break;
        case 49: gl.lineWidth(a[0]); break;
        case 50: gl.linkProgram(toU(a[0])); break;
        case 51: engine::glstate::pixelStore(toU(a[0]), toS(a[1])); break;
        case 52: gl.polygonOffset(a[0], a[1]); break;
        case 53: {
            GLenum internalFormat = toU(a[1]);
            if (internalFormat == 0x84F9 /* DEPTH_STENCIL */)
                internalFormat = 0x88F0; // DEPTH24_STENCIL8_OES
            gl.renderbufferStorage(toU(a[0]), internalFormat, toS(a[2]), toS(a[3]));
            break;
        }
        case 54: gl.sampleCoverage(a[0], toBool(a[1])); break;
        case 55: engine::glstate::scissor(toS(a[0]), toS(a[1]), toS(a[2]), toS(a[3])); break;
        case 57: gl.stencilFunc(toU(a[0]), toS(a[1]), toU(a[2])); break;
        case 58: gl.stencilFuncSeparate(toU(a[0]), toU(a[1]), toS(a[2]), toU(a[3])); break;
        case 59: gl.stencilMask(toU(a[0])); break;
        case 60: gl.stencilMaskSeparate(toU(a[0]), toU(a[1])); break;
        case 61: gl.stencilOp(toU(a[0]), toU(a[1]), toU(a[2])); break;
        case 62: gl.stencilOpSeparate(toU(a[0]), toU(a[1]), toU(a[2]), toU(a[3])); break;
        case 64: gl.texParameterf(toU(a[0]), toU(a[1]), a[2]); break;
        case 65: gl.texParameteri(toU(a[0]), toU(a[1]), toS(a[2])); break;
        case 67: gl.uniform1f(toS(a[0]), a[1]); break;
        // For 1fv, n float values are passed unchanged, starting at a + 2 after the location and
        // the count.
        case 68: gl.uniform1fv(toS(a[0]), n, a + 2); break;
        case 69: gl.uniform1i(toS(a[0]), toS(a[1])); break;
        case 70: withIntArray(a + 2, n, [&](const GLint* v) { gl.uniform1iv(toS(a[0]), n, v); }); break;
        case 71: gl.uniform2f(toS(a[0]), a[1], a[2]); break;
        // The element count is n / 2 with integer division: n = 5 sends two vec2s, and the fifth
        // float is covered by the stride but never read.
        case 72: gl.uniform2fv(toS(a[0]), n / 2, a + 2); break;
        case 73: gl.uniform2i(toS(a[0]), toS(a[1]), toS(a[2])); break;
        case 74: withIntArray(a + 2, n, [&](const GLint* v) { gl.uniform2iv(toS(a[0]), n / 2, v); }); break;
        case 75: gl.uniform3f(toS(a[0]), a[1], a[2], a[3]); break;
        case 76: gl.uniform3fv(toS(a[0]), n / 3, a + 2); break;
        case 77: gl.uniform3i(toS(a[0]), toS(a[1]), toS(a[2]), toS(a[3])); break;
        case 78: withIntArray(a + 2, n, [&](const GLint* v) { gl.uniform3iv(toS(a[0]), n / 3, v); }); break;
        case 79: gl.uniform4f(toS(a[0]), a[1], a[2], a[3], a[4]); break;
        case 80: gl.uniform4fv(toS(a[0]), n / 4, a + 2); break;
        case 81: gl.uniform4i(toS(a[0]), toS(a[1]), toS(a[2]), toS(a[3]), toS(a[4])); break;
        case 82: withIntArray(a + 2, n, [&](const GLint* v) { gl.uniform4iv(toS(a[0]), n / 4, v); }); break;
        // Matrices read transpose from a[1] and their values from a + 3. The counts n / 4, n / 9
        // and n / 16 give whole matrices, so n = 20 sends one 4x4 matrix to uniformMatrix4fv.
        case 83: gl.uniformMatrix2fv(toS(a[0]), n / 4, toBool(a[1]), a + 3); break;
        case 84: gl.uniformMatrix3fv(toS(a[0]), n / 9, toBool(a[1]), a + 3); break;
        case 85: gl.uniformMatrix4fv(toS(a[0]), n / 16, toBool(a[1]), a + 3); break;
        case 86: gl.useProgram(toU(a[0])); break;
        case 87: gl.validateProgram(toU(a[0])); break;
        case 88: gl.vertexAttrib1f(toU(a[0]), a[1]); break;
        case 89: gl.vertexAttrib2f(toU(a[0]), a[1], a[2]); break;
        case 90: gl.vertexAttrib3f(toU(a[0]), a[1], a[2], a[3]); break;
        case 91: gl.vertexAttrib4f(toU(a[0]), a[1], a[2], a[3], a[4]); break;
        // The index is read like s and handed to GL as its unsigned form.
        case 92: gl.vertexAttrib1fv(static_cast<GLuint>(toS(a[0])), a + 2); break;
        case 93: gl.vertexAttrib2fv(static_cast<GLuint>(toS(a[0])), a + 2); break;
        case 94: gl.vertexAttrib3fv(static_cast<GLuint>(toS(a[0])), a + 2); break;
        case 95: gl.vertexAttrib4fv(static_cast<GLuint>(toS(a[0])), a + 2); break;
        case 96:
            // Only the cached attribPointer call is guarded. The binding checked is the one
            // current at this command, which earlier commands in the same batch may have changed.
            if (arrayBufferBound(gl))
                engine::glstate::attribPointer(toU(a[0]), toS(a[1]), toU(a[2]), toBool(a[3]), toS(a[4]),
                                               toPointer(a[5]));
            else
                skip(op);
            break;
        case 97: engine::glstate::viewport(toS(a[0]), toS(a[1]), toS(a[2]), toS(a[3])); break;
        default: break; // unreachable: unassigned opcodes have no stride
        }
        // Every command that ran or was skipped advances by its full stride, including the unread
        // tail of a vector array.
        pos += stride;
    }

    // A count beyond the data: everything the data holds has run.
    if (count > dataFloats && pos >= dataFloats) {
        // For example, count 10 with 8 floats of data runs the commands in those 8 floats, then
        // reports PastData at position 8, leaving result.opcode unchanged.
        result.stop = ReplayStop::PastData;
        result.position = dataFloats;
        pendingGLError = GL_INVALID_OPERATION;
    }
    return result;
}

} // namespace webgl

namespace {

void writeBindingErrorLine(int line)
{
    // Prints this file's __FILE__ with the caller's line and a fixed function name. Only the
    // framebuffer-target stop uses it, because that stop has no reason text.
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, line, "JSB_glFlushCommand");
    fflush(stderr);
}

} // namespace

// Script entry taking (count, command view, number). It validates all three arguments, takes the
// float view of the command buffer and replays it. A false return means the rest of the batch
// after the stopping command did not run.
bool JSB_glFlushCommand(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 3) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    uint32_t count = 0;
    if (!jsb_unpack_uint32(args[0], &count)) {
        WEBGL_REPORT_ERROR("arg0 isn't a number!");
        return false;
    }
    uint32_t unused = 0;
    if (!jsb_unpack_uint32(args[2], &unused)) {
        WEBGL_REPORT_ERROR("arg2 isn't a number!");
        return false;
    }
    // The command bytes are taken after the other arguments (a conversion
    // that ran the script could resize their buffer).
    GLsizei byteCount = 0;
    GLvoid* bytes = nullptr;
    if (!JSB_get_arraybufferview_dataptr(args[1], &byteCount, &bytes)) {
        WEBGL_REPORT_ERROR("Convert arg1 as typed array failed!");
        return false;
    }
    // A zero count returns before replay, whatever the view holds.
    if (count == 0)
        return true;

    // Bytes that do not fill a whole float are dropped, so 10 bytes give 2 floats. A null data
    // pointer gives 0 floats, and replay then reports PastData for any non-zero count.
    const size_t floats = bytes ? static_cast<size_t>(byteCount) / sizeof(float) : 0;
    const float* data = static_cast<const float*>(bytes);
    // A view at an odd byte offset cannot be read as floats in place; such a
    // batch is replayed from an aligned copy of the floats it covers.
    std::vector<float> aligned;
    if (bytes && reinterpret_cast<uintptr_t>(bytes) % alignof(float) != 0) {
        aligned.resize(floats);
        // Only the floats counted in place are copied, so the view's trailing bytes are dropped
        // here as well.
        std::memcpy(aligned.data(), bytes, floats * sizeof(float));
        data = aligned.data();
    }

    const webgl::ReplayResult result = webgl::replayCommands(data, floats, count);
    // Skipped commands do not stop the batch; one line tells how many.
    if (result.skipped > 0) {
        char reason[160];
        // snprintf cuts the message to the 160-byte buffer should it ever grow past it.
        snprintf(reason, sizeof reason,
                 "Skipped %u command(s) that would read memory outside GL buffers (first: command %u)\n",
                 result.skipped, result.firstSkippedOpcode);
        WEBGL_REPORT_ERROR(reason);
    }
    // Every stop returns false to the engine, while skips alone still allow true.
    switch (result.stop) {
    case webgl::ReplayStop::None:
        return true;
    case webgl::ReplayStop::FramebufferTarget:
        // Reported without a reason text; the rest of the batch is dropped.
        writeBindingErrorLine(__LINE__);
        return false;
    case webgl::ReplayStop::UnknownOpcode:
        WEBGL_REPORT_ERROR("Unknown command in the batch");
        return false;
    case webgl::ReplayStop::BadArrayCount:
        WEBGL_REPORT_ERROR("Negative element count in the batch");
        return false;
    case webgl::ReplayStop::PastData:
        WEBGL_REPORT_ERROR("Command reaches past the end of the batch");
        return false;
    }
    // Reached only if result.stop holds a value outside the listed enumerators.
    return true;
}
SE_FUNCTION(JSB_glFlushCommand)
