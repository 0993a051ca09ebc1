// WebGL state queries: they read GL state and hand it to scripts in the
// shapes WebGL scripts expect (numbers, booleans, strings, typed arrays,
// arrays, the script objects of GL objects). getError reports an error a
// binding recorded itself before any error that GL holds, once.
#include "scripting/js-bindings/manual/jsb_opengl_queries.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

// Answers a binding-recorded error (pendingGLError) before asking GL, and clears it on the way
// out. For example, after refuse stored GL_INVALID_ENUM, the first getError returns that value and
// the second returns whatever glGetError holds then.
static bool JSB_glGetError(se::State& s)
{
    // getError takes no arguments; any argument is reported and the script call fails.
    if (!s.arguments().empty()) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    GLenum error = pendingGLError;
    if (error != 0)
        pendingGLError = 0;
    else
        error = glGetError();
    s.result().assignUint32(error);
    return true;
}
SE_FUNCTION(JSB_glGetError)

// --- shared helpers -------------------------------------------------------------

namespace {

// The jsb error line alone, for a call refused by a WebGL rule of its own,
// and the error kept for getError.
bool refuse(const char* function, int line, GLenum error)
{
    // Prints the caller's function and line, then stores the error in the single pendingGLError
    // slot, overwriting any error still pending. It returns false so callers can end with `return
    // refuse(...)` and fail the script call.
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, line, function);
    fflush(stderr);
    pendingGLError = error;
    return false;
}

// Each caller passes an object it has just made or looked up and never releases it itself. The
// releaseRef here balances that one reference once the result has taken the object.
void setObjectResult(se::State& s, se::Object* object)
{
    s.result().assignObject(object, true);
    object->releaseRef();
}

// If the typed array cannot be made, the result is left as it was, for example null or undefined.
void setTypedArrayResult(se::State& s, se::Object::TypedArrayType type, const void* bytes, size_t byteLength)
{
    se::Object* array = se::Object::createTypedArray(type, bytes, byteLength);
    if (array)
        setObjectResult(s, array);
}

// Each GL integer becomes a boolean by a nonzero test. For example, {1, 0, 1, 1} gives [true,
// false, true, true]. If the array cannot be made, the result is untouched.
void setBooleanArrayResult(se::State& s, const GLint* values, uint32_t count)
{
    se::Object* array = se::Object::makeArrayObject();
    if (!array)
        return;
    setObjectResult(s, array); // rooted by the result before filling allocates
    for (uint32_t i = 0; i < count; ++i)
        array->writeElement(i, se::Value(values[i] != 0));
}

// Found puts the object in the result and NoScriptObject puts null there. Absent leaves the result
// alone, so each caller decides what an unknown name yields.
enum class NameLookup { Found, NoScriptObject, Absent };

// The script object of the wrapper registered under a GL name.
NameLookup storeObjectOfName(se::State& s, const WebGLObjectMap& map, GLuint name)
{
    auto it = map.find(name);
    if (it == map.end())
        return NameLookup::Absent;
    // The name is registered but its wrapper has no script object: the answer is null, not
    // undefined.
    se::Object* object = se::Object::findByNative(it->second);
    if (!object) {
        s.result().assignNull();
        return NameLookup::NoScriptObject;
    }
    setObjectResult(s, object);
    return NameLookup::Found;
}

// The GL name of an optional wrapper (0 for null).
GLuint nameOf(const WebGLObject* object) { return object ? object->_id : 0; }

// Checks the argument count and converts every argument (also after one
// failed) into `out`; prints the failure under `function` and answers false
// when either fails.
template <size_t N>
bool readUnsignedArgs(se::State& s, const char* function, uint32_t (&out)[N])
{
    // N comes from the array the caller passes, and exactly N arguments are required.
    // getVertexAttrib passes uint32_t[2], so a call with three arguments fails here.
    const auto& args = s.arguments();
    if (args.size() != N) {
        webglBindingError(__FILE__, __LINE__, function, "Invalid number of arguments");
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < N; ++i)
        ok &= jsb_unpack_uint32(args[i], &out[i]);
    if (!ok) {
        webglBindingError(__FILE__, __LINE__, function, "Error processing arguments");
        return false;
    }
    return true;
}

} // namespace

// --- getParameter ----------------------------------------------------------------

