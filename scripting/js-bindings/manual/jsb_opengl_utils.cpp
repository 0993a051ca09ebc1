// Wrappers, maps and argument readers of the WebGL binding (see the header).
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/GLLargeStack.h"
#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_opengl_shader_limits.h"
#include "scripting/script-engine/Class.h"

WebGLObjectMap textureMap;
WebGLObjectMap bufferMap;
WebGLObjectMap renderbufferMap;
WebGLObjectMap framebufferMap;
WebGLObjectMap programMap;
WebGLObjectMap shaderMap;
std::unordered_map<GLuint, se::Value> shaderValueMap;
GLint defaultFramebufferId = 0;
GLenum pendingGLError = 0;
WebGLClasses webglClasses;

WebGLObjectMap& webglObjectMap(WebGLObject::Type type)
{
    switch (type) {
    case WebGLObject::TEXTURE:
        return textureMap;
    case WebGLObject::BUFFER:
        return bufferMap;
    case WebGLObject::RENDERBUFFER:
        return renderbufferMap;
    case WebGLObject::FRAMEBUFFER:
        return framebufferMap;
    case WebGLObject::PROGRAM:
        return programMap;
    case WebGLObject::SHADER:
        break;
    }
    return shaderMap;
}

void eraseWebGLObject(WebGLObjectMap& map, GLuint id)
{
    auto it = map.find(id);
    if (it == map.end())
        return;
    WebGLObject* object = it->second;
    object->_id = object->_type == WebGLObject::FRAMEBUFFER ? static_cast<GLuint>(defaultFramebufferId) : 0;
    map.erase(it);
}

bool isHostFramebuffer(GLuint name)
{
    if (name == 0)
        return false;
    return name == static_cast<GLuint>(defaultFramebufferId) ||
           static_cast<GLint>(name) == engine::glstate::mainFramebuffer() ||
           name == engine::glstate::offscreenFramebuffer();
}

void deleteWebGLGLObject(WebGLObject::Type type, GLuint id)
{
    switch (type) {
    case WebGLObject::TEXTURE:
        glDeleteTextures(1, &id);
        break;
    case WebGLObject::BUFFER:
        engine::glstate::deleteBuffers(1, &id);
        break;
    case WebGLObject::RENDERBUFFER:
        glDeleteRenderbuffers(1, &id);
        break;
    case WebGLObject::FRAMEBUFFER:
        // A deleted framebuffer's wrapper names the default one: deleting it
        // again must not take the screen away.
        if (!isHostFramebuffer(id))
            glDeleteFramebuffers(1, &id);
        break;
    case WebGLObject::PROGRAM:
        glDeleteProgram(id);
        break;
    case WebGLObject::SHADER:
        glDeleteShader(id);
        break;
    }
}

namespace {

// Sources within these bounds compile and link on the calling thread's own
// stack: the compiler's recursion follows the nesting, the operators of a
// statement and the call chain, and at these sizes it stays far inside a
// main thread's 8 MiB, sanitizers included. Moving the GL context to the
// large-stack thread and back flushes it twice, which costs a game's boot
// several milliseconds a shader; only sources beyond these pay for it.
ShaderLimits inPlaceLimits(const ShaderLimits& limits)
{
    ShaderLimits small = limits;
    small.maxSourceBytes = 64 * 1024;
    small.maxNesting = 32;
    small.maxOperatorsPerStatement = 100;
    small.maxCallDepth = 8;
    small.maxProgramCost = 20000;
    return small;
}

// Shaders whose source lies beyond inPlaceLimits (by GL name; a name given
// a new source is judged again).
std::unordered_set<GLuint>& largeShaders()
{
    static std::unordered_set<GLuint> shaders;
    return shaders;
}

bool needsLargeStack(GLuint program)
{
    if (largeShaders().empty())
        return false;
    // A program holds one shader of each stage.
    GLuint attached[2];
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, attached);
    for (GLsizei i = 0; i < count; ++i) {
        if (largeShaders().count(attached[i]))
            return true;
    }
    return false;
}

} // namespace

