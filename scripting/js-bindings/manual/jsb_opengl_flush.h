// The batched command buffer of the WebGL binding ("_flushCommands"): one
// script call replays many GL commands that the script side wrote into a
// Float32Array as an opcode followed by its operands.
//
// The replay converts operands with plain truncation and calls GL without
// the WebGL checks of the single-call bindings (the framebuffer target of
// bindFramebuffer excepted). State the GL state cache tracks goes through
// the cache; every other entry point goes through a replaceable table, so a
// counting table can stand in for the driver (tests, the decode benchmark).
//
// Main thread only, GL context current.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

#include "scripting/script-engine/Binding.h"

namespace webgl {

// The GL entry points the replay calls directly (the cache-tracked ones go
// through engine::glstate and with it engine::gl::functions()).
struct CommandFunctions {
    void (*attachShader)(GLuint, GLuint);
    void (*bindRenderbuffer)(GLenum, GLuint);
    void (*blendColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*blendEquation)(GLenum);
    void (*blendEquationSeparate)(GLenum, GLenum);
    void (*blendFunc)(GLenum, GLenum);
    void (*blendFuncSeparate)(GLenum, GLenum, GLenum, GLenum);
    void (*clear)(GLbitfield);
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*clearDepthf)(GLfloat);
    void (*clearStencil)(GLint);
    void (*colorMask)(GLboolean, GLboolean, GLboolean, GLboolean);
    void (*compileShader)(GLuint);
    void (*copyTexImage2D)(GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint);
    void (*copyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
    void (*cullFace)(GLenum);
    void (*deleteFramebuffers)(GLsizei, const GLuint*);
    void (*deleteProgram)(GLuint);
    void (*deleteRenderbuffers)(GLsizei, const GLuint*);
    void (*deleteShader)(GLuint);
    void (*deleteTextures)(GLsizei, const GLuint*);
    void (*depthFunc)(GLenum);
    void (*depthMask)(GLboolean);
    void (*depthRangef)(GLfloat, GLfloat);
    void (*detachShader)(GLuint, GLuint);
    void (*disable)(GLenum);
    void (*drawArrays)(GLenum, GLint, GLsizei);
    void (*drawElements)(GLenum, GLsizei, GLenum, const void*);
    void (*enable)(GLenum);
    void (*finish)();
    void (*flush)();
    void (*framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
    void (*framebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
    void (*frontFace)(GLenum);
    void (*generateMipmap)(GLenum);
    void (*hint)(GLenum, GLenum);
    void (*lineWidth)(GLfloat);
    void (*linkProgram)(GLuint);
    void (*polygonOffset)(GLfloat, GLfloat);
    void (*renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
    void (*sampleCoverage)(GLfloat, GLboolean);
    void (*stencilFunc)(GLenum, GLint, GLuint);
    void (*stencilFuncSeparate)(GLenum, GLenum, GLint, GLuint);
    void (*stencilMask)(GLuint);
    void (*stencilMaskSeparate)(GLenum, GLuint);
    void (*stencilOp)(GLenum, GLenum, GLenum);
    void (*stencilOpSeparate)(GLenum, GLenum, GLenum, GLenum);
    void (*texParameterf)(GLenum, GLenum, GLfloat);
    void (*texParameteri)(GLenum, GLenum, GLint);
    void (*uniform1f)(GLint, GLfloat);
    void (*uniform1fv)(GLint, GLsizei, const GLfloat*);
    void (*uniform1i)(GLint, GLint);
    void (*uniform1iv)(GLint, GLsizei, const GLint*);
    void (*uniform2f)(GLint, GLfloat, GLfloat);
    void (*uniform2fv)(GLint, GLsizei, const GLfloat*);
    void (*uniform2i)(GLint, GLint, GLint);
    void (*uniform2iv)(GLint, GLsizei, const GLint*);
    void (*uniform3f)(GLint, GLfloat, GLfloat, GLfloat);
    void (*uniform3fv)(GLint, GLsizei, const GLfloat*);
    void (*uniform3i)(GLint, GLint, GLint, GLint);
    void (*uniform3iv)(GLint, GLsizei, const GLint*);
    void (*uniform4f)(GLint, GLfloat, GLfloat, GLfloat, GLfloat);
    void (*uniform4fv)(GLint, GLsizei, const GLfloat*);
    void (*uniform4i)(GLint, GLint, GLint, GLint, GLint);
    void (*uniform4iv)(GLint, GLsizei, const GLint*);
    void (*uniformMatrix2fv)(GLint, GLsizei, GLboolean, const GLfloat*);
    void (*uniformMatrix3fv)(GLint, GLsizei, GLboolean, const GLfloat*);
    void (*uniformMatrix4fv)(GLint, GLsizei, GLboolean, const GLfloat*);
    void (*useProgram)(GLuint);
    void (*validateProgram)(GLuint);
    void (*vertexAttrib1f)(GLuint, GLfloat);
    void (*vertexAttrib2f)(GLuint, GLfloat, GLfloat);
    void (*vertexAttrib3f)(GLuint, GLfloat, GLfloat, GLfloat);
    void (*vertexAttrib4f)(GLuint, GLfloat, GLfloat, GLfloat, GLfloat);
    void (*vertexAttrib1fv)(GLuint, const GLfloat*);
    void (*vertexAttrib2fv)(GLuint, const GLfloat*);
    void (*vertexAttrib3fv)(GLuint, const GLfloat*);
    void (*vertexAttrib4fv)(GLuint, const GLfloat*);
    // The two queries behind the client-memory guard of the replay.
    void (*getIntegerv)(GLenum, GLint*);
    void (*getVertexAttribiv)(GLuint, GLenum, GLint*);
};

// The live table (writable: tests replace entries) and the driver's own.
CommandFunctions& commandFunctions();
CommandFunctions defaultCommandFunctions();
void resetCommandFunctions();

// Why a replay ended before its count.
enum class ReplayStop : uint8_t {
    None,                // the whole batch ran
    FramebufferTarget,   // bindFramebuffer with a target other than FRAMEBUFFER
    UnknownOpcode,       // an opcode outside the table: it has no stride
    BadArrayCount,       // a negative element count in an array command
    PastData,            // a command (or the count) reaches past the data
};

struct ReplayResult {
    ReplayStop stop = ReplayStop::None;
    uint32_t opcode = 0;    // the command that stopped it
    size_t position = 0;    // its index in floats
    uint32_t skipped = 0;   // commands skipped while the rest ran (below)
    uint32_t firstSkippedOpcode = 0;
};

// Replays the first `count` floats of the batch (`dataFloats` floats at
// `data`, 4-byte aligned). Never reads outside the data: a command whose
// operands do not fit in it is not executed and ends the replay. A refused
// bindFramebuffer records GL_INVALID_ENUM in pendingGLError. A command that
// would make GL read native memory (an attribute pointer set with no array
// buffer bound, a draw with an enabled attribute that has no buffer, an
// element draw with no element buffer) is skipped and records
// GL_INVALID_OPERATION; the replay goes on.
ReplayResult replayCommands(const float* data, size_t dataFloats, uint32_t count);

// Opcode numbers of the batch format.
constexpr uint32_t kMaxOpcode = 97;

} // namespace webgl

// "_flushCommands": (count, batch, unused number).
bool JSB_glFlushCommand(se::State& s);
SE_DECLARE_FUNCTION(JSB_glFlushCommand);