namespace {

// Each kind names the shape getParameter hands back for a pname. Unknown gives null after a log
// line.
enum class ParameterKind {
    Int,
    Uint,
    Boolean,
    Float,
    String,
    Float2,
    Float4,
    IntFromFloat4,
    IntFromFloat2,
    BooleanMask4,
    EmptyFloatArray,
    TextureObject,
    BufferObject,
    ProgramObject,
    FramebufferObject,
    RenderbufferObject,
    FlipY,
    Premultiply,
    False,
    Unknown,
};

// Maps raw pname values to result shapes. Any value that is not listed is Unknown. To support
// another pname, add its value under the case whose shape it needs; a switch forbids listing one
// value twice.
ParameterKind parameterKind(GLenum pname)
{
    switch (pname) {
    // Int rows are read with glGetIntegerv and returned as signed 32-bit numbers.
    case 0x0B45: case 0x0B46: case 0x0B74: case 0x0B91: case 0x0B92: case 0x0B94: case 0x0B95: case 0x0B96:
    case 0x0B97: case 0x0CF5: case 0x0D33: case 0x0D57: case 0x8009: case 0x80C8: case 0x80C9: case 0x80CA:
    case 0x80CB: case 0x8192: case 0x84E0: case 0x84E8: case 0x851C: case 0x86A2: case 0x8800: case 0x8801:
    case 0x8802: case 0x8803: case 0x883D: case 0x8869: case 0x8872: case 0x8B4D: case 0x8CA3: case 0x8DFB:
    case 0x8DFC: case 0x8DFD:
        return ParameterKind::Int;
    // Uint rows use the same read but are reinterpreted as unsigned, so a GLint of -1 comes back
    // as 4294967295.
    case 0x0B93: case 0x0B98: case 0x8CA4: case 0x8CA5:
        return ParameterKind::Uint;
    case 0x0B44: case 0x0B71: case 0x0B72: case 0x0B90: case 0x0BD0: case 0x0BE2: case 0x0C11: case 0x8037:
    case 0x80AB:
        return ParameterKind::Boolean;
    case 0x0B21: case 0x0B73: case 0x2A00: case 0x8038: case 0x80AA:
        return ParameterKind::Float;
    case 0x1F00: case 0x1F01: case 0x1F02: case 0x8B8C:
        return ParameterKind::String;
    // Float2 and Float4 rows read floats into four slots and copy only the first two or four.
    case 0x0B70: case 0x846D: case 0x846E:
        return ParameterKind::Float2;
    case 0x0C22: case 0x8005:
        return ParameterKind::Float4;
    // These rows are read as floats and handed back as Int32Arrays.
    case 0x0BA2: case 0x0C10:
        return ParameterKind::IntFromFloat4;
    case 0x0D3A:
        return ParameterKind::IntFromFloat2;
    case 0x0C23:
        return ParameterKind::BooleanMask4;
    // EmptyFloatArray never asks GL.
    case 0x86A3:
        return ParameterKind::EmptyFloatArray;
    case 0x8069: case 0x8514:
        return ParameterKind::TextureObject;
    case 0x8894: case 0x8895:
        return ParameterKind::BufferObject;
    case 0x8B8D:
        return ParameterKind::ProgramObject;
    case 0x8CA6:
        return ParameterKind::FramebufferObject;
    case 0x8CA7:
        return ParameterKind::RenderbufferObject;
    // FlipY and Premultiply come from the engine's state cache rather than GL; the False row is a
    // constant.
    case 0x9240:
        return ParameterKind::FlipY;
    case 0x9241:
        return ParameterKind::Premultiply;
    case 0x9243:
        return ParameterKind::False;
    default:
        return ParameterKind::Unknown;
    }
}

// Object rows: a name below 1 reads as null, a name no wrapper is
// registered under leaves the result undefined (the default framebuffer).
void storeBoundObject(se::State& s, GLenum pname, const WebGLObjectMap& map)
{
    GLint name = 0;
    glGetIntegerv(pname, &name);
    if (name < 1) {
        s.result().assignNull();
        return;
    }
    // The lookup's outcome is not checked, so Absent leaves the result as getParameter left it.
    storeObjectOfName(s, map, static_cast<GLuint>(name));
}

} // namespace

