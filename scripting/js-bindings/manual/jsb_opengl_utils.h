// Shared state of the WebGL binding: the wrappers that stand for GL objects
// behind the script objects of the "WebGL*" classes, the per-kind maps from GL
// names to live wrappers, the recorded error that bindings set when they
// refuse a call themselves, the framebuffer that stands for "no framebuffer",
// and the readers that turn script arrays into GL data without copying.
//
// The command bindings, the state queries and the command buffer all work on
// this state. Everything here belongs to the thread that owns the GL context
// and the script engine; nothing is locked.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <unordered_map>

#include "base/Ref.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/Value.h"

namespace se {
class Class;
}

// --- wrappers -----------------------------------------------------------------

// One GL object as scripts hold it. The single claim on a wrapper belongs to
// the script object it is bound to; the maps below do not own.
class WebGLObject : public engine::Ref {
public:
    enum Type : uint32_t {
        TEXTURE = 0,
        BUFFER = 1,
        RENDERBUFFER = 2,
        FRAMEBUFFER = 3,
        PROGRAM = 4,
        SHADER = 5,
    };

    // GL name; 0 once deleted (a framebuffer gets defaultFramebufferId).
    GLuint _id;
    uint32_t _type;

protected:
    WebGLObject(GLuint id, Type type) : _id(id), _type(type) {}
    // Deletes the GL object that a wrapper still names when its last claim
    // goes, announcing it on standard output with the class name.
    void destroyByGC(const char* className);
};

class WebGLTexture final : public WebGLObject {
public:
    explicit WebGLTexture(GLuint id) : WebGLObject(id, TEXTURE) {}
    ~WebGLTexture() override;
};

class WebGLBuffer final : public WebGLObject {
public:
    explicit WebGLBuffer(GLuint id) : WebGLObject(id, BUFFER) {}
    ~WebGLBuffer() override;
};

class WebGLRenderbuffer final : public WebGLObject {
public:
    explicit WebGLRenderbuffer(GLuint id) : WebGLObject(id, RENDERBUFFER) {}
    ~WebGLRenderbuffer() override;
};

class WebGLFramebuffer final : public WebGLObject {
public:
    explicit WebGLFramebuffer(GLuint id) : WebGLObject(id, FRAMEBUFFER) {}
    ~WebGLFramebuffer() override;
};

class WebGLProgram final : public WebGLObject {
public:
    explicit WebGLProgram(GLuint id) : WebGLObject(id, PROGRAM) {}
    ~WebGLProgram() override;
};

class WebGLShader final : public WebGLObject {
public:
    explicit WebGLShader(GLuint id) : WebGLObject(id, SHADER) {}
    ~WebGLShader() override;
};

// --- process-wide state -------------------------------------------------------

using WebGLObjectMap = std::unordered_map<GLuint, WebGLObject*>;

extern WebGLObjectMap textureMap;
extern WebGLObjectMap bufferMap;
extern WebGLObjectMap renderbufferMap;
extern WebGLObjectMap framebufferMap;
extern WebGLObjectMap programMap;
extern WebGLObjectMap shaderMap;
// Shader name to the script value createShader answered: keeps the shader's
// script object alive (one reference, one root) until deleteShader or the
// engine's clean-up.
extern std::unordered_map<GLuint, se::Value> shaderValueMap;

// The framebuffer that stands for "no framebuffer": the application's main
// framebuffer (without an application, the one bound at registration).
extern GLint defaultFramebufferId;
// Whether the name is one of the host's own framebuffers (the default one,
// the application's main one, the off-screen target), which scripts never
// delete.
bool isHostFramebuffer(GLuint name);
// The error of the last call a binding refused itself; 0 when none. getError
// answers it (and clears it) before asking GL.
extern GLenum pendingGLError;

// The script classes of the current engine launch (null before registration).
struct WebGLClasses {
    se::Class* object = nullptr;
    se::Class* texture = nullptr;
    se::Class* program = nullptr;
    se::Class* buffer = nullptr;
    se::Class* renderbuffer = nullptr;
    se::Class* framebuffer = nullptr;
    se::Class* shader = nullptr;
    se::Class* activeInfo = nullptr;
};
extern WebGLClasses webglClasses;

