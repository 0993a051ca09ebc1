// The WebGL binding over OpenGL ES 2: the "__gl" context object, the GL object
// classes with their finalizers, and the native functions installed on "__gl".
//
// Every function converts its arguments with the readers below, applies the
// WebGL rules the binding checks itself, and calls GL (through the GL state
// cache where the cache must see the call). Functions that only forward their
// converted arguments are declared in one line with WEBGL_PLAIN; the ones with
// checks of their own are written out. A refused call records its error for
// getError and leaves GL untouched. Reads and writes through script arrays
// never go past the array: such calls are refused with GL_INVALID_OPERATION.
//
// Main thread only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"
#include "scripting/js-bindings/manual/jsb_opengl_queries.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"
#include "scripting/script-engine/SeApi.h"

namespace {

// --- argument readers -----------------------------------------------------------
// Each reader converts one script value; `type` is what the binding receives.

struct U32 {
    using type = GLuint;
    // U32 takes enums, bitfields and GL names given as plain numbers; the reader's answer is the
    // conversion's own success flag, and convertAll combines these flags without stopping early.
    static bool read(const se::Value& v, type* out) { return jsb_unpack_uint32(v, out); }
};

// Signed reader for offsets, sizes, levels and locations, so that negative values arrive intact
// and the checks further down (first < 0, offset < 0) can refuse them.
struct I32 {
    using type = GLint;
    static bool read(const se::Value& v, type* out) { return jsb_unpack_int32(v, out); }
};

// Reader for colours, depth values, line widths and uniform values.
struct F32 {
    using type = GLfloat;
    static bool read(const se::Value& v, type* out) { return jsb_unpack_float(v, out); }
};

// A 16-bit flag of which GL sees the low 8 bits.
struct Bool {
    using type = GLboolean;
    static bool read(const se::Value& v, type* out)
    {
        uint16_t flag = 0;
        // flag starts at 0, so if the conversion stores nothing, the masked result is GL_FALSE;
        // the mask runs even after a failed read, so *out is always written. Example: 0x0101
        // becomes 0x01.
        bool ok = jsb_unpack_uint16(v, &flag);
        *out = static_cast<GLboolean>(flag & 0xFF);
        return ok;
    }
};

// Forced to text; never fails.
struct Str {
    using type = std::string;
    // A string passes through unchanged; a number, object or null takes its display form instead,
    // so a non-string shader source or attribute name never fails conversion.
    static bool read(const se::Value& v, type* out)
    {
        *out = v.isString() ? v.asString() : v.asDisplayString();
        return true;
    }
};

// A GL object of the kind, or null: the GL name it stands for (0 for null).
template <class T>
struct Obj {
    using type = GLuint;
    static bool read(const se::Value& v, type* out)
    {
        // wrapper starts null, so when the unwrap yields no object the GL name handed on is 0.
        T* wrapper = nullptr;
        bool ok = jsb_unwrap_webgl(v, &wrapper);
        *out = wrapper ? wrapper->_id : 0;
        return ok;
    }
};

// The wrapper itself (deletion needs it, not only its name).
template <class T>
struct Wrapper {
    using type = T*;
    // Used where the binding needs more than the name: deleteObject rewrites the wrapper's _id,
    // and bindFramebuffer maps a null wrapper to the main framebuffer rather than to 0.
    static bool read(const se::Value& v, type* out) { return jsb_unwrap_webgl(v, out); }
};

// A borrowed view into the script array's own storage: count is its length in bytes and data
// points at its first byte. Any script code that runs before GL reads it may resize the buffer,
// which is why convertAll takes such readers last.
struct ByteView {
    GLsizei count = 0;
    GLvoid* data = nullptr;
};

// The readers below lend the script array's own bytes (`lends`): they are
// read after every other argument (see convertAll).
struct Bytes {
    using type = ByteView;
    // The lends flag is what LendsBytes detects; a reader carrying it is read in convertAll's
    // second pass.
    static constexpr bool lends = true;
    static bool read(const se::Value& v, type* out)
    {
        return JSB_get_arraybufferview_dataptr(v, &out->count, &out->data);
    }
};

// Borrows a float array as GLArrayData<float>, whose count is in elements rather than bytes:
// uniformFv divides it by the vector size and vertexAttribFv compares it with N.
struct FArr {
    using type = GLArrayData<float>;
    static constexpr bool lends = true;
    static bool read(const se::Value& v, type* out) { return JSB_get_float_array(v, out); }
};

// The integer counterpart of FArr, with the same element count and the same borrowing rule.
struct IArr {
    using type = GLArrayData<int32_t>;
    static constexpr bool lends = true;
    static bool read(const se::Value& v, type* out) { return JSB_get_int_array(v, out); }
};

// --- the common shape -------------------------------------------------------------

void reportReason(const char* function, int line, const char* reason)
{
    // __FILE__ here is this source file, so every reported failure names it, while the line and
    // function come from the caller through WEBGL_SITE.
    webglBindingError(__FILE__, line, function, reason);
}

// The jsb error line without a reason, and the error kept for getError.
bool refuse(const char* function, int line, GLenum error)
{
    // Prints the same jsb line format as the reason-carrying reports, without a reason, and
    // flushes so the line appears before any later output.
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, line, function);
    fflush(stderr);
    // The error waits for the script's next getError; a second refusal before that overwrites it,
    // so only the latest refusal is kept.
    pendingGLError = error;
    // false goes back to the script engine as the binding's own result; WEBGL_REFUSE returns it
    // straight from the binding.
    return false;
}

// The two leading arguments that webglArgs and refuse take, so a printed failure names the binding
// and the line of the call that failed.
#define WEBGL_SITE __func__, __LINE__
// Used as a statement inside a binding: records the error and leaves the binding. Because __LINE__
// expands at the use site, the message names the exact check that refused.
#define WEBGL_REFUSE(error) return refuse(__func__, __LINE__, error)

// Detection idiom: a reader with no static lends member falls to this primary template and reads
// as false.
template <class R, class = void>
struct LendsBytes : std::false_type {};
// With a lends member, its value decides, so a reader could declare lends = false and still be
// read in the first pass.
template <class R>
struct LendsBytes<R, std::void_t<decltype(R::lends)>> : std::bool_constant<R::lends> {};

template <class... R, size_t... I>
bool convertAll(const se::ValueList& args, std::tuple<typename R::type&...> outs, std::index_sequence<I...>)
{
    // Every conversion runs, also after one failed. Left to right, except
    // that a script array's bytes are taken last: another conversion may run
    // the script (a toString, a getter), which can resize the buffer whose
    // bytes would already be held. GL gets what the array holds once every
    // other argument is converted.
    (void)args;
    (void)outs;
    // In every fold step the read stands left of && ok, so it runs even after ok has turned false;
    // the || skips readers belonging to the other pass. Example with (U32, Bytes, I32): pass one
    // reads arguments 0 and 2, pass two reads argument 1.
    bool ok = true;
    ((ok = (LendsBytes<R>::value || R::read(args[I], &std::get<I>(outs))) && ok), ...);
    ((ok = (!LendsBytes<R>::value || R::read(args[I], &std::get<I>(outs))) && ok), ...);
    // One failed conversion fails the whole call, but by now every output has been attempted.
    return ok;
}

// Checks the argument count and converts every argument into `outs`; prints
// the failure and answers false when either fails.
template <class... R>
bool webglArgs(se::State& s, const char* function, int line, typename R::type&... outs)
{
    const se::ValueList& args = s.arguments();
    // The count must match exactly: extra arguments are refused as well as missing ones, and GL is
    // never reached.
    if (args.size() != sizeof...(R)) {
        reportReason(function, line, "Invalid number of arguments");
        return false;
    }
    // std::tie binds the caller's variables, so each reader writes straight into them; nothing is
    // copied back afterwards.
    if (!convertAll<R...>(args, std::tie(outs...), std::index_sequence_for<R...>{})) {
        reportReason(function, line, "Error processing arguments");
        return false;
    }
    return true;
}

template <class... R, class Call, size_t... I>
bool webglPlainCall(se::State& s, const char* function, int line, Call call, std::index_sequence<I...>)
{
    // The values are value-initialized (0, an empty string, a null view) before any reader runs.
    std::tuple<typename R::type...> values;
    // On failure the call is skipped entirely, so GL never sees a partly converted argument set.
    if (!webglArgs<R...>(s, function, line, std::get<I>(values)...))
        return false;
    // Each element is passed as its reader's type, in the order of the readers, which must match
    // the parameters of call.
    call(std::get<I>(values)...);
    return true;
}

template <class... R, class Call>
bool webglPlain(se::State& s, const char* function, int line, Call call)
{
    // Builds the index sequence that lets webglPlainCall reach each tuple element by position.
    return webglPlainCall<R...>(s, function, line, call, std::index_sequence_for<R...>{});
}

} // namespace