// Needs at least one argument; extra ones are ignored. After that check it always succeeds, even
// for an unknown pname, which yields null.
static bool JSB_glGetParameter(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        fprintf(stderr, "[ERROR] (%s, %d): Wrong argument count passed to gl.getParameter, expected: %d, get: %d\n",
                __FILE__, __LINE__, 1, static_cast<int>(args.size()));
        fflush(stderr);
        return false;
    }
    // Read without a type check; a value that is no number reads as 0 (an
    // unknown name) rather than as whatever its storage holds.
    const GLenum pname = (args[0].isNumber() || args[0].isBoolean()) ? static_cast<GLenum>(args[0].asInt32()) : 0;
    auto& result = s.result();
    const ParameterKind kind = parameterKind(pname);
    switch (kind) {
    case ParameterKind::Int: {
        // The zero start is what the script sees if GL writes nothing, for example on an error.
        GLint value = 0;
        glGetIntegerv(pname, &value);
        result.assignInt32(value);
        break;
    }
    case ParameterKind::Uint: {
        GLint value = 0;
        glGetIntegerv(pname, &value);
        result.assignUint32(static_cast<uint32_t>(value));
        break;
    }
    case ParameterKind::Boolean: {
        GLboolean value = GL_FALSE;
        glGetBooleanv(pname, &value);
        result.assignBoolean(value != GL_FALSE);
        break;
    }
    case ParameterKind::Float: {
        GLfloat value = 0;
        glGetFloatv(pname, &value);
        result.assignFloat(value);
        break;
    }
    case ParameterKind::String: {
        const GLubyte* text = glGetString(pname);
        result.assignString(text ? reinterpret_cast<const char*>(text) : "");
        break;
    }
    case ParameterKind::Float2:
    case ParameterKind::Float4: {
        // Four slots are used even for Float2, so a write of up to four floats fits. Float2 copies
        // 8 bytes and Float4 copies 16.
        GLfloat values[4] = {0, 0, 0, 0};
        glGetFloatv(pname, values);
        const size_t count = kind == ParameterKind::Float2 ? 2 : 4;
        setTypedArrayResult(s, se::Object::TypedArrayType::FLOAT32_ARRAY, values, count * sizeof(GLfloat));
        break;
    }
    case ParameterKind::IntFromFloat4:
    case ParameterKind::IntFromFloat2: {
        GLfloat values[4] = {0, 0, 0, 0};
        glGetFloatv(pname, values);
        const size_t count = kind == ParameterKind::IntFromFloat2 ? 2 : 4;
        // All four floats go through se::Value's int conversion rather than a C cast; the zeroed
        // inputs keep unused slots defined. IntFromFloat2 then copies only 8 bytes.
        GLint ints[4];
        for (size_t i = 0; i < 4; ++i)
            ints[i] = se::Value(values[i]).asInt32();
        setTypedArrayResult(s, se::Object::TypedArrayType::INT32_ARRAY, ints, count * sizeof(GLint));
        break;
    }
    case ParameterKind::BooleanMask4: {
        // The mask is read as integers so that each channel becomes one boolean.
        GLint values[4] = {0, 0, 0, 0};
        glGetIntegerv(pname, values);
        setBooleanArrayResult(s, values, 4);
        break;
    }
    case ParameterKind::EmptyFloatArray:
        // A zero-length Float32Array is made from no bytes.
        setTypedArrayResult(s, se::Object::TypedArrayType::FLOAT32_ARRAY, nullptr, 0);
        break;
    case ParameterKind::TextureObject:
        storeBoundObject(s, pname, textureMap);
        break;
    case ParameterKind::BufferObject:
        storeBoundObject(s, pname, bufferMap);
        break;
    case ParameterKind::ProgramObject:
        storeBoundObject(s, pname, programMap);
        break;
    case ParameterKind::FramebufferObject:
        storeBoundObject(s, pname, framebufferMap);
        break;
    case ParameterKind::RenderbufferObject:
        storeBoundObject(s, pname, renderbufferMap);
        break;
    case ParameterKind::FlipY:
        result.assignBoolean(engine::glstate::flipYEnabled());
        break;
    case ParameterKind::Premultiply:
        result.assignBoolean(engine::glstate::premultiplyEnabled());
        break;
    case ParameterKind::False:
        result.assignBoolean(false);
        break;
    case ParameterKind::Unknown:
        // An unknown pname is logged in hex to stdout and answered with null.
        printf("glGetIntegerv: pname: 0x%x\n", pname);
        fflush(stdout);
        result.assignNull();
        break;
    }
    return true;
}
SE_FUNCTION(JSB_glGetParameter)

// --- extensions and precision ------------------------------------------------------

namespace {

// Renames three GL extension names to their WebGL names. Any other name gives nullptr, and the
// caller keeps the GL name unchanged.
const char* webglExtensionName(const std::string& piece)
{
    if (piece == "GL_EXT_texture_compression_s3tc")
        return "WEBGL_compressed_texture_s3tc";
    if (piece == "GL_OES_compressed_ETC1_RGB8_texture")
        return "WEBGL_compressed_texture_etc1";
    if (piece == "GL_IMG_texture_compression_pvrtc")
        return "WEBGL_compressed_texture_pvrtc";
    return nullptr;
}

} // namespace

// Takes no arguments. If GL returns no string, the text is empty and the result is an empty array.
// If the array cannot be made, the call still succeeds with no result set.
static bool JSB_glGetSupportedExtensions(se::State& s)
{
    if (!s.arguments().empty()) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    const GLubyte* raw = glGetString(GL_EXTENSIONS);
    const std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
    se::Object* array = se::Object::makeArrayObject();
    if (!array)
        return true;
    setObjectResult(s, array); // rooted by the result before filling allocates
    // Names are separated by spaces or commas. GL ends its list with a space,
    // and an empty piece (that one, or two separators in a row) names no
    // extension: a game that looks names up, or lists them, gets none.
    uint32_t index = 0;
    size_t start = 0;
    // The loop runs up to and including text.size(), so the last piece is emitted even without a
    // separator after it. For "A B,", the pieces are "A" at the space, "B" at the comma and an
    // empty one at the end, giving ["A", "B"].
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ' && text[i] != ',')
            continue;
        const std::string piece = text.substr(start, i - start);
        // The next piece starts just past the separator.
        start = i + 1;
        if (piece.empty())
            continue;
        const char* renamed = webglExtensionName(piece);
        // index counts only the names written, so the array has no holes where empty pieces were
        // skipped.
        array->writeElement(index++, renamed ? se::Value(renamed) : se::Value(piece));
    }
    return true;
}
SE_FUNCTION(JSB_glGetSupportedExtensions)