void shaderSourceChecked(GLuint shader, const std::string& source)
{
    ShaderLimits limits;
    GLint type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    GLint vectors = 0;
    if (type == GL_VERTEX_SHADER || type == GL_FRAGMENT_SHADER)
        glGetIntegerv(type == GL_VERTEX_SHADER ? GL_MAX_VERTEX_UNIFORM_VECTORS : GL_MAX_FRAGMENT_UNIFORM_VECTORS, &vectors);
    limits.maxUniformComponents = vectors > 0 ? static_cast<size_t>(vectors) * 4 : 0;
    // A small source passes the full limits too: one scan is enough.
    const bool small = shaderSourceRefusal(source, inPlaceLimits(limits)).empty();
    const std::string refusal = small ? std::string() : shaderSourceRefusal(source, limits);
    const std::string replacement = "#error shader refused: " + refusal + "\n";
    const GLchar* text = refusal.empty() ? source.c_str() : replacement.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    // A refused source is replaced by one line, which is small.
    if (small || !refusal.empty())
        largeShaders().erase(shader);
    else
        largeShaders().insert(shader);
}

void compileShaderOnLargeStack(GLuint shader)
{
    if (!largeShaders().count(shader))
        glCompileShader(shader);
    else
        engine::gl::runWithLargeStack([shader] { glCompileShader(shader); });
}

void linkProgramOnLargeStack(GLuint program)
{
    if (!needsLargeStack(program))
        glLinkProgram(program);
    else
        engine::gl::runWithLargeStack([program] { glLinkProgram(program); });
}

void WebGLObject::destroyByGC(const char* className)
{
    const bool named =
        _type == FRAMEBUFFER ? _id != static_cast<GLuint>(defaultFramebufferId) : _id != 0;
    if (!named)
        return;
    printf("Destroy %s (%u) by GC\n", className, _id);
    fflush(stdout);
    const GLuint id = _id;
    deleteWebGLGLObject(static_cast<Type>(_type), id);
    eraseWebGLObject(webglObjectMap(static_cast<Type>(_type)), id);
}

WebGLTexture::~WebGLTexture() { destroyByGC("WebGLTexture"); }
WebGLBuffer::~WebGLBuffer() { destroyByGC("WebGLBuffer"); }
WebGLRenderbuffer::~WebGLRenderbuffer() { destroyByGC("WebGLRenderbuffer"); }
WebGLFramebuffer::~WebGLFramebuffer() { destroyByGC("WebGLFramebuffer"); }
WebGLProgram::~WebGLProgram() { destroyByGC("WebGLProgram"); }
WebGLShader::~WebGLShader() { destroyByGC("WebGLShader"); }

namespace {

se::Class* classOfType(WebGLObject::Type type)
{
    switch (type) {
    case WebGLObject::TEXTURE:
        return webglClasses.texture;
    case WebGLObject::BUFFER:
        return webglClasses.buffer;
    case WebGLObject::RENDERBUFFER:
        return webglClasses.renderbuffer;
    case WebGLObject::FRAMEBUFFER:
        return webglClasses.framebuffer;
    case WebGLObject::PROGRAM:
        return webglClasses.program;
    case WebGLObject::SHADER:
        break;
    }
    return webglClasses.shader;
}

WebGLObject* newWrapper(WebGLObject::Type type, GLuint id)
{
    switch (type) {
    case WebGLObject::TEXTURE:
        return new (std::nothrow) WebGLTexture(id);
    case WebGLObject::BUFFER:
        return new (std::nothrow) WebGLBuffer(id);
    case WebGLObject::RENDERBUFFER:
        return new (std::nothrow) WebGLRenderbuffer(id);
    case WebGLObject::FRAMEBUFFER:
        return new (std::nothrow) WebGLFramebuffer(id);
    case WebGLObject::PROGRAM:
        return new (std::nothrow) WebGLProgram(id);
    case WebGLObject::SHADER:
        break;
    }
    return new (std::nothrow) WebGLShader(id);
}

void writeStderr(const char* text)
{
    fputs(text, stderr);
    fflush(stderr);
}

} // namespace

void webglBindingError(const char* file, int line, const char* function, const char* reason)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, function);
    if (reason)
        fputs(reason, stderr);
    fflush(stderr);
}

