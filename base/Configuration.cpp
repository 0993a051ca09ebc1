// Configuration singleton (see Configuration.h).
#include "base/Configuration.h"

#include "platform/GLFunctions.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <new>
#include <utility>

#ifndef GL_MAX_SAMPLES_APPLE
#define GL_MAX_SAMPLES_APPLE 0x8D57
#endif

namespace engine {

namespace {
Configuration* gShared = nullptr;

std::string glString(GLenum name) {
    const GLubyte* text = gl::functions().getString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

int glInteger(GLenum name) {
    GLint value = 0;
    gl::functions().getIntegerv(name, &value);
    return value;
}
}  // namespace

Configuration* Configuration::shared() {
    if (!gShared) {
        // Asked before the GL view made its context current, GL would answer
        // nothing, and the empty record would stand for the whole run.
        if (eglGetCurrentContext() == EGL_NO_CONTEXT) return nullptr;
        Configuration* created = new (std::nothrow) Configuration();
        if (!created) return nullptr;
        gShared = created;
        gShared->gatherInfo();
    }
    return gShared;
}

Configuration::Configuration() = default;
Configuration::~Configuration() = default;

const Value& Configuration::value(const std::string& key) const {
    auto it = _values.find(key);
    return it == _values.end() ? Value::emptyValue : it->second;
}

void Configuration::store(const char* key, Value value) { _values[key] = std::move(value); }

bool Configuration::hasExtension(const char* name) const {
    return _glExtensions && std::strstr(_glExtensions, name) != nullptr;
}

bool Configuration::gatherInfo() {
    readGlCapabilities();
    store("compiled_with_profiler", Value(false));
    store("compiled_with_gl_state_cache", Value(true));
    store("build_type", Value("RELEASE"));
    return true;
}

void Configuration::readGlCapabilities() {
    store("gl.vendor", Value(glString(GL_VENDOR).c_str()));
    store("gl.renderer", Value(glString(GL_RENDERER).c_str()));
    store("gl.version", Value(glString(GL_VERSION).c_str()));

    _glExtensions = reinterpret_cast<const char*>(gl::functions().getString(GL_EXTENSIONS));

    _maxTextureSize = glInteger(GL_MAX_TEXTURE_SIZE);
    store("gl.max_texture_size", Value(_maxTextureSize));
    _maxTextureUnits = glInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    store("gl.max_texture_units", Value(_maxTextureUnits));
    _maxSamplesAllowed = glInteger(GL_MAX_SAMPLES_APPLE);
    store("gl.max_samples_allowed", Value(_maxSamplesAllowed));

    _supportsETC1 = hasExtension("GL_OES_compressed_ETC1_RGB8_texture");
    store("gl.supports_ETC1", Value(_supportsETC1));
    _supportsS3TC = hasExtension("GL_EXT_texture_compression_s3tc");
    store("gl.supports_S3TC", Value(_supportsS3TC));
    _supportsATITC = hasExtension("GL_AMD_compressed_ATC_texture");
    store("gl.supports_ATITC", Value(_supportsATITC));
    _supportsPVRTC = hasExtension("GL_IMG_texture_compression_pvrtc");
    store("gl.supports_PVRTC", Value(_supportsPVRTC));
    _supportsNPOT = true;
    store("gl.supports_NPOT", Value(_supportsNPOT));
    // Three 8s on purpose: the search also matches the name ending in four.
    _supportsBGRA8888 = hasExtension("GL_IMG_texture_format_BGRA888");
    store("gl.supports_BGRA8888", Value(_supportsBGRA8888));
    _supportsDiscardFramebuffer = hasExtension("GL_EXT_discard_framebuffer");
    store("gl.supports_discard_framebuffer", Value(_supportsDiscardFramebuffer));
    _supportsVertexArrayObject = hasExtension("vertex_array_object");
    store("gl.supports_vertex_array_object", Value(_supportsVertexArrayObject));
    _supportsOESMapBuffer = hasExtension("GL_OES_mapbuffer");
    store("gl.supports_OES_map_buffer", Value(_supportsOESMapBuffer));
    _supportsOESDepth24 = hasExtension("GL_OES_depth24");
    store("gl.supports_OES_depth24", Value(_supportsOESDepth24));
    _supportsOESPackedDepthStencil = hasExtension("GL_OES_packed_depth_stencil");
    store("gl.supports_OES_packed_depth_stencil", Value(_supportsOESPackedDepthStencil));
}

}  // namespace engine