static bool JSB_glGetShaderPrecisionFormat(se::State& s)
{
    // Needs at least two arguments; extra ones are ignored.
    const auto& args = s.arguments();
    if (args.size() < 2) {
        fprintf(stderr,
                "[ERROR] (%s, %d): Wrong argument count passed to gl.getShaderPrecisionFormat, expected: %d, get: %d\n",
                __FILE__, __LINE__, 2, static_cast<int>(args.size()));
        fflush(stderr);
        return false;
    }
    uint32_t shaderType = 0;
    if (!jsb_unpack_uint32(args[0], &shaderType)) {
        WEBGL_REPORT_ERROR("Convert shadertype failed!");
        return false;
    }
    uint32_t precisionType = 0;
    if (!jsb_unpack_uint32(args[1], &precisionType)) {
        WEBGL_REPORT_ERROR("Convert precisiontype failed!");
        return false;
    }
    // Only fragment and vertex shader types pass. Others fail the call with a log line and no
    // error is recorded for getError.
    if (shaderType != GL_FRAGMENT_SHADER && shaderType != GL_VERTEX_SHADER) {
        fprintf(stderr, "[ERROR] (%s, %d): Unsupported shadertype: %u\n", __FILE__, __LINE__, shaderType);
        fflush(stderr);
        return false;
    }
    // The range test relies on the GLES precision enums being consecutive, with the three float
    // kinds before the three int kinds.
    if (precisionType < GL_LOW_FLOAT || precisionType > GL_HIGH_INT) {
        fprintf(stderr, "[ERROR] (%s, %d): Unsupported precisiontype: %u\n", __FILE__, __LINE__, precisionType);
        fflush(stderr);
        return false;
    }
    // The same answer for both shader kinds; GL is not asked.
    const bool isFloat = precisionType <= GL_HIGH_FLOAT;
    // Any float kind gives {127, 127, 23}. GL_MEDIUM_INT gives isFloat false and so {31, 30, 0}.
    const int32_t rangeMin = isFloat ? 127 : 31;
    const int32_t rangeMax = isFloat ? 127 : 30;
    const int32_t precision = isFloat ? 23 : 0;
    // If the plain object cannot be made, the call succeeds with no result set.
    se::Object* object = se::Object::makePlainObject();
    if (!object)
        return true;
    setObjectResult(s, object); // rooted by the result before filling allocates
    object->writeProperty("rangeMin", se::Value(rangeMin));
    object->writeProperty("rangeMax", se::Value(rangeMax));
    object->writeProperty("precision", se::Value(precision));
    return true;
}
SE_FUNCTION(JSB_glGetShaderPrecisionFormat)

// --- programs and shaders ------------------------------------------------------------

namespace {

using ActiveInfoCall = void (*)(GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*);

// Shared by getActiveAttrib and getActiveUniform. It asks the program for its longest name under
// maxLengthName, sizes a buffer from that, calls the given GL query, and builds an info object
// with size, type and name.
bool activeInfo(se::State& s, const char* function, GLenum maxLengthName, ActiveInfoCall call)
{
    const auto& args = s.arguments();
    if (args.size() != 2) {
        webglBindingError(__FILE__, __LINE__, function, "Invalid number of arguments");
        return false;
    }
    WebGLProgram* program = nullptr;
    int32_t index = 0;
    bool ok = jsb_unwrap_webgl(args[0], &program);
    ok &= jsb_unpack_int32(args[1], &index);
    // The result is null from here on, so every failure below and every early return leaves null
    // rather than undefined.
    s.result().assignNull();
    if (!ok) {
        webglBindingError(__FILE__, __LINE__, function, "Error processing arguments");
        return false;
    }
    // A negative index is refused with GL_INVALID_VALUE recorded, before it would reach GL as a
    // huge unsigned number.
    if (index < 0)
        return refuse(function, __LINE__, GL_INVALID_VALUE);
    const GLuint name = nameOf(program);
    GLint maxLength = 0;
    glGetProgramiv(name, maxLengthName, &maxLength);
    // The extra byte keeps the buffer terminated even when the length query fails and leaves 0:
    // the buffer is then one zero byte.
    std::vector<GLchar> buffer(static_cast<size_t>(maxLength > 0 ? maxLength : 0) + 1, 0);
    // These -1 sentinels stay in place when GL writes nothing, for example for an index past the
    // end. The call then succeeds with null.
    GLint size = -1;
    GLenum type = static_cast<GLenum>(-1);
    call(name, static_cast<GLuint>(index), maxLength > 0 ? maxLength : 0, nullptr, &size, &type, buffer.data());
    if (size == -1 || type == static_cast<GLenum>(-1))
        return true;
    // Uses the registered WebGLActiveInfo class when there is one, and otherwise a plain object
    // with the same three properties.
    se::Object* info = webglClasses.activeInfo ? se::Object::makeInstance(webglClasses.activeInfo)
                                               : se::Object::makePlainObject();
    if (!info)
        return true;
    setObjectResult(s, info); // rooted by the result before filling allocates
    info->writeProperty("size", se::Value(static_cast<int32_t>(size)));
    info->writeProperty("type", se::Value(static_cast<int32_t>(type)));
    // The name is copied up to its first NUL.
    info->writeProperty("name", se::Value(std::string(buffer.data())));
    return true;
}

} // namespace

static bool JSB_glGetActiveAttrib(se::State& s)
{
    // __func__ gives activeInfo the binding's own name for its error lines.
    return activeInfo(s, __func__, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, glGetActiveAttrib);
}
SE_FUNCTION(JSB_glGetActiveAttrib)