WebGLObject* jsb_wrap_new_webgl(WebGLObject::Type type, GLuint id, se::Value* result)
{
    se::Object* object = se::Object::makeInstance(classOfType(type));
    result->assignObject(object, true);
    object->writeProperty("_id", se::Value(static_cast<uint32_t>(id)));
    WebGLObject* wrapper = newWrapper(type, id);
    if (!wrapper) {
        // Nothing will be bound, so no finalizer drops the creation claim.
        object->releaseRef();
        return nullptr;
    }
    webglObjectMap(type).emplace(id, wrapper);
    // The creation claim on the script object is the one its finalizer drops.
    object->bindNative(wrapper);
    return wrapper;
}

bool JSB_get_arraybufferview_dataptr(const se::Value& value, GLsizei* count, GLvoid** data)
{
    *count = 0;
    *data = nullptr;
    if (value.isNullOrUndefined())
        return true;
    se::Object* object = value.asObject();
    if (!object)
        return false;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    bool ok;
    if (object->isTypedArrayObject()) {
        ok = object->typedArrayBytes(&bytes, &length);
    } else if (object->isArrayBufferObject()) {
        ok = object->arrayBufferBytes(&bytes, &length);
    } else {
        writeStderr("JSB_get_arraybufferview_dataptr: isn't a typed array!\n");
        return false;
    }
    // GL counts bytes in a GLsizei; larger views cannot be handed over whole.
    if (!ok || length > static_cast<size_t>(INT_MAX))
        return false;
    *count = static_cast<GLsizei>(length);
    *data = bytes;
    return true;
}

namespace {

template <class T, class Convert>
bool readArray(const se::Value& value, GLArrayData<T>* out, Convert convert)
{
    out->reset();
    se::Object* object = value.asObject();
    if (!object)
        return false;
    if (object->isArrayObject()) {
        uint32_t length = 0;
        if (!object->arrayLength(&length) || length == 0 || length > kMaxScriptArrayElements) {
            writeStderr("Failed to get array data");
            return false;
        }
        T* elements = new (std::nothrow) T[length];
        if (!elements) {
            writeStderr("Failed to get array data");
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            se::Value element;
            // An element that cannot be read (or is not a number) counts as 0.
            if (object->readElement(i, &element) && (element.isNumber() || element.isBoolean()))
                elements[i] = convert(element);
            else
                elements[i] = 0;
        }
        out->data = elements;
        out->count = length;
        out->owned = true;
        return true;
    }
    uint8_t* bytes = nullptr;
    size_t length = 0;
    bool ok;
    if (object->isTypedArrayObject())
        ok = object->typedArrayBytes(&bytes, &length);
    else if (object->isArrayBufferObject())
        ok = object->arrayBufferBytes(&bytes, &length);
    else
        return false;
    if (!ok || length == 0 || !bytes) {
        writeStderr("Failed to get typed array data");
        return false;
    }
    const size_t count = length / sizeof(T) > UINT32_MAX ? UINT32_MAX : length / sizeof(T);
    // The bytes are taken as 32-bit elements as they stand. A byte view that
    // does not start on a 4-byte boundary is copied rather than misread.
    if (count != 0 && reinterpret_cast<uintptr_t>(bytes) % alignof(T) != 0) {
        T* copy = new (std::nothrow) T[count];
        if (!copy) {
            writeStderr("Failed to get typed array data");
            return false;
        }
        memcpy(copy, bytes, count * sizeof(T));
        out->data = copy;
        out->count = static_cast<uint32_t>(count);
        out->owned = true;
        return true;
    }
    out->data = reinterpret_cast<T*>(bytes);
    out->count = static_cast<uint32_t>(count);
    out->owned = false;
    return true;
}

} // namespace

bool JSB_get_float_array(const se::Value& value, GLArrayData<float>* out)
{
    return readArray(value, out, [](const se::Value& v) { return v.asFloat(); });
}

bool JSB_get_int_array(const se::Value& value, GLArrayData<int32_t>* out)
{
    return readArray(value, out, [](const se::Value& v) { return v.asInt32(); });
}