// A function that converts its arguments with the readers and hands them to
// `call` as they are.
#define WEBGL_PLAIN(binding, call, ...)                                                                         \
    static bool binding(se::State& s)                                                                           \
    {                                                                                                           \
        return webglPlain<__VA_ARGS__>(s, #binding, __LINE__, call);                                            \
    }                                                                                                           \
    SE_FUNCTION(binding)

// For GL calls without parameters: webglArgs<> with no readers only checks that the script passed
// no arguments at all.
#define WEBGL_PLAIN0(binding, call)                                                                             \
    static bool binding(se::State& s)                                                                           \
    {                                                                                                           \
        if (!webglArgs<>(s, #binding, __LINE__))                                                                \
            return false;                                                                                       \
        call();                                                                                                 \
        return true;                                                                                            \
    }                                                                                                           \
    SE_FUNCTION(binding)

namespace {

// --- small GL adapters for the plain functions --------------------------------------

void bindAttribLocation(GLuint program, GLuint index, const std::string& name)
{
    // name outlives the call, so the pointer from c_str stays valid while GL reads it.
    glBindAttribLocation(program, index, name.c_str());
}

void bufferSubData(GLenum target, GLint offset, const ByteView& data)
{
    // The whole array is written: its byte length is the size GL gets, starting at offset in the
    // bound buffer.
    glBufferSubData(target, offset, data.count, data.data);
}

void compressedTexImage2D(GLenum target, GLint level, GLenum internalformat, GLint width, GLint height,
                          GLint border, const ByteView& data)
{
    // The image size GL is told is the array's byte length, so GL is never told of more bytes than
    // the array holds.
    glCompressedTexImage2D(target, level, internalformat, width, height, border, data.count, data.data);
}

// Array uniforms: GL's count is the element count over the vector size.
template <int N, void (*Fn)(GLint, GLsizei, const GLfloat*)>
void uniformFv(GLint location, const GLArrayData<float>& values)
{
    // Integer division drops a partial vector: 5 floats with N = 2 give GL a count of 2, so it
    // reads 4 floats and never the fifth.
    Fn(location, static_cast<GLsizei>(values.count / N), values.data);
}

template <int N, void (*Fn)(GLint, GLsizei, const GLint*)>
void uniformIv(GLint location, const GLArrayData<int32_t>& values)
{
    // Same rule for integer arrays: 7 ints with N = 3 give a count of 2 and GL reads 6 of them.
    Fn(location, static_cast<GLsizei>(values.count / N), values.data);
}

// Viewport and scissor go through the state cache so that its record of them follows the script's
// calls.
void viewport(GLint x, GLint y, GLint width, GLint height) { engine::glstate::viewport(x, y, width, height); }
void scissor(GLint x, GLint y, GLint width, GLint height) { engine::glstate::scissor(x, y, width, height); }

} // namespace

// --- plain functions --------------------------------------------------------------------

WEBGL_PLAIN(JSB_glActiveTexture, engine::glstate::activeTexture, U32)
WEBGL_PLAIN(JSB_glAttachShader, glAttachShader, Obj<WebGLProgram>, Obj<WebGLShader>)
WEBGL_PLAIN(JSB_glBindAttribLocation, bindAttribLocation, Obj<WebGLProgram>, U32, Str)
WEBGL_PLAIN(JSB_glBindBuffer, engine::glstate::bindBuffer, U32, Obj<WebGLBuffer>)
WEBGL_PLAIN(JSB_glBindRenderbuffer, glBindRenderbuffer, U32, Obj<WebGLRenderbuffer>)
WEBGL_PLAIN(JSB_glBlendColor, glBlendColor, F32, F32, F32, F32)
WEBGL_PLAIN(JSB_glBufferSubData, bufferSubData, U32, I32, Bytes)
WEBGL_PLAIN(JSB_glClear, glClear, U32)
WEBGL_PLAIN(JSB_glClearColor, glClearColor, F32, F32, F32, F32)
WEBGL_PLAIN(JSB_glClearDepthf, glClearDepthf, F32)
WEBGL_PLAIN(JSB_glClearStencil, glClearStencil, I32)
WEBGL_PLAIN(JSB_glColorMask, glColorMask, Bool, Bool, Bool, Bool)
WEBGL_PLAIN(JSB_glCompileShader, compileShaderOnLargeStack, Obj<WebGLShader>)
WEBGL_PLAIN(JSB_glCompressedTexImage2D, compressedTexImage2D, U32, I32, U32, I32, I32, I32, Bytes)
WEBGL_PLAIN(JSB_glCopyTexSubImage2D, glCopyTexSubImage2D, U32, I32, I32, I32, I32, I32, I32, I32)
WEBGL_PLAIN(JSB_glCullFace, glCullFace, U32)
WEBGL_PLAIN(JSB_glDepthFunc, glDepthFunc, U32)
WEBGL_PLAIN(JSB_glDepthMask, glDepthMask, Bool)
WEBGL_PLAIN(JSB_glDetachShader, glDetachShader, Obj<WebGLProgram>, Obj<WebGLShader>)
WEBGL_PLAIN(JSB_glDisable, glDisable, U32)
WEBGL_PLAIN(JSB_glDisableVertexAttribArray, engine::glstate::disableAttribArray, U32)
WEBGL_PLAIN(JSB_glEnableVertexAttribArray, engine::glstate::enableAttribArray, U32)
WEBGL_PLAIN0(JSB_glFinish, glFinish)
WEBGL_PLAIN0(JSB_glFlush, glFlush)
WEBGL_PLAIN(JSB_glFrontFace, glFrontFace, U32)
WEBGL_PLAIN(JSB_glGenerateMipmap, glGenerateMipmap, U32)
WEBGL_PLAIN(JSB_glHint, glHint, U32, U32)
WEBGL_PLAIN(JSB_glLineWidth, glLineWidth, F32)
WEBGL_PLAIN(JSB_glLinkProgram, linkProgramOnLargeStack, Obj<WebGLProgram>)
WEBGL_PLAIN(JSB_glPolygonOffset, glPolygonOffset, F32, F32)
WEBGL_PLAIN0(JSB_glReleaseShaderCompiler, glReleaseShaderCompiler)
WEBGL_PLAIN(JSB_glSampleCoverage, glSampleCoverage, F32, Bool)
WEBGL_PLAIN(JSB_glScissor, scissor, I32, I32, I32, I32)
WEBGL_PLAIN(JSB_glShaderSource, shaderSourceChecked, Obj<WebGLShader>, Str)
WEBGL_PLAIN(JSB_glStencilFunc, glStencilFunc, U32, I32, U32)
WEBGL_PLAIN(JSB_glStencilFuncSeparate, glStencilFuncSeparate, U32, U32, I32, U32)
WEBGL_PLAIN(JSB_glStencilMask, glStencilMask, U32)
WEBGL_PLAIN(JSB_glStencilMaskSeparate, glStencilMaskSeparate, U32, U32)
WEBGL_PLAIN(JSB_glStencilOp, glStencilOp, U32, U32, U32)
WEBGL_PLAIN(JSB_glStencilOpSeparate, glStencilOpSeparate, U32, U32, U32, U32)
WEBGL_PLAIN(JSB_glUniform1f, glUniform1f, I32, F32)
WEBGL_PLAIN(JSB_glUniform1fv, (uniformFv<1, glUniform1fv>), I32, FArr)
WEBGL_PLAIN(JSB_glUniform1i, glUniform1i, I32, I32)
WEBGL_PLAIN(JSB_glUniform1iv, (uniformIv<1, glUniform1iv>), I32, IArr)
WEBGL_PLAIN(JSB_glUniform2f, glUniform2f, I32, F32, F32)
WEBGL_PLAIN(JSB_glUniform2fv, (uniformFv<2, glUniform2fv>), I32, FArr)
WEBGL_PLAIN(JSB_glUniform2i, glUniform2i, I32, I32, I32)
WEBGL_PLAIN(JSB_glUniform2iv, (uniformIv<2, glUniform2iv>), I32, IArr)
WEBGL_PLAIN(JSB_glUniform3f, glUniform3f, I32, F32, F32, F32)
WEBGL_PLAIN(JSB_glUniform3fv, (uniformFv<3, glUniform3fv>), I32, FArr)
WEBGL_PLAIN(JSB_glUniform3i, glUniform3i, I32, I32, I32, I32)
WEBGL_PLAIN(JSB_glUniform3iv, (uniformIv<3, glUniform3iv>), I32, IArr)
WEBGL_PLAIN(JSB_glUniform4f, glUniform4f, I32, F32, F32, F32, F32)
WEBGL_PLAIN(JSB_glUniform4fv, (uniformFv<4, glUniform4fv>), I32, FArr)
WEBGL_PLAIN(JSB_glUniform4i, glUniform4i, I32, I32, I32, I32, I32)
WEBGL_PLAIN(JSB_glUniform4iv, (uniformIv<4, glUniform4iv>), I32, IArr)
WEBGL_PLAIN(JSB_glUseProgram, glUseProgram, Obj<WebGLProgram>)
WEBGL_PLAIN(JSB_glValidateProgram, glValidateProgram, Obj<WebGLProgram>)
WEBGL_PLAIN(JSB_glVertexAttrib1f, glVertexAttrib1f, U32, F32)
WEBGL_PLAIN(JSB_glVertexAttrib2f, glVertexAttrib2f, U32, F32, F32)
WEBGL_PLAIN(JSB_glVertexAttrib3f, glVertexAttrib3f, U32, F32, F32, F32)
WEBGL_PLAIN(JSB_glVertexAttrib4f, glVertexAttrib4f, U32, F32, F32, F32, F32)
WEBGL_PLAIN(JSB_glViewport, viewport, I32, I32, I32, I32)

// --- bindings and state with checks of their own ----------------------------------------------

static bool JSB_glBindFramebuffer(se::State& s)
{
    GLenum target;
    WebGLFramebuffer* framebuffer;
    // Wrapper rather than Obj: a null framebuffer must become the main framebuffer's name, which
    // need not be 0 (JSB_register_opengl reads it at start).
    if (!webglArgs<U32, Wrapper<WebGLFramebuffer>>(s, WEBGL_SITE, target, framebuffer))
        return false;
    // Any target other than FRAMEBUFFER records INVALID_ENUM and leaves the binding as it was.
    if (target != GL_FRAMEBUFFER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // A deleted wrapper arrives here with _id already set to defaultFramebufferId by deleteObject,
    // so binding it rebinds the main framebuffer.
    engine::glstate::bindFramebuffer(target,
                                     framebuffer ? framebuffer->_id : static_cast<GLuint>(defaultFramebufferId));
    return true;
}
SE_FUNCTION(JSB_glBindFramebuffer)

static bool JSB_glBindTexture(se::State& s)
{
    GLenum target;
    GLuint texture;
    if (!webglArgs<U32, Obj<WebGLTexture>>(s, WEBGL_SITE, target, texture))
        return false;
    // Only the two texture targets pass; any other records INVALID_ENUM, so the cache never
    // records a binding to any other target.
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    engine::glstate::bindTexture(target, texture);
    return true;
}
SE_FUNCTION(JSB_glBindTexture)

namespace {

bool isBlendEquation(GLenum mode)
{
    // FUNC_ADD, FUNC_SUBTRACT and FUNC_REVERSE_SUBTRACT are the only modes that pass; any other
    // value, including 0, is refused by both equation bindings.
    return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT;
}

// WebGL forbids mixing a constant colour factor with a constant alpha factor.
bool mixesConstantFactors(GLenum a, GLenum b)
{
    auto isColor = [](GLenum f) { return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR; };
    auto isAlpha = [](GLenum f) { return f == GL_CONSTANT_ALPHA || f == GL_ONE_MINUS_CONSTANT_ALPHA; };
    // The order of the pair does not matter: (CONSTANT_COLOR, ONE_MINUS_CONSTANT_ALPHA) and its
    // reverse both mix, while (CONSTANT_COLOR, ONE_MINUS_CONSTANT_COLOR) is one kind and passes.
    return (isColor(a) && isAlpha(b)) || (isAlpha(a) && isColor(b));
}

} // namespace

static bool JSB_glBlendEquation(se::State& s)
{
    GLenum mode;
    if (!webglArgs<U32>(s, WEBGL_SITE, mode))
        return false;
    // The check comes after conversion, so a conversion failure is reported first and no error is
    // recorded for getError.
    if (!isBlendEquation(mode))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    glBlendEquation(mode);
    return true;
}
SE_FUNCTION(JSB_glBlendEquation)

static bool JSB_glBlendEquationSeparate(se::State& s)
{
    GLenum modeRGB, modeAlpha;
    if (!webglArgs<U32, U32>(s, WEBGL_SITE, modeRGB, modeAlpha))
        return false;
    // Each mode is tested on its own; either one outside the set refuses the whole call before GL
    // is reached.
    if (!isBlendEquation(modeRGB))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    if (!isBlendEquation(modeAlpha))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    glBlendEquationSeparate(modeRGB, modeAlpha);
    return true;
}
SE_FUNCTION(JSB_glBlendEquationSeparate)

static bool JSB_glBlendFunc(se::State& s)
{
    GLenum sfactor, dfactor;
    if (!webglArgs<U32, U32>(s, WEBGL_SITE, sfactor, dfactor))
        return false;
    // Each factor is valid alone, which is why the mix records INVALID_OPERATION rather than
    // INVALID_ENUM.
    if (mixesConstantFactors(sfactor, dfactor))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    glBlendFunc(sfactor, dfactor);
    return true;
}
SE_FUNCTION(JSB_glBlendFunc)

static bool JSB_glBlendFuncSeparate(se::State& s)
{
    GLenum srcRGB, dstRGB, srcAlpha, dstAlpha;
    if (!webglArgs<U32, U32, U32, U32>(s, WEBGL_SITE, srcRGB, dstRGB, srcAlpha, dstAlpha))
        return false;
    if (mixesConstantFactors(srcRGB, dstRGB))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    glBlendFuncSeparate(srcRGB, dstRGB, srcAlpha, dstAlpha);
    return true;
}
SE_FUNCTION(JSB_glBlendFuncSeparate)

static bool JSB_glBufferData(se::State& s)
{
    const se::ValueList& args = s.arguments();
    // Written out instead of using webglArgs because the second argument is either a size or an
    // array, and no single reader covers both.
    if (args.size() != 3) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    GLenum target = 0, usage = 0;
    GLint size = 0;
    ByteView data;
    // The two enums are converted first, so any script they run happens before the array's bytes
    // are borrowed.
    bool ok = U32::read(args[0], &target);
    ok = U32::read(args[2], &usage) && ok;
    // A number asks for storage without data; anything else is the data,
    // taken last (see convertAll).
    if (args[1].isNumber())
        ok = I32::read(args[1], &size) && ok;
    else
        ok = Bytes::read(args[1], &data) && ok;
    WEBGL_CHECK_ARGS(ok);
    // Target and usage are checked only after every conversion, so a conversion failure is
    // reported before an enum refusal, and a refusal leaves the buffer's storage untouched.
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    if (usage != GL_STREAM_DRAW && usage != GL_STATIC_DRAW && usage != GL_DYNAMIC_DRAW)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // The same isNumber test as above picks the call, so a numeric argument hands GL null data
    // with the converted size.
    if (args[1].isNumber())
        glBufferData(target, size, nullptr, usage);
    else
        glBufferData(target, data.count, data.data, usage);
    return true;
}
SE_FUNCTION(JSB_glBufferData)

static bool JSB_glCheckFramebufferStatus(se::State& s)
{
    // Preset to 0 so that a failed conversion or a refused target still answers 0 to the script.
    s.result().assignUint32(0);
    GLenum target;
    if (!webglArgs<U32>(s, WEBGL_SITE, target))
        return false;
    if (target != GL_FRAMEBUFFER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // target equals GL_FRAMEBUFFER by now; the answer is GL's status enum as an unsigned integer.
    s.result().assignUint32(glCheckFramebufferStatus(GL_FRAMEBUFFER));
    return true;
}
SE_FUNCTION(JSB_glCheckFramebufferStatus)

static bool JSB_glCompressedTexSubImage2D(se::State& s)
{
    GLenum target, format;
    GLint level, xoffset, yoffset, width, height, imageSize;
    ByteView data;
    if (!webglArgs<U32, I32, I32, I32, I32, I32, U32, I32, Bytes>(s, WEBGL_SITE, target, level, xoffset, yoffset,
                                                                  width, height, format, imageSize, data))
        return false;
    // GL reads imageSize bytes: never more than the script's array holds.
    if (imageSize > data.count)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // Example: imageSize 64 with a 48-byte array is refused; imageSize 32 with the same array
    // passes and GL reads its first 32 bytes.
    glCompressedTexSubImage2D(target, level, xoffset, yoffset, width, height, format, imageSize, data.data);
    return true;
}
SE_FUNCTION(JSB_glCompressedTexSubImage2D)

static bool JSB_glCopyTexImage2D(se::State& s)
{
    GLenum target, internalformat;
    GLint level, x, y, width, height, border;
    if (!webglArgs<U32, I32, U32, I32, I32, I32, I32, I32>(s, WEBGL_SITE, target, level, internalformat, x, y, width,
                                                           height, border))
        return false;
    // The range ALPHA through LUMINANCE_ALPHA covers the five unsized ES 2 formats ALPHA, RGB,
    // RGBA, LUMINANCE and LUMINANCE_ALPHA; any other value records INVALID_ENUM.
    if (internalformat < GL_ALPHA || internalformat > GL_LUMINANCE_ALPHA)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    glCopyTexImage2D(target, level, internalformat, x, y, width, height, border);
    return true;
}
SE_FUNCTION(JSB_glCopyTexImage2D)

static bool JSB_glDepthRangef(se::State& s)
{
    GLfloat zNear, zFar;
    if (!webglArgs<F32, F32>(s, WEBGL_SITE, zNear, zFar))
        return false;
    // Equal values pass; only zNear > zFar is refused, e.g. (0.5, 0.25).
    if (zNear > zFar)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    glDepthRangef(zNear, zFar);
    return true;
}
SE_FUNCTION(JSB_glDepthRangef)

static bool JSB_glEnable(se::State& s)
{
    const se::ValueList& args = s.arguments();
    // Written out so that null and undefined can be refused with INVALID_ENUM before any
    // conversion is tried.
    if (args.size() != 1) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    if (args[0].isNullOrUndefined())
        WEBGL_REFUSE(GL_INVALID_ENUM);
    GLenum cap = 0;
    WEBGL_CHECK_ARGS(U32::read(args[0], &cap));
    // Nine capabilities pass; any other value, 0 included, records INVALID_ENUM and GL is not
    // called.
    switch (cap) {
    case GL_CULL_FACE:
    case GL_DEPTH_TEST:
    case GL_STENCIL_TEST:
    case GL_DITHER:
    case GL_BLEND:
    case GL_SCISSOR_TEST:
    case GL_POLYGON_OFFSET_FILL:
    case GL_SAMPLE_ALPHA_TO_COVERAGE:
    case GL_SAMPLE_COVERAGE:
        break;
    default:
        WEBGL_REFUSE(GL_INVALID_ENUM);
    }
    glEnable(cap);
    return true;
}
SE_FUNCTION(JSB_glEnable)

static bool JSB_glIsEnabled(se::State& s)
{
    GLenum cap;
    if (!webglArgs<U32>(s, WEBGL_SITE, cap))
        return false;
    // Any cap is forwarded unchecked and GL's answer becomes a script boolean; a cap GL rejects
    // raises GL's own error and reads back as false.
    s.result().assignBoolean(glIsEnabled(cap) != GL_FALSE);
    return true;
}
SE_FUNCTION(JSB_glIsEnabled)

static bool JSB_glGetAttribLocation(se::State& s)
{
    GLuint program;
    std::string name;
    if (!webglArgs<Obj<WebGLProgram>, Str>(s, WEBGL_SITE, program, name))
        return false;
    // A null program goes to GL as name 0; the location, -1 when GL finds no such attribute, is
    // returned as a signed integer.
    s.result().assignInt32(glGetAttribLocation(program, name.c_str()));
    return true;
}
SE_FUNCTION(JSB_glGetAttribLocation)

namespace {

bool isValidAlignment(GLint alignment)
{
    // The four row alignments GL accepts; also used by readPixels to decide whether GL's current
    // pack alignment can be used as reported.
    return alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8;
}

} // namespace

static bool JSB_glPixelStorei(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    // As in enable, null and undefined are refused before conversion.
    if (args[0].isNullOrUndefined())
        WEBGL_REFUSE(GL_INVALID_ENUM);
    GLenum pname = 0;
    GLint param = 0;
    // Both conversions run before ok is tested, matching convertAll's rule that every argument is
    // attempted.
    bool ok = U32::read(args[0], &pname);
    ok = I32::read(args[1], &param) && ok;
    WEBGL_CHECK_ARGS(ok);
    // Five names pass: the three WebGL unpack switches the state cache defines and the two GL row
    // alignments; any other records INVALID_ENUM.
    switch (pname) {
    case engine::glstate::UNPACK_FLIP_Y_WEBGL:
    case engine::glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL:
    case engine::glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL:
    case GL_UNPACK_ALIGNMENT:
    case GL_PACK_ALIGNMENT:
        break;
    default:
        WEBGL_REFUSE(GL_INVALID_ENUM);
    }
    // GL refuses other alignments and keeps its own, while the state cache
    // would record the bad one and later skip a bind it believes redundant.
    if (pname == GL_UNPACK_ALIGNMENT && !isValidAlignment(param))
        WEBGL_REFUSE(GL_INVALID_VALUE);
    // Everything accepted goes through the cache, including the WebGL switches that prepareUpload
    // later asks the cache about (flip-Y and premultiply).
    engine::glstate::pixelStore(pname, param);
    return true;
}
SE_FUNCTION(JSB_glPixelStorei)

static bool JSB_glRenderbufferStorage(se::State& s)
{
    GLenum target, internalformat;
    GLint width, height;
    if (!webglArgs<U32, U32, I32, I32>(s, WEBGL_SITE, target, internalformat, width, height))
        return false;
    // WebGL's DEPTH_STENCIL is the packed 24/8 format in OpenGL ES.
    if (internalformat == 0x84F9)
        internalformat = GL_DEPTH24_STENCIL8_OES;
    // Target, size and the rewritten format go to GL without further checks here.
    glRenderbufferStorage(target, internalformat, width, height);
    return true;
}
SE_FUNCTION(JSB_glRenderbufferStorage)

// --- object creation and deletion ----------------------------------------------------------

namespace {

bool createObject(se::State& s, const char* function, int line, WebGLObject::Type type)
{
    // Creation takes no arguments; any argument fails the call before a GL name is made.
    if (!webglArgs<>(s, function, line))
        return false;
    GLuint id = 0;
    switch (type) {
    case WebGLObject::TEXTURE:
        glGenTextures(1, &id);
        break;
    case WebGLObject::BUFFER:
        glGenBuffers(1, &id);
        break;
    case WebGLObject::RENDERBUFFER:
        glGenRenderbuffers(1, &id);
        break;
    case WebGLObject::FRAMEBUFFER:
        glGenFramebuffers(1, &id);
        break;
    case WebGLObject::PROGRAM:
        id = glCreateProgram();
        break;
    // Shaders need a type and are made by JSB_glCreateShader; reaching here creates nothing and
    // answers false.
    case WebGLObject::SHADER:
        return false;
    }
    // The new wrapper becomes the call's result; if glCreateProgram answered 0, the wrapper holds
    // 0.
    jsb_wrap_new_webgl(type, id, &s.result());
    return true;
}

template <class T>
bool deleteObject(se::State& s, const char* function, int line, WebGLObject::Type type)
{
    T* wrapper;
    if (!webglArgs<Wrapper<T>>(s, function, line, wrapper))
        return false;
    // A null argument gives id 0, which still goes through both deletion steps below.
    const GLuint id = wrapper ? wrapper->_id : 0;
    deleteWebGLGLObject(type, id);
    // The shader's entry is dropped so the map stops keeping its script object alive once the name
    // is deleted.
    if (type == WebGLObject::SHADER)
        shaderValueMap.erase(id);
    // The name also leaves the per-type object map, so a later GL object that reuses it starts
    // with no entry.
    eraseWebGLObject(webglObjectMap(type), id);
    // The wrapper outlives its GL name, so _id is reset: later Obj reads give 0, and a deleted
    // framebuffer rebinds the main framebuffer through bindFramebuffer.
    if (wrapper)
        wrapper->_id = type == WebGLObject::FRAMEBUFFER ? static_cast<GLuint>(defaultFramebufferId) : 0;
    return true;
}

} // namespace

static bool JSB_glCreateProgram(se::State& s) { return createObject(s, WEBGL_SITE, WebGLObject::PROGRAM); }
// Each create binding differs only in the type it passes to createObject.
SE_FUNCTION(JSB_glCreateProgram)
static bool JSB_glCreateBuffer(se::State& s) { return createObject(s, WEBGL_SITE, WebGLObject::BUFFER); }
SE_FUNCTION(JSB_glCreateBuffer)
static bool JSB_glCreateFramebuffer(se::State& s) { return createObject(s, WEBGL_SITE, WebGLObject::FRAMEBUFFER); }
SE_FUNCTION(JSB_glCreateFramebuffer)
static bool JSB_glCreateRenderbuffer(se::State& s) { return createObject(s, WEBGL_SITE, WebGLObject::RENDERBUFFER); }
SE_FUNCTION(JSB_glCreateRenderbuffer)
static bool JSB_glCreateTexture(se::State& s) { return createObject(s, WEBGL_SITE, WebGLObject::TEXTURE); }
SE_FUNCTION(JSB_glCreateTexture)

static bool JSB_glCreateShader(se::State& s)
{
    GLenum type;
    if (!webglArgs<U32>(s, WEBGL_SITE, type))
        return false;
    // Only the two shader types pass; anything else records INVALID_ENUM and no GL shader is made.
    if (type != GL_FRAGMENT_SHADER && type != GL_VERTEX_SHADER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // The shader name is wrapped as the call's result before the map below keeps that result
    // value.
    const GLuint id = glCreateShader(type);
    jsb_wrap_new_webgl(WebGLObject::SHADER, id, &s.result());
    // Keeps the script object alive while GL may hand the shader back
    // (getAttachedShaders answers the very object).
    if (shaderValueMap.find(id) == shaderValueMap.end())
        shaderValueMap.emplace(id, s.result());
    return true;
}
SE_FUNCTION(JSB_glCreateShader)

static bool JSB_glDeleteBuffer(se::State& s) { return deleteObject<WebGLBuffer>(s, WEBGL_SITE, WebGLObject::BUFFER); }
// The delete bindings pass the wrapper type and object type to deleteObject; deleteTexture is
// registered under JSB_glDeleteTextures.
SE_FUNCTION(JSB_glDeleteBuffer)
static bool JSB_glDeleteFramebuffer(se::State& s)
{
    return deleteObject<WebGLFramebuffer>(s, WEBGL_SITE, WebGLObject::FRAMEBUFFER);
}
SE_FUNCTION(JSB_glDeleteFramebuffer)
static bool JSB_glDeleteProgram(se::State& s)
{
    return deleteObject<WebGLProgram>(s, WEBGL_SITE, WebGLObject::PROGRAM);
}
SE_FUNCTION(JSB_glDeleteProgram)
static bool JSB_glDeleteRenderbuffer(se::State& s)
{
    return deleteObject<WebGLRenderbuffer>(s, WEBGL_SITE, WebGLObject::RENDERBUFFER);
}
SE_FUNCTION(JSB_glDeleteRenderbuffer)
static bool JSB_glDeleteShader(se::State& s) { return deleteObject<WebGLShader>(s, WEBGL_SITE, WebGLObject::SHADER); }
SE_FUNCTION(JSB_glDeleteShader)
static bool JSB_glDeleteTextures(se::State& s)
{
    return deleteObject<WebGLTexture>(s, WEBGL_SITE, WebGLObject::TEXTURE);
}
SE_FUNCTION(JSB_glDeleteTextures)

// --- drawing -------------------------------------------------------------------------

namespace {

GLint currentInteger(GLenum name)
{
    GLint value = 0;
    // value starts at 0, so a query GL rejects reads as 0, which the callers take as nothing bound
    // or no current program.
    glGetIntegerv(name, &value);
    return value;
}

GLint bufferSize(GLenum target)
{
    GLint size = 0;
    // Size in bytes of the buffer bound to target; both callers query it only when a buffer is
    // bound.
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    return size;
}

// An enabled attribute without a buffer would make GL read native memory at
// the attribute's offset (deleting a buffer unbinds it from attributes too).
bool enabledAttribsHaveBuffers()
{
    // Enabled flags come from the state cache, buffer bindings from GL itself, one query per
    // enabled attribute; disabled attributes cost no query.
    for (GLuint i = 0; i < static_cast<GLuint>(engine::glstate::kMaxVertexAttribs); ++i) {
        if (!engine::glstate::enabledAttrib(i))
            continue;
        GLint buffer = 0;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        // One enabled attribute without a buffer is enough to refuse the draw.
        if (buffer == 0)
            return false;
    }
    return true;
}

} // namespace

static bool JSB_glDrawArrays(se::State& s)
{
    GLenum mode;
    GLint first, count;
    if (!webglArgs<U32, I32, I32>(s, WEBGL_SITE, mode, first, count))
        return false;
    // A negative first records INVALID_VALUE; count is not checked here.
    if (first < 0)
        WEBGL_REFUSE(GL_INVALID_VALUE);
    // Without a current program the draw is refused before any buffer query is made.
    if (currentInteger(GL_CURRENT_PROGRAM) < 1)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // Without a bound array buffer the size query would itself raise an error.
    const GLint size = currentInteger(GL_ARRAY_BUFFER_BINDING) > 0 ? bufferSize(GL_ARRAY_BUFFER) : 0;
    // A draw reads vertices up to first + count - 1, so first + count must fit; int64 keeps the
    // sum and product from overflowing. Example: first 2, count 3 and 20 from enabledAttribBytes
    // need 100 bytes; a count of 0 or less needs none.
    const int64_t vertices = count > 0 ? static_cast<int64_t>(count) + first : count;
    const int64_t needed = static_cast<int64_t>(engine::glstate::enabledAttribBytes()) * vertices;
    // With no array buffer bound size is 0, so any draw that needs bytes is refused.
    if (static_cast<int64_t>(size) < needed)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // The attribute check runs after the size check, so a short buffer is reported first.
    if (!enabledAttribsHaveBuffers())
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    glDrawArrays(mode, first, count);
    return true;
}
SE_FUNCTION(JSB_glDrawArrays)

static bool JSB_glDrawElements(se::State& s)
{
    const se::ValueList& args = s.arguments();
    // Written out because the offset argument is read leniently rather than through a reader.
    if (args.size() != 4) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    GLenum mode = 0, type = 0;
    GLint count = 0;
    bool ok = U32::read(args[0], &mode);
    ok = I32::read(args[1], &count) && ok;
    ok = U32::read(args[2], &type) && ok;
    WEBGL_CHECK_ARGS(ok);
    // The offset is a byte offset into the element buffer; non-numbers mean 0.
    const GLint offset = args[3].isNumber() ? args[3].asInt32() : 0;

    // UNSIGNED_BYTE and UNSIGNED_SHORT are the only index types; any other, UNSIGNED_INT included,
    // records INVALID_ENUM.
    GLint indexSize = 0;
    if (type == GL_UNSIGNED_BYTE)
        indexSize = 1;
    else if (type == GL_UNSIGNED_SHORT)
        indexSize = 2;
    else
        WEBGL_REFUSE(GL_INVALID_ENUM);
    if (count < 0 || offset < 0)
        WEBGL_REFUSE(GL_INVALID_VALUE);
    // Example: offset 3 with UNSIGNED_SHORT is refused, offset 4 passes; with UNSIGNED_BYTE every
    // offset is a multiple.
    if (offset % indexSize != 0)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    if (currentInteger(GL_CURRENT_PROGRAM) < 1)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // Without an element buffer the offset would be read as a native address, so the draw is
    // refused.
    if (currentInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING) < 1)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    const GLint size = bufferSize(GL_ELEMENT_ARRAY_BUFFER);
    // Example: a 12-byte buffer, offset 4 and UNSIGNED_SHORT leave (12 - 4) / 2 = 4 indices, so
    // count 4 passes and count 5 is refused. A count of 0 skips the test, even with offset past
    // the end.
    if (count != 0 && !(offset < size && (size - offset) / indexSize >= count))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    if (!enabledAttribsHaveBuffers())
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // The offset becomes the pointer argument GL reads as a byte offset into the bound element
    // buffer.
    glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    return true;
}
SE_FUNCTION(JSB_glDrawElements)

// --- framebuffer attachments ----------------------------------------------------------------

static bool JSB_glFramebufferRenderbuffer(se::State& s)
{
    GLenum target, attachment, renderbuffertarget;
    GLuint renderbuffer;
    if (!webglArgs<U32, U32, U32, Obj<WebGLRenderbuffer>>(s, WEBGL_SITE, target, attachment, renderbuffertarget,
                                                          renderbuffer))
        return false;
    // Only FRAMEBUFFER is accepted as target, as in bindFramebuffer.
    if (target != GL_FRAMEBUFFER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // The three single attachments go to GL unchanged; renderbuffertarget is not checked here.
    switch (attachment) {
    case GL_COLOR_ATTACHMENT0:
    case GL_DEPTH_ATTACHMENT:
    case GL_STENCIL_ATTACHMENT:
        glFramebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
        return true;
    case 0x821A: // DEPTH_STENCIL_ATTACHMENT: both attachments of OpenGL ES 2
        glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, renderbuffertarget, renderbuffer);
        glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, renderbuffertarget, renderbuffer);
        return true;
    default:
        WEBGL_REFUSE(GL_INVALID_ENUM);
    }
}
SE_FUNCTION(JSB_glFramebufferRenderbuffer)

static bool JSB_glFramebufferTexture2D(se::State& s)
{
    GLenum target, attachment, textarget;
    GLuint texture;
    GLint level;
    if (!webglArgs<U32, U32, U32, Obj<WebGLTexture>, I32>(s, WEBGL_SITE, target, attachment, textarget, texture,
                                                          level))
        return false;
    if (target != GL_FRAMEBUFFER)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    if (attachment != GL_COLOR_ATTACHMENT0 && attachment != GL_DEPTH_ATTACHMENT &&
        attachment != GL_STENCIL_ATTACHMENT)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // Only level 0 is accepted, and GL then gets a literal 0 as the level.
    if (level != 0)
        WEBGL_REFUSE(GL_INVALID_VALUE);
    glFramebufferTexture2D(target, attachment, textarget, texture, 0);
    return true;
}
SE_FUNCTION(JSB_glFramebufferTexture2D)

// --- pixels ---------------------------------------------------------------------------

namespace {

bool isPacked16(GLenum type)
{
    // The three 16-bit packed types: one 2-byte value per pixel whatever the format.
    return type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 || type == GL_UNSIGNED_SHORT_5_6_5;
}

GLint components(GLenum format)
{
    // Components per format: RGB 3, RGBA 4, LUMINANCE_ALPHA 2; ALPHA, LUMINANCE and any other
    // value count as 1.
    switch (format) {
    case GL_RGB:
        return 3;
    case GL_RGBA:
        return 4;
    case GL_LUMINANCE_ALPHA:
        return 2;
    default:
        return 1;
    }
}

// Bytes GL reads or writes for a width x height image whose rows start at
// multiples of `alignment` (the last row is not padded).
int64_t imageBytes(GLint width, GLint height, int64_t bytesPerPixel, GLint alignment)
{
    // Zero or negative sizes need no bytes, so an empty image passes with any array, even an empty
    // one.
    if (width <= 0 || height <= 0)
        return 0;
    const int64_t row = width * bytesPerPixel;
    // Rounds the row up to the alignment. Example: width 3 at 3 bytes per pixel with alignment 4
    // gives row 9 and stride 12; height 2 then needs 12 + 9 = 21 bytes.
    const int64_t stride = (row + alignment - 1) / alignment * alignment;
    return stride * (height - 1) + row;
}

// The largest alignment that needs no row padding.
GLint computeUnpackAlignment(int64_t rowBytes)
{
    // Example: a 9-byte row gives 1, a 12-byte row 4, a 16-byte row 8.
    if (rowBytes % 8 == 0)
        return 8;
    if (rowBytes % 4 == 0)
        return 4;
    if (rowBytes % 2 == 0)
        return 2;
    return 1;
}

// The checks and the pixel preparation shared by texImage2D and
// texSubImage2D; false after a refusal. *upload is what GL gets: the
// script's bytes, or, while a WebGL unpack switch is on, a flipped or
// premultiplied copy of them in *scratch (the script's array never changes,
// so uploading it again gives the same texture).
bool prepareUpload(const char* function, GLenum format, GLenum type, GLint width, GLint height,
                   const ByteView& pixels, GLuint alignmentArgument, std::vector<uint8_t>* scratch,
                   const GLvoid** upload)
{
    *upload = pixels.data;
    // The same five-format range as copyTexImage2D; any other format records INVALID_ENUM.
    if (format < GL_ALPHA || format > GL_LUMINANCE_ALPHA)
        return refuse(function, __LINE__, GL_INVALID_ENUM);
    if (type != GL_UNSIGNED_BYTE && !isPacked16(type))
        return refuse(function, __LINE__, GL_INVALID_ENUM);
    // Packed types count 2 bytes per pixel; UNSIGNED_BYTE counts one byte per component.
    const int64_t bytesPerPixel = isPacked16(type) ? 2 : components(format);
    // An explicit alignment GL would refuse leaves its rows unknown.
    if (alignmentArgument != 0 && !isValidAlignment(static_cast<GLint>(alignmentArgument)))
        return refuse(function, __LINE__, GL_INVALID_VALUE);
    // With no explicit alignment the rows are taken as tightly packed: width 3 RGB gives a 9-byte
    // row and alignment 1, so a 3x2 image needs 18 bytes.
    const GLint alignment = alignmentArgument != 0 ? static_cast<GLint>(alignmentArgument)
                                                   : computeUnpackAlignment(std::max(width, 0) * bytesPerPixel);
    const int64_t needed = imageBytes(width, height, bytesPerPixel, alignment);
    // A null data pointer skips the size check and reaches GL as null.
    if (pixels.data && pixels.count < needed)
        return refuse(function, __LINE__, GL_INVALID_OPERATION);
    // The copy is exactly needed bytes long, and the cache transforms it in place with the
    // alignment used for the size check; with both switches off the script's own bytes are
    // uploaded.
    if (pixels.data && needed > 0 && (engine::glstate::flipYEnabled() || engine::glstate::premultiplyEnabled())) {
        const auto* bytes = static_cast<const uint8_t*>(pixels.data);
        scratch->assign(bytes, bytes + needed);
        engine::glstate::prepareUploadPixels(format, width, height, type, scratch->data(), alignment);
        *upload = scratch->data();
    }
    // The alignment the size check used is set right before the upload, so GL lays out rows
    // exactly as counted; this runs on every accepted upload, with or without pixels.
    engine::glstate::pixelStore(GL_UNPACK_ALIGNMENT, alignment);
    return true;
}

} // namespace

static bool JSB_glTexImage2D(se::State& s)
{
    GLenum target, format, type;
    GLint level, internalformat, width, height, border;
    ByteView pixels;
    GLuint alignment;
    if (!webglArgs<U32, I32, I32, I32, I32, I32, U32, U32, Bytes, U32>(
            s, WEBGL_SITE, target, level, internalformat, width, height, border, format, type, pixels, alignment))
        return false;
    // Checked here as well as in prepareUpload so that an enum error is reported before the format
    // mismatch below.
    if (format < GL_ALPHA || format > GL_LUMINANCE_ALPHA)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    if (type != GL_UNSIGNED_BYTE && !isPacked16(type))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // internalformat must equal format: RGBA with format RGB records INVALID_OPERATION.
    if (static_cast<GLenum>(internalformat) != format)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // scratch must live until glTexImage2D returns, since upload may point into it.
    std::vector<uint8_t> scratch;
    const GLvoid* upload = nullptr;
    if (!prepareUpload(__func__, format, type, width, height, pixels, alignment, &scratch, &upload))
        return false;
    glTexImage2D(target, level, internalformat, width, height, border, format, type, upload);
    return true;
}
SE_FUNCTION(JSB_glTexImage2D)

static bool JSB_glTexSubImage2D(se::State& s)
{
    GLenum target, format, type;
    GLint level, xoffset, yoffset, width, height;
    ByteView pixels;
    GLuint alignment;
    if (!webglArgs<U32, I32, I32, I32, I32, I32, U32, U32, Bytes, U32>(
            s, WEBGL_SITE, target, level, xoffset, yoffset, width, height, format, type, pixels, alignment))
        return false;
    // Same preparation as texImage2D; here no internalformat is compared, and scratch lives until
    // the GL call returns.
    std::vector<uint8_t> scratch;
    const GLvoid* upload = nullptr;
    if (!prepareUpload(__func__, format, type, width, height, pixels, alignment, &scratch, &upload))
        return false;
    glTexSubImage2D(target, level, xoffset, yoffset, width, height, format, type, upload);
    return true;
}
SE_FUNCTION(JSB_glTexSubImage2D)

namespace {

// Bytes per pixel glReadPixels writes; unknown types count as the widest
// pixel so that no answer can run past the array.
int64_t readBytesPerPixel(GLenum format, GLenum type)
{
    // Example: RGBA with FLOAT gives 16, RGB with UNSIGNED_BYTE gives 3; the 16 for unknown types
    // equals the largest case, four components of four bytes.
    const int64_t n = components(format);
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return n;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
        return 2;
    case GL_FLOAT:
        return 4 * n;
    case GL_HALF_FLOAT_OES:
    case 0x140B: // HALF_FLOAT
        return 2 * n;
    case 0x8368: // UNSIGNED_INT_2_10_10_10_REV
        return 4;
    default:
        return 16;
    }
}

} // namespace

static bool JSB_glReadPixels(se::State& s)
{
    GLint x, y, width, height;
    GLenum format, type;
    ByteView pixels;
    if (!webglArgs<I32, I32, I32, I32, U32, U32, Bytes>(s, WEBGL_SITE, x, y, width, height, format, type, pixels))
        return false;
    // ALPHA, RGB and RGBA pass, the lower part of the range texImage2D accepts; LUMINANCE and
    // LUMINANCE_ALPHA are refused.
    if (format < GL_ALPHA || format > GL_RGBA)
        WEBGL_REFUSE(GL_INVALID_ENUM);
    // The padding GL will use is read from GL itself; a value outside 1, 2, 4, 8 is replaced by 8,
    // the largest padding, so the estimate can only grow.
    GLint alignment = currentInteger(GL_PACK_ALIGNMENT);
    if (!isValidAlignment(alignment))
        alignment = 8;
    // Example: a 2x2 RGBA UNSIGNED_BYTE read at alignment 4 needs 16 bytes; a 12-byte array is
    // refused and GL writes nothing.
    if (pixels.count < imageBytes(width, height, readBytesPerPixel(format, type), alignment))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    glReadPixels(x, y, width, height, format, type, pixels.data);
    return true;
}
SE_FUNCTION(JSB_glReadPixels)

// --- texture parameters, uniforms, attributes ----------------------------------------------

namespace {

bool isTexParameter(GLenum target, GLenum pname)
{
    // Only the two filter and two wrap names on the two texture targets pass; both texParameter
    // bindings refuse everything else with INVALID_ENUM.
    return (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) &&
           (pname == GL_TEXTURE_MAG_FILTER || pname == GL_TEXTURE_MIN_FILTER || pname == GL_TEXTURE_WRAP_S ||
            pname == GL_TEXTURE_WRAP_T);
}

template <int N>
bool uniformMatrix(se::State& s, const char* function, void (*fn)(GLint, GLsizei, GLboolean, const GLfloat*))
{
    GLint location;
    GLboolean transpose;
    GLArrayData<float> values;
    if (!webglArgs<I32, Bool, FArr>(s, function, __LINE__, location, transpose, values))
        return false;
    // Any non-zero transpose flag records INVALID_VALUE; GL is then called with a literal
    // GL_FALSE.
    if (transpose)
        return refuse(function, __LINE__, GL_INVALID_VALUE);
    // Partial matrices are refused: 20 floats with N = 16 is INVALID_VALUE, while 32 floats give
    // GL a count of 2.
    if (values.count % N != 0)
        return refuse(function, __LINE__, GL_INVALID_VALUE);
    fn(location, static_cast<GLsizei>(values.count / N), GL_FALSE, values.data);
    return true;
}

// GL reads N floats: the array must hold them.
template <int N>
bool vertexAttribFv(se::State& s, const char* function, void (*fn)(GLuint, const GLfloat*))
{
    GLuint index;
    GLArrayData<float> values;
    if (!webglArgs<U32, FArr>(s, function, __LINE__, index, values))
        return false;
    // Longer arrays pass and GL reads only the first N floats; shorter ones never reach GL.
    if (values.count < N)
        return refuse(function, __LINE__, GL_INVALID_OPERATION);
    fn(index, values.data);
    return true;
}

} // namespace

static bool JSB_glTexParameterf(se::State& s)
{
    GLenum target, pname;
    GLfloat param;
    if (!webglArgs<U32, U32, F32>(s, WEBGL_SITE, target, pname, param))
        return false;
    // Validation is shared with texParameteri through isTexParameter; the float value itself goes
    // to GL unchecked.
    if (!isTexParameter(target, pname))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    glTexParameterf(target, pname, param);
    return true;
}
SE_FUNCTION(JSB_glTexParameterf)

static bool JSB_glTexParameteri(se::State& s)
{
    GLenum target, pname;
    GLint param;
    if (!webglArgs<U32, U32, I32>(s, WEBGL_SITE, target, pname, param))
        return false;
    // Same check as texParameterf; the integer value goes to GL unchecked.
    if (!isTexParameter(target, pname))
        WEBGL_REFUSE(GL_INVALID_ENUM);
    glTexParameteri(target, pname, param);
    return true;
}
SE_FUNCTION(JSB_glTexParameteri)

static bool JSB_glUniformMatrix2fv(se::State& s) { return uniformMatrix<4>(s, __func__, glUniformMatrix2fv); }
// N is the float count of one matrix: 2x2 is 4, 3x3 is 9, 4x4 is 16.
SE_FUNCTION(JSB_glUniformMatrix2fv)
static bool JSB_glUniformMatrix3fv(se::State& s) { return uniformMatrix<9>(s, __func__, glUniformMatrix3fv); }
SE_FUNCTION(JSB_glUniformMatrix3fv)
static bool JSB_glUniformMatrix4fv(se::State& s) { return uniformMatrix<16>(s, __func__, glUniformMatrix4fv); }
SE_FUNCTION(JSB_glUniformMatrix4fv)

static bool JSB_glVertexAttrib1fv(se::State& s) { return vertexAttribFv<1>(s, __func__, glVertexAttrib1fv); }
// N is the number of floats GL reads for the attribute, from 1 to 4.
SE_FUNCTION(JSB_glVertexAttrib1fv)
static bool JSB_glVertexAttrib2fv(se::State& s) { return vertexAttribFv<2>(s, __func__, glVertexAttrib2fv); }
SE_FUNCTION(JSB_glVertexAttrib2fv)
static bool JSB_glVertexAttrib3fv(se::State& s) { return vertexAttribFv<3>(s, __func__, glVertexAttrib3fv); }
SE_FUNCTION(JSB_glVertexAttrib3fv)
static bool JSB_glVertexAttrib4fv(se::State& s) { return vertexAttribFv<4>(s, __func__, glVertexAttrib4fv); }
SE_FUNCTION(JSB_glVertexAttrib4fv)

static bool JSB_glVertexAttribPointer(se::State& s)
{
    GLuint index;
    GLint size, stride, offset;
    GLenum type;
    GLboolean normalized;
    if (!webglArgs<U32, I32, U32, Bool, I32, I32>(s, WEBGL_SITE, index, size, type, normalized, stride, offset))
        return false;
    // Five component types pass; any other, such as GL_FIXED or the 32-bit integer types, records
    // INVALID_ENUM.
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_FLOAT:
        break;
    default:
        WEBGL_REFUSE(GL_INVALID_ENUM);
    }
    // The cast folds the negative check into the limit: stride -4 becomes 4294967292 and is
    // refused along with 256.
    if (static_cast<GLuint>(stride) > 255)
        WEBGL_REFUSE(GL_INVALID_VALUE);
    if (offset < 0)
        WEBGL_REFUSE(GL_INVALID_VALUE);
    // Stride and offset must be multiples of the component size: stride 6 with SHORT passes,
    // stride 6 with FLOAT is refused.
    if ((type == GL_SHORT || type == GL_UNSIGNED_SHORT) && (stride % 2 != 0 || offset % 2 != 0))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    if (type == GL_FLOAT && (stride % 4 != 0 || offset % 4 != 0))
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // Without an array buffer the offset would be taken as a native address.
    if (currentInteger(GL_ARRAY_BUFFER_BINDING) == 0)
        WEBGL_REFUSE(GL_INVALID_OPERATION);
    // The pointer goes through the state cache, and the offset travels as the pointer argument,
    // read by GL as a byte offset into the bound array buffer.
    engine::glstate::attribPointer(index, size, type, normalized, stride,
                                   reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    return true;
}
SE_FUNCTION(JSB_glVertexAttribPointer)

// --- finalizers ---------------------------------------------------------------------------

namespace {

// The script object's claim on the wrapper: dropped now during the engine's
// clean-up, else at the end of the frame (GL work stays out of collection).
void releaseWrapper(void* native)
{
    // native is the WebGLObject behind the script object being finalized.
    auto* wrapper = static_cast<WebGLObject*>(native);
    if (se::ScriptEngine::shared()->isInCleanup())
        wrapper->dropRef();
    else
        wrapper->dropRefLater();
}

} // namespace

// A finalizer that only lets go of the wrapper.
#define WEBGL_RELEASING_FINALIZER(body)                                                                         \
    static bool body(se::State& s)                                                                              \
    {                                                                                                           \
        releaseWrapper(s.nativeThis());                                                                         \
        return true;                                                                                            \
    }                                                                                                           \
    SE_FINALIZER(body)

// These five finalizers do nothing but releaseWrapper; only the shader finalizer below also
// touches shaderValueMap.
WEBGL_RELEASING_FINALIZER(JSB_WebGLTexture_finalize)
WEBGL_RELEASING_FINALIZER(JSB_WebGLProgram_finalize)
WEBGL_RELEASING_FINALIZER(JSB_WebGLBuffer_finalize)
WEBGL_RELEASING_FINALIZER(JSB_WebGLRenderbuffer_finalize)
WEBGL_RELEASING_FINALIZER(JSB_WebGLFramebuffer_finalize)

static bool JSB_WebGLShader_finalize(se::State& s)
{
    auto* shader = static_cast<WebGLShader*>(s.nativeThis());
    // Only this shader's own entry: an entry of a later shader that reuses
    // the name holds a live object that must not be let go here.
    auto entry = shaderValueMap.find(shader->_id);
    // asObject is tested first, so an entry whose value holds no object is left in place.
    if (entry != shaderValueMap.end() && entry->second.asObject() &&
        entry->second.asObject()->nativePointer() == shader)
        shaderValueMap.erase(entry);
    // The wrapper is released whether or not an entry matched.
    releaseWrapper(shader);
    return true;
}
SE_FINALIZER(JSB_WebGLShader_finalize)

// --- the context object -------------------------------------------------------------------

namespace {
// Rooted while set, so the collector keeps __gl alive; null before creation and after release.
se::Object* glContextObject = nullptr;
// Private data of "__gl": no native object stands behind it, but with its
// private slot set every call's entry finds `this` in one read instead of
// searching the object for a hidden native-pointer holder.
char kContextMarker;
} // namespace

void jsb_release_gl_context_object()
{
    // Does nothing when no object is held, so the post-cleanup hook and a later
    // jsb_make_gl_context_object may both call it.
    if (!glContextObject)
        return;
    // The root taken at creation is dropped before the reference is released, and the pointer
    // cleared so the object is never released twice.
    glContextObject->unroot();
    glContextObject->releaseRef();
    glContextObject = nullptr;
}

// May be null before jsb_make_gl_context_object or after release.
se::Object* jsb_gl_context_object() { return glContextObject; }

bool jsb_make_gl_context_object(se::Object* global)
{
    se::Class* cls = se::Class::make("WebGLRenderingContext", global, nullptr, nullptr);
    cls->publish();
    // A previous context object is released before the new one replaces it.
    jsb_release_gl_context_object();
    glContextObject = se::Object::makeInstance(cls);
    // Rooted here and unrooted in jsb_release_gl_context_object.
    glContextObject->takeRoot();
    JSObjectSetPrivate(glContextObject->jsObject(), &kContextMarker);
    global->writeProperty("__gl", se::Value(glContextObject, false));
    // The hook releases the object once the engine has cleaned up; if the pointer is already null
    // it returns at once.
    se::ScriptEngine::shared()->addPostCleanupHook([] { jsb_release_gl_context_object(); });
    return true;
}

// --- registration --------------------------------------------------------------------------

namespace {

struct WebGLFunction {
    // The property name the function is installed under on __gl.
    const char* name;
    // Null for the rows whose functions live with the state queries or the
    // command buffer and are not built yet: those names stay unset.
    JSObjectCallAsFunctionCallback entry;
};

// In the order scripts see them installed.
const WebGLFunction kWebGLFunctions[] = {
    {"getSupportedExtensions", SE_ENTRY(JSB_glGetSupportedExtensions)},
    {"activeTexture", SE_ENTRY(JSB_glActiveTexture)},
    {"attachShader", SE_ENTRY(JSB_glAttachShader)},
    {"bindAttribLocation", SE_ENTRY(JSB_glBindAttribLocation)},
    {"bindBuffer", SE_ENTRY(JSB_glBindBuffer)},
    {"bindFramebuffer", SE_ENTRY(JSB_glBindFramebuffer)},
    {"bindRenderbuffer", SE_ENTRY(JSB_glBindRenderbuffer)},
    {"bindTexture", SE_ENTRY(JSB_glBindTexture)},
    {"blendColor", SE_ENTRY(JSB_glBlendColor)},
    {"blendEquation", SE_ENTRY(JSB_glBlendEquation)},
    {"blendEquationSeparate", SE_ENTRY(JSB_glBlendEquationSeparate)},
    {"blendFunc", SE_ENTRY(JSB_glBlendFunc)},
    {"blendFuncSeparate", SE_ENTRY(JSB_glBlendFuncSeparate)},
    {"bufferData", SE_ENTRY(JSB_glBufferData)},
    {"bufferSubData", SE_ENTRY(JSB_glBufferSubData)},
    {"checkFramebufferStatus", SE_ENTRY(JSB_glCheckFramebufferStatus)},
    {"clear", SE_ENTRY(JSB_glClear)},
    {"clearColor", SE_ENTRY(JSB_glClearColor)},
    {"clearDepth", SE_ENTRY(JSB_glClearDepthf)},
    {"clearStencil", SE_ENTRY(JSB_glClearStencil)},
    {"colorMask", SE_ENTRY(JSB_glColorMask)},
    {"compileShader", SE_ENTRY(JSB_glCompileShader)},
    {"compressedTexImage2D", SE_ENTRY(JSB_glCompressedTexImage2D)},
    {"compressedTexSubImage2D", SE_ENTRY(JSB_glCompressedTexSubImage2D)},
    {"copyTexImage2D", SE_ENTRY(JSB_glCopyTexImage2D)},
    {"copyTexSubImage2D", SE_ENTRY(JSB_glCopyTexSubImage2D)},
    {"createProgram", SE_ENTRY(JSB_glCreateProgram)},
    {"createShader", SE_ENTRY(JSB_glCreateShader)},
    {"cullFace", SE_ENTRY(JSB_glCullFace)},
    {"deleteBuffer", SE_ENTRY(JSB_glDeleteBuffer)},
    {"deleteFramebuffer", SE_ENTRY(JSB_glDeleteFramebuffer)},
    {"deleteProgram", SE_ENTRY(JSB_glDeleteProgram)},
    {"deleteRenderbuffer", SE_ENTRY(JSB_glDeleteRenderbuffer)},
    {"deleteShader", SE_ENTRY(JSB_glDeleteShader)},
    {"deleteTexture", SE_ENTRY(JSB_glDeleteTextures)},
    {"depthFunc", SE_ENTRY(JSB_glDepthFunc)},
    {"depthMask", SE_ENTRY(JSB_glDepthMask)},
    {"depthRange", SE_ENTRY(JSB_glDepthRangef)},
    {"detachShader", SE_ENTRY(JSB_glDetachShader)},
    {"disable", SE_ENTRY(JSB_glDisable)},
    {"disableVertexAttribArray", SE_ENTRY(JSB_glDisableVertexAttribArray)},
    {"drawArrays", SE_ENTRY(JSB_glDrawArrays)},
    {"drawElements", SE_ENTRY(JSB_glDrawElements)},
    {"enable", SE_ENTRY(JSB_glEnable)},
    {"enableVertexAttribArray", SE_ENTRY(JSB_glEnableVertexAttribArray)},
    {"finish", SE_ENTRY(JSB_glFinish)},
    {"flush", SE_ENTRY(JSB_glFlush)},
    {"framebufferRenderbuffer", SE_ENTRY(JSB_glFramebufferRenderbuffer)},
    {"framebufferTexture2D", SE_ENTRY(JSB_glFramebufferTexture2D)},
    {"frontFace", SE_ENTRY(JSB_glFrontFace)},
    {"createBuffer", SE_ENTRY(JSB_glCreateBuffer)},
    {"createFramebuffer", SE_ENTRY(JSB_glCreateFramebuffer)},
    {"createRenderbuffer", SE_ENTRY(JSB_glCreateRenderbuffer)},
    {"createTexture", SE_ENTRY(JSB_glCreateTexture)},
    {"generateMipmap", SE_ENTRY(JSB_glGenerateMipmap)},
    {"getActiveAttrib", SE_ENTRY(JSB_glGetActiveAttrib)},
    {"getActiveUniform", SE_ENTRY(JSB_glGetActiveUniform)},
    {"getAttachedShaders", SE_ENTRY(JSB_glGetAttachedShaders)},
    {"getAttribLocation", SE_ENTRY(JSB_glGetAttribLocation)},
    {"getError", SE_ENTRY(JSB_glGetError)},
    {"getProgramInfoLog", SE_ENTRY(JSB_glGetProgramInfoLog)},
    {"getProgramParameter", SE_ENTRY(JSB_glGetProgramParameter)},
    {"getShaderInfoLog", SE_ENTRY(JSB_glGetShaderInfoLog)},
    {"getShaderSource", SE_ENTRY(JSB_glGetShaderSource)},
    {"getShaderParameter", SE_ENTRY(JSB_glGetShaderParameter)},
    {"getTexParameter", SE_ENTRY(JSB_glGetTexParameterfv)},
    {"getFramebufferAttachmentParameter", SE_ENTRY(JSB_glGetFramebufferAttachmentParameter)},
    {"getUniformLocation", SE_ENTRY(JSB_glGetUniformLocation)},
    {"getUniform", SE_ENTRY(JSB_glGetUniformfv)},
    {"hint", SE_ENTRY(JSB_glHint)},
    {"isBuffer", SE_ENTRY(JSB_glIsBuffer)},
    {"isEnabled", SE_ENTRY(JSB_glIsEnabled)},
    {"isFramebuffer", SE_ENTRY(JSB_glIsFramebuffer)},
    {"isProgram", SE_ENTRY(JSB_glIsProgram)},
    {"isRenderbuffer", SE_ENTRY(JSB_glIsRenderbuffer)},
    {"isShader", SE_ENTRY(JSB_glIsShader)},
    {"isTexture", SE_ENTRY(JSB_glIsTexture)},
    {"lineWidth", SE_ENTRY(JSB_glLineWidth)},
    {"linkProgram", SE_ENTRY(JSB_glLinkProgram)},
    {"pixelStorei", SE_ENTRY(JSB_glPixelStorei)},
    {"polygonOffset", SE_ENTRY(JSB_glPolygonOffset)},
    {"readPixels", SE_ENTRY(JSB_glReadPixels)},
    {"releaseShaderCompiler", SE_ENTRY(JSB_glReleaseShaderCompiler)},
    {"renderbufferStorage", SE_ENTRY(JSB_glRenderbufferStorage)},
    {"sampleCoverage", SE_ENTRY(JSB_glSampleCoverage)},
    {"scissor", SE_ENTRY(JSB_glScissor)},
    {"shaderSource", SE_ENTRY(JSB_glShaderSource)},
    {"stencilFunc", SE_ENTRY(JSB_glStencilFunc)},
    {"stencilFuncSeparate", SE_ENTRY(JSB_glStencilFuncSeparate)},
    {"stencilMask", SE_ENTRY(JSB_glStencilMask)},
    {"stencilMaskSeparate", SE_ENTRY(JSB_glStencilMaskSeparate)},
    {"stencilOp", SE_ENTRY(JSB_glStencilOp)},
    {"stencilOpSeparate", SE_ENTRY(JSB_glStencilOpSeparate)},
    {"texImage2D", SE_ENTRY(JSB_glTexImage2D)},
    {"texParameterf", SE_ENTRY(JSB_glTexParameterf)},
    {"texParameteri", SE_ENTRY(JSB_glTexParameteri)},
    {"texSubImage2D", SE_ENTRY(JSB_glTexSubImage2D)},
    {"uniform1f", SE_ENTRY(JSB_glUniform1f)},
    {"uniform1fv", SE_ENTRY(JSB_glUniform1fv)},
    {"uniform1i", SE_ENTRY(JSB_glUniform1i)},
    {"uniform1iv", SE_ENTRY(JSB_glUniform1iv)},
    {"uniform2f", SE_ENTRY(JSB_glUniform2f)},
    {"uniform2fv", SE_ENTRY(JSB_glUniform2fv)},
    {"uniform2i", SE_ENTRY(JSB_glUniform2i)},
    {"uniform2iv", SE_ENTRY(JSB_glUniform2iv)},
    {"uniform3f", SE_ENTRY(JSB_glUniform3f)},
    {"uniform3fv", SE_ENTRY(JSB_glUniform3fv)},
    {"uniform3i", SE_ENTRY(JSB_glUniform3i)},
    {"uniform3iv", SE_ENTRY(JSB_glUniform3iv)},
    {"uniform4f", SE_ENTRY(JSB_glUniform4f)},
    {"uniform4fv", SE_ENTRY(JSB_glUniform4fv)},
    {"uniform4i", SE_ENTRY(JSB_glUniform4i)},
    {"uniform4iv", SE_ENTRY(JSB_glUniform4iv)},
    {"uniformMatrix2fv", SE_ENTRY(JSB_glUniformMatrix2fv)},
    {"uniformMatrix3fv", SE_ENTRY(JSB_glUniformMatrix3fv)},
    {"uniformMatrix4fv", SE_ENTRY(JSB_glUniformMatrix4fv)},
    {"useProgram", SE_ENTRY(JSB_glUseProgram)},
    {"validateProgram", SE_ENTRY(JSB_glValidateProgram)},
    {"vertexAttrib1f", SE_ENTRY(JSB_glVertexAttrib1f)},
    {"vertexAttrib1fv", SE_ENTRY(JSB_glVertexAttrib1fv)},
    {"vertexAttrib2f", SE_ENTRY(JSB_glVertexAttrib2f)},
    {"vertexAttrib2fv", SE_ENTRY(JSB_glVertexAttrib2fv)},
    {"vertexAttrib3f", SE_ENTRY(JSB_glVertexAttrib3f)},
    {"vertexAttrib3fv", SE_ENTRY(JSB_glVertexAttrib3fv)},
    {"vertexAttrib4f", SE_ENTRY(JSB_glVertexAttrib4f)},
    {"vertexAttrib4fv", SE_ENTRY(JSB_glVertexAttrib4fv)},
    {"vertexAttribPointer", SE_ENTRY(JSB_glVertexAttribPointer)},
    {"getVertexAttrib", SE_ENTRY(JSB_glGetVertexAttrib)},
    {"getVertexAttribOffset", SE_ENTRY(JSB_glGetVertexAttribOffset)},
    {"viewport", SE_ENTRY(JSB_glViewport)},
    {"getParameter", SE_ENTRY(JSB_glGetParameter)},
    {"getShaderPrecisionFormat", SE_ENTRY(JSB_glGetShaderPrecisionFormat)},
    {"getBufferParameter", SE_ENTRY(JSB_glGetBufferParameter)},
    {"getRenderbufferParameter", SE_ENTRY(JSB_glGetRenderbufferParameter)},
    {"_flushCommands", SE_ENTRY(JSB_glFlushCommand)},
};

// Adding or removing a row without updating this count stops the build.
static_assert(sizeof(kWebGLFunctions) / sizeof(kWebGLFunctions[0]) == 135, "one row per function of __gl");

se::Class* makeObjectClass(const char* name, se::Object* global, se::Object* parentPrototype,
                           JSObjectFinalizeCallback finalizer, const char* typeName)
{
    // Each GL object class shares one parent prototype; WebGLObject and WebGLActiveInfo are made
    // with none.
    se::Class* cls = se::Class::make(name, global, parentPrototype, nullptr);
    // WebGLObject and WebGLActiveInfo get no finalizer; the six GL object classes each get their
    // own.
    if (finalizer)
        cls->setFinalizer(finalizer);
    cls->publish();
    // Keyed by the C++ type's typeid name; WebGLActiveInfo passes no name and gets no entry.
    if (typeName)
        jsb_class_registry_insert(typeName, cls);
    return cls;
}

} // namespace

bool JSB_register_opengl(se::Object* global)
{
    // The application's main framebuffer, whatever the scripts of a previous
    // launch left bound.
    GLint framebuffer = engine::glstate::mainFramebuffer();
    // If the cache reports no main framebuffer (0 or less), the current GL binding is taken
    // instead.
    if (framebuffer <= 0)
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    // Every null bindFramebuffer and every deleted framebuffer wrapper later uses this id.
    defaultFramebufferId = framebuffer;

    WebGLClasses& c = webglClasses;
    // WebGLObject is made first because its prototype becomes the parent of the six GL object
    // classes.
    c.object = makeObjectClass("WebGLObject", global, nullptr, nullptr, typeid(WebGLObject).name());
    se::Object* prototype = c.object->prototypeObject();
    c.texture = makeObjectClass("WebGLTexture", global, prototype, SE_ENTRY(JSB_WebGLTexture_finalize),
                                typeid(WebGLTexture).name());
    c.program = makeObjectClass("WebGLProgram", global, prototype, SE_ENTRY(JSB_WebGLProgram_finalize),
                                typeid(WebGLProgram).name());
    c.buffer = makeObjectClass("WebGLBuffer", global, prototype, SE_ENTRY(JSB_WebGLBuffer_finalize),
                               typeid(WebGLBuffer).name());
    c.renderbuffer = makeObjectClass("WebGLRenderbuffer", global, prototype,
                                     SE_ENTRY(JSB_WebGLRenderbuffer_finalize), typeid(WebGLRenderbuffer).name());
    c.framebuffer = makeObjectClass("WebGLFramebuffer", global, prototype, SE_ENTRY(JSB_WebGLFramebuffer_finalize),
                                    typeid(WebGLFramebuffer).name());
    c.shader = makeObjectClass("WebGLShader", global, prototype, SE_ENTRY(JSB_WebGLShader_finalize),
                               typeid(WebGLShader).name());
    c.activeInfo = makeObjectClass("WebGLActiveInfo", global, nullptr, nullptr, nullptr);

    // The context object from jsb_make_gl_context_object is preferred; otherwise an existing __gl
    // object on the global is used.
    se::Object* gl = glContextObject;
    se::Value property;
    if (!gl && global->readProperty("__gl", &property) && property.isObject())
        gl = property.asObject();
    if (gl) {
        for (const WebGLFunction& function : kWebGLFunctions) {
            // Rows with a null entry are skipped, leaving that name unset on __gl.
            if (function.entry)
                gl->addFunction(function.name, function.entry);
        }
    } else {
        // With no __gl at all the classes are still made and true is still returned; only the
        // functions are not installed.
        fprintf(stderr, "JSB_register_opengl: no \"__gl\" object to install the WebGL functions on\n");
        fflush(stderr);
    }

    // Shader objects kept alive by the map may go once the engine cleans up.
    se::ScriptEngine::shared()->addPreCleanupHook([] { shaderValueMap.clear(); });
    return true;
}