static bool JSB_glGetActiveUniform(se::State& s)
{
    return activeInfo(s, __func__, GL_ACTIVE_UNIFORM_MAX_LENGTH, glGetActiveUniform);
}
SE_FUNCTION(JSB_glGetActiveUniform)

static bool JSB_glGetAttachedShaders(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    WebGLProgram* program = nullptr;
    const bool ok = jsb_unwrap_webgl(args[0], &program);
    s.result().assignNull();
    WEBGL_CHECK_ARGS(ok);
    const GLuint name = nameOf(program);
    GLint count = 0;
    // glGetError here also consumes an error left by an earlier call, and any error refuses the
    // call. A null program records GL_INVALID_VALUE; otherwise 0 is stored in the pending slot.
    glGetProgramiv(name, GL_ATTACHED_SHADERS, &count);
    if (glGetError() != GL_NO_ERROR)
        return refuse(__func__, __LINE__, program ? 0 : GL_INVALID_VALUE);
    // A count of zero or less gives an empty vector. glGetAttachedShaders is then skipped and the
    // result is an empty array.
    std::vector<GLuint> shaders(static_cast<size_t>(count > 0 ? count : 0), 0);
    GLsizei written = 0;
    if (!shaders.empty())
        glGetAttachedShaders(name, static_cast<GLsizei>(shaders.size()), &written, shaders.data());
    se::Object* array = se::Object::makeArrayObject();
    if (!array)
        return true;
    setObjectResult(s, array); // rooted by the result before filling allocates
    uint32_t index = 0;
    // Only shader names found in shaderValueMap are listed, and index advances only for those, so
    // the array stays dense.
    for (GLuint shader : shaders) {
        auto it = shaderValueMap.find(shader);
        if (it != shaderValueMap.end())
            array->writeElement(index++, it->second);
    }
    return true;
}
SE_FUNCTION(JSB_glGetAttachedShaders)

static bool JSB_glGetProgramParameter(se::State& s)
{
    // Unlike the other program queries, a null program fails the call, because the first argument
    // must be an object.
    const auto& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    s.result().assignNull();
    WebGLProgram* program = nullptr;
    uint32_t pname = 0;
    bool ok = args[0].isObject() && jsb_unwrap_webgl(args[0], &program);
    ok &= jsb_unpack_uint32(args[1], &pname);
    WEBGL_CHECK_ARGS(ok);
    // GL leaves the value alone for an invalid program or name: 0 then.
    GLint value = 0;
    glGetProgramiv(nameOf(program), pname, &value);
    // Status pnames give booleans and count pnames give integers. Any other pname leaves the
    // result null.
    switch (pname) {
    case GL_DELETE_STATUS:
    case GL_LINK_STATUS:
    case GL_VALIDATE_STATUS:
        s.result().assignBoolean(value > 0);
        break;
    case GL_ATTACHED_SHADERS:
    case GL_ACTIVE_UNIFORMS:
    case GL_ACTIVE_ATTRIBUTES:
        s.result().assignInt32(value);
        break;
    default:
        break;
    }
    return true;
}
SE_FUNCTION(JSB_glGetProgramParameter)

static bool JSB_glGetShaderParameter(se::State& s)
{
    // The first argument must be an object.
    const auto& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    s.result().assignNull();
    WebGLShader* shader = nullptr;
    uint32_t pname = 0;
    bool ok = args[0].isObject() && jsb_unwrap_webgl(args[0], &shader);
    ok &= jsb_unpack_uint32(args[1], &pname);
    WEBGL_CHECK_ARGS(ok);
    GLint value = 0;
    glGetShaderiv(nameOf(shader), pname, &value);
    // Only the two status pnames become booleans. Every other pname is returned as an integer, for
    // example the shader type enum.
    if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS)
        s.result().assignBoolean(value != 0);
    else
        s.result().assignInt32(value);
    return true;
}
SE_FUNCTION(JSB_glGetShaderParameter)

namespace {

using LengthQuery = void (*)(GLuint, GLenum, GLint*);
using TextQuery = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);

// T picks the wrapper type to unwrap. lengthQuery reads the text length under lengthName and
// textQuery copies the text, so one body serves info logs and shader source.
template <class T>
bool readObjectText(se::State& s, const char* function, LengthQuery lengthQuery, GLenum lengthName,
                    TextQuery textQuery)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        webglBindingError(__FILE__, __LINE__, function, "Invalid number of arguments");
        return false;
    }
    T* object = nullptr;
    const bool ok = jsb_unwrap_webgl(args[0], &object);
    s.result().assignNull();
    if (!ok) {
        webglBindingError(__FILE__, __LINE__, function, "Error processing arguments");
        return false;
    }
    const GLuint name = nameOf(object);
    GLint length = 0;
    lengthQuery(name, lengthName, &length);
    // The query consumes the error GL holds (also one from before): the
    // length is only trusted when there was none.
    const GLenum error = glGetError();
    // A zero length, such as an empty log, or an error gives the empty string rather than null.
    if (length < 1 || error != GL_NO_ERROR) {
        s.result().assignString("");
        return true;
    }
    // The length + 1 zeroed bytes keep the text terminated even if GL fills exactly length
    // characters.
    std::vector<GLchar> buffer(static_cast<size_t>(length) + 1, 0);
    textQuery(name, length, nullptr, buffer.data());
    s.result().assignString(std::string(buffer.data()));
    return true;
}

} // namespace