WebGLObjectMap& webglObjectMap(WebGLObject::Type type);
// Forgets the wrapper registered under the name: its _id becomes 0 (a
// framebuffer's defaultFramebufferId) and its entry goes. Absent names are
// ignored.
void eraseWebGLObject(WebGLObjectMap& map, GLuint id);
// Deletes one GL object of the kind (buffers through the GL state cache, so
// that it forgets their bindings).
void deleteWebGLGLObject(WebGLObject::Type type, GLuint id);

// Hands a script's shader text to GL, or, when it lies beyond what the
// compiler can take (jsb_opengl_shader_limits.h), a text that fails to
// compile with the reason in its info log.
void shaderSourceChecked(GLuint shader, const std::string& source);
// Compile and link; shaders beyond a modest size, and programs holding one,
// on a thread with a large stack (platform/GLLargeStack.h).
void compileShaderOnLargeStack(GLuint shader);
void linkProgramOnLargeStack(GLuint program);

// The class of a wrapper type (null before registration).
template <class T>
se::Class* webglClassOf();
template <> inline se::Class* webglClassOf<WebGLObject>() { return webglClasses.object; }
template <> inline se::Class* webglClassOf<WebGLTexture>() { return webglClasses.texture; }
template <> inline se::Class* webglClassOf<WebGLProgram>() { return webglClasses.program; }
template <> inline se::Class* webglClassOf<WebGLBuffer>() { return webglClasses.buffer; }
template <> inline se::Class* webglClassOf<WebGLRenderbuffer>() { return webglClasses.renderbuffer; }
template <> inline se::Class* webglClassOf<WebGLFramebuffer>() { return webglClasses.framebuffer; }
template <> inline se::Class* webglClassOf<WebGLShader>() { return webglClasses.shader; }

// Undefined and null give null (true). A script object of T's class (or one
// derived from it) gives its wrapper; any other value fails, so a native
// pointer of another kind is never taken for a GL object.
template <class T>
bool jsb_unwrap_webgl(const se::Value& value, T** out)
{
    *out = nullptr;
    if (value.isNullOrUndefined())
        return true;
    se::Object* object = value.asObject();
    se::Class* cls = webglClassOf<T>();
    if (!object || !cls || !object->isInstanceOf(cls))
        return false;
    void* pointer = object->nativePointer();
    if (!pointer)
        return false;
    *out = static_cast<T*>(pointer);
    return true;
}

// Makes the script object of a new GL object into *result (auto-rooted), with
// "_id", its wrapper bound and entered in the kind's map (an existing entry
// for the name stays). Answers the wrapper, null when it could not be made.
WebGLObject* jsb_wrap_new_webgl(WebGLObject::Type type, GLuint id, se::Value* result);

// --- failure reports ----------------------------------------------------------

// The jsb error line, then the reason text as it stands (without a line end:
// the "Failed to invoke" line continues it). A null reason writes the jsb
// error line alone, as a call refused by a WebGL rule does.
void webglBindingError(const char* file, int line, const char* function, const char* reason);

#define WEBGL_REPORT_ERROR(reason) webglBindingError(__FILE__, __LINE__, __func__, reason)
#define WEBGL_CHECK_ARGS(ok)                                                                                   \
    do {                                                                                                       \
        if (!(ok)) {                                                                                           \
            WEBGL_REPORT_ERROR("Error processing arguments");                                                  \
            return false;                                                                                      \
        }                                                                                                      \
    } while (0)

// --- argument data ------------------------------------------------------------

// Typed array, ArrayBuffer, undefined or null (no data) into a byte count and
// the bytes in place.
bool JSB_get_arraybufferview_dataptr(const se::Value& value, GLsizei* count, GLvoid** data);

// Elements for the array uniforms and attributes: in place for typed arrays
// and ArrayBuffers (their bytes as 32-bit elements, whatever their element
// type), a temporary copy for script arrays, freed with the record.
template <class T>
struct GLArrayData {
    T* data = nullptr;
    uint32_t count = 0;
    bool owned = false;

    GLArrayData() = default;
    GLArrayData(const GLArrayData&) = delete;
    GLArrayData& operator=(const GLArrayData&) = delete;
    ~GLArrayData() { reset(); }
    void reset()
    {
        if (owned)
            delete[] data;
        data = nullptr;
        count = 0;
        owned = false;
    }
};

bool JSB_get_float_array(const se::Value& value, GLArrayData<float>* out);
bool JSB_get_int_array(const se::Value& value, GLArrayData<int32_t>* out);

// Longest script array the readers copy; longer ones fail like empty ones.
constexpr uint32_t kMaxScriptArrayElements = 1u << 24;