static bool JSB_glGetProgramInfoLog(se::State& s)
{
    // The log length comes from glGetProgramiv; the shader queries below use glGetShaderiv.
    return readObjectText<WebGLProgram>(s, __func__, glGetProgramiv, GL_INFO_LOG_LENGTH, glGetProgramInfoLog);
}
SE_FUNCTION(JSB_glGetProgramInfoLog)

static bool JSB_glGetShaderInfoLog(se::State& s)
{
    return readObjectText<WebGLShader>(s, __func__, glGetShaderiv, GL_INFO_LOG_LENGTH, glGetShaderInfoLog);
}
SE_FUNCTION(JSB_glGetShaderInfoLog)

static bool JSB_glGetShaderSource(se::State& s)
{
    // The source uses GL_SHADER_SOURCE_LENGTH in place of the info log length.
    return readObjectText<WebGLShader>(s, __func__, glGetShaderiv, GL_SHADER_SOURCE_LENGTH, glGetShaderSource);
}
SE_FUNCTION(JSB_glGetShaderSource)

static bool JSB_glGetUniformLocation(se::State& s)
{
    // The location is handed back as a plain int32 that getUniform reads back as a number. GL's -1
    // for a name it does not find leaves the result null.
    const auto& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    WebGLProgram* program = nullptr;
    std::string name;
    bool ok = jsb_unwrap_webgl(args[0], &program);
    ok &= jsb_unpack_string(args[1], &name);
    s.result().assignNull();
    WEBGL_CHECK_ARGS(ok);
    const GLint location = glGetUniformLocation(nameOf(program), name.c_str());
    if (location >= 0)
        s.result().assignInt32(location);
    return true;
}
SE_FUNCTION(JSB_glGetUniformLocation)

// --- getUniform -----------------------------------------------------------------------

namespace {

// The type of the active uniform whose name gives the location; -1 when none.
GLint uniformTypeAt(GLuint program, GLint location)
{
    // Scans the active uniforms in order: it fetches each name, asks for that name's location and
    // compares. That costs one location lookup per active uniform on each call.
    GLint activeCount = 0;
    GLint maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &activeCount);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // A negative length from a failed query is clamped to 0, so the name buffer is still one byte.
    if (maxLength < 0)
        maxLength = 0;
    std::vector<GLchar> name(static_cast<size_t>(maxLength) + 1, 0);
    for (GLint j = 0; j < activeCount; ++j) {
        GLint size = 0;
        GLenum type = 0;
        // Clearing the first byte means a failed fetch looks up the empty name rather than the
        // previous uniform's name.
        name[0] = 0;
        glGetActiveUniform(program, static_cast<GLuint>(j), static_cast<GLsizei>(name.size()), nullptr, &size,
                           &type, name.data());
        if (glGetUniformLocation(program, name.data()) == location)
            return static_cast<GLint>(type);
    }
    return -1;
}

} // namespace

// A null or undefined program or location fails the call before any unwrapping.
static bool JSB_glGetUniformfv(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("Invalid number of arguments");
        return false;
    }
    s.result().assignNull();
    WebGLProgram* program = nullptr;
    uint32_t location = 0;
    bool ok = !args[0].isNullOrUndefined() && !args[1].isNullOrUndefined();
    ok &= jsb_unwrap_webgl(args[0], &program);
    ok &= jsb_unpack_uint32(args[1], &location);
    WEBGL_CHECK_ARGS(ok);
    const GLuint name = nameOf(program);
    const GLint loc = static_cast<GLint>(location);
    // The uniform's type picks the read, because GL's uniform getters do not report it.
    const GLint type = uniformTypeAt(name, loc);

    // Sixteen slots fit the largest case, a mat4 of 16 floats.
    GLfloat floats[16] = {};
    GLint ints[16] = {};
    // Each helper reads into the shared arrays and copies count elements; a mat3, for example,
    // copies 9 floats, which is 36 bytes.
    auto floatArray = [&](size_t count) {
        glGetUniformfv(name, loc, floats);
        setTypedArrayResult(s, se::Object::TypedArrayType::FLOAT32_ARRAY, floats, count * sizeof(GLfloat));
    };
    auto intArray = [&](size_t count) {
        glGetUniformiv(name, loc, ints);
        setTypedArrayResult(s, se::Object::TypedArrayType::INT32_ARRAY, ints, count * sizeof(GLint));
    };
    auto boolArray = [&](uint32_t count) {
        glGetUniformiv(name, loc, ints);
        setBooleanArrayResult(s, ints, count);
    };
    // Scalar types give a plain number or boolean; vectors and matrices give typed or boolean
    // arrays.
    switch (type) {
    case GL_INT:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
        glGetUniformiv(name, loc, ints);
        s.result().assignInt32(ints[0]);
        break;
    case GL_FLOAT:
        glGetUniformfv(name, loc, floats);
        s.result().assignFloat(floats[0]);
        break;
    case GL_BOOL:
        glGetUniformiv(name, loc, ints);
        s.result().assignBoolean(ints[0] != 0);
        break;
    case GL_FLOAT_VEC2: floatArray(2); break;
    case GL_FLOAT_VEC3: floatArray(3); break;
    case GL_FLOAT_VEC4: floatArray(4); break;
    case GL_FLOAT_MAT2: floatArray(4); break;
    case GL_FLOAT_MAT3: floatArray(9); break;
    case GL_FLOAT_MAT4: floatArray(16); break;
    case GL_INT_VEC2: intArray(2); break;
    case GL_INT_VEC3: intArray(3); break;
    case GL_INT_VEC4: intArray(4); break;
    case GL_BOOL_VEC2: boolArray(2); break;
    case GL_BOOL_VEC3: boolArray(3); break;
    case GL_BOOL_VEC4: boolArray(4); break;
    // An unlisted type, or -1 when no active uniform has this location, is logged and fails the
    // call with the result null.
    default:
        fprintf(stderr, "[ERROR] (%s, %d): glGetUniformfv: Uniform Type (%d) not supported\n", __FILE__, __LINE__,
                type);
        fflush(stderr);
        return false;
    }
    return true;
}
SE_FUNCTION(JSB_glGetUniformfv)

// --- vertex attributes ------------------------------------------------------------------

static bool JSB_glGetVertexAttrib(se::State& s)
{
    uint32_t argv[2] = {0, 0};
    if (!readUnsignedArgs(s, __func__, argv))
        return false;
    const uint32_t index = argv[0];
    const uint32_t pname = argv[1];
    switch (pname) {
    // The current value is always returned as four floats, which is 16 bytes.
    case GL_CURRENT_VERTEX_ATTRIB: {
        GLfloat values[4] = {0, 0, 0, 0};
        glGetVertexAttribfv(index, pname, values);
        setTypedArrayResult(s, se::Object::TypedArrayType::FLOAT32_ARRAY, values, sizeof(values));
        break;
    }
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: {
        GLint buffer = 0;
        glGetVertexAttribiv(index, pname, &buffer);
        // A name of 0 gives null, a registered buffer gives its object, and a registered buffer
        // with no script object is already null. An unregistered name is set to null here.
        if (buffer < 1 || storeObjectOfName(s, bufferMap, static_cast<GLuint>(buffer)) == NameLookup::Absent)
            s.result().assignNull();
        break;
    }
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED: {
        GLint value = 0;
        glGetVertexAttribiv(index, pname, &value);
        s.result().assignBoolean(value != 0);
        break;
    }
    // Any other pname is returned as an integer, whether GL knows it or not.
    default: {
        GLint value = 0;
        glGetVertexAttribiv(index, pname, &value);
        s.result().assignInt32(value);
        break;
    }
    }
    return true;
}
SE_FUNCTION(JSB_glGetVertexAttrib)

static bool JSB_glGetVertexAttribOffset(se::State& s)
{
    uint32_t argv[2] = {0, 0};
    if (!readUnsignedArgs(s, __func__, argv))
        return false;
    const uint32_t index = argv[0];
    const uint32_t pname = argv[1];
    // Only the pointer pname answers. Any other pname leaves the result as it was, and the call
    // still succeeds.
    if (pname == GL_VERTEX_ATTRIB_ARRAY_POINTER) {
        void* pointer = nullptr;
        glGetVertexAttribPointerv(index, pname, &pointer);
        // The pointer is handed back as its numeric address in a double.
        s.result().assignNumber(static_cast<double>(reinterpret_cast<uintptr_t>(pointer)));
    }
    return true;
}
SE_FUNCTION(JSB_glGetVertexAttribOffset)

// --- texture, framebuffer, buffer and renderbuffer parameters ---------------------------------

static bool JSB_glGetTexParameterfv(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 2) {
        WEBGL_REPORT_ERROR("JSB_glGetTexParameterfv: Invalid number of arguments");
        return false;
    }
    uint32_t target = 0;
    uint32_t pname = 0;
    bool ok = jsb_unpack_uint32(args[0], &target);
    ok &= jsb_unpack_uint32(args[1], &pname);
    if (!ok) {
        WEBGL_REPORT_ERROR("JSB_glGetTexParameterfv: Error processing arguments");
        return false;
    }
    // The pname test relies on GL_TEXTURE_MAG_FILTER through GL_TEXTURE_WRAP_T being four
    // consecutive enums. A failure records GL_INVALID_ENUM and fails the call.
    if ((target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP) || pname < GL_TEXTURE_MAG_FILTER ||
        pname > GL_TEXTURE_WRAP_T)
        return refuse(__func__, __LINE__, GL_INVALID_ENUM);
    GLfloat value = 0;
    glGetTexParameterfv(target, pname, &value);
    // Every parameter comes back as a float, so an enum-valued parameter such as a filter comes
    // back as its number.
    s.result().assignFloat(value);
    return true;
}
SE_FUNCTION(JSB_glGetTexParameterfv)

static bool JSB_glGetFramebufferAttachmentParameter(se::State& s)
{
    uint32_t argv[3] = {0, 0, 0};
    if (!readUnsignedArgs(s, __func__, argv))
        return false;
    const uint32_t target = argv[0];
    const uint32_t attachment = argv[1];
    const uint32_t pname = argv[2];
    // Like the texture check, the pname range relies on the attachment enums being consecutive
    // from OBJECT_TYPE to TEXTURE_CUBE_MAP_FACE.
    if (target != GL_FRAMEBUFFER || pname < GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ||
        pname > GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE)
        return refuse(__func__, __LINE__, GL_INVALID_ENUM);
    GLint value = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        s.result().assignInt32(value);
        return true;
    }
    // The object type is asked for separately, because only it tells which map the attached name
    // belongs to.
    GLint objectType = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &objectType);
    const WebGLObjectMap* map = objectType == GL_TEXTURE        ? &textureMap
                                : objectType == GL_RENDERBUFFER ? &renderbufferMap
                                                                : nullptr;
    // An attachment that is neither a texture nor a renderbuffer, or a name below 1, gives null.
    if (!map || value < 1) {
        s.result().assignNull();
        return true;
    }
    // An unregistered name comes back as the raw number, a registered one without a script object
    // as null, and a found one as its object.
    if (storeObjectOfName(s, *map, static_cast<GLuint>(value)) == NameLookup::Absent)
        s.result().assignInt32(value);
    return true;
}
SE_FUNCTION(JSB_glGetFramebufferAttachmentParameter)

namespace {

using ParameterQuery = void (*)(GLenum, GLenum, GLint*);

// Shared by the buffer and renderbuffer parameter queries. The -1 start stays if GL writes
// nothing, for example for an invalid enum, and then reads as null; any negative value GL writes
// also reads as null.
bool objectParameter(se::State& s, const char* function, ParameterQuery query)
{
    const auto& args = s.arguments();
    if (args.size() != 2) {
        webglBindingError(__FILE__, __LINE__, function, "Invalid number of arguments");
        return false;
    }
    uint32_t target = 0;
    int32_t pname = 0;
    bool ok = jsb_unpack_uint32(args[0], &target);
    // The pname is read as signed and cast back, so a negative script number becomes a large enum
    // that GL rejects.
    ok &= jsb_unpack_int32(args[1], &pname);
    if (!ok) {
        webglBindingError(__FILE__, __LINE__, function, "Error processing arguments");
        return false;
    }
    GLint value = -1;
    query(target, static_cast<GLenum>(pname), &value);
    if (value < 0)
        s.result().assignNull();
    else
        s.result().assignInt32(value);
    return true;
}

} // namespace

static bool JSB_glGetBufferParameter(se::State& s)
{
    return objectParameter(s, __func__, glGetBufferParameteriv);
}
SE_FUNCTION(JSB_glGetBufferParameter)

static bool JSB_glGetRenderbufferParameter(se::State& s)
{
    return objectParameter(s, __func__, glGetRenderbufferParameteriv);
}
SE_FUNCTION(JSB_glGetRenderbufferParameter)

// --- is-tests ------------------------------------------------------------------------------

namespace {

// A null argument gives false. So does a wrapper of another kind, such as a texture passed to
// isBuffer. Otherwise the answer is GL's test on the wrapper's name.
bool isObjectOfKind(se::State& s, const char* function, WebGLObject::Type kind, GLboolean (*test)(GLuint))
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        webglBindingError(__FILE__, __LINE__, function, "Invalid number of arguments");
        return false;
    }
    WebGLObject* object = nullptr;
    if (!jsb_unwrap_webgl(args[0], &object)) {
        webglBindingError(__FILE__, __LINE__, function, "Error processing arguments");
        return false;
    }
    const bool answer = object && object->_type == kind && test(object->_id) == GL_TRUE;
    s.result().assignBoolean(answer);
    return true;
}

} // namespace

// Each is-test passes its own wrapper kind and GL test to isObjectOfKind.
static bool JSB_glIsBuffer(se::State& s) { return isObjectOfKind(s, __func__, WebGLObject::BUFFER, glIsBuffer); }
SE_FUNCTION(JSB_glIsBuffer)

static bool JSB_glIsFramebuffer(se::State& s)
{
    return isObjectOfKind(s, __func__, WebGLObject::FRAMEBUFFER, glIsFramebuffer);
}
SE_FUNCTION(JSB_glIsFramebuffer)

static bool JSB_glIsProgram(se::State& s) { return isObjectOfKind(s, __func__, WebGLObject::PROGRAM, glIsProgram); }
SE_FUNCTION(JSB_glIsProgram)

static bool JSB_glIsRenderbuffer(se::State& s)
{
    return isObjectOfKind(s, __func__, WebGLObject::RENDERBUFFER, glIsRenderbuffer);
}
SE_FUNCTION(JSB_glIsRenderbuffer)

static bool JSB_glIsShader(se::State& s) { return isObjectOfKind(s, __func__, WebGLObject::SHADER, glIsShader); }
SE_FUNCTION(JSB_glIsShader)

static bool JSB_glIsTexture(se::State& s) { return isObjectOfKind(s, __func__, WebGLObject::TEXTURE, glIsTexture); }
SE_FUNCTION(JSB_glIsTexture)
