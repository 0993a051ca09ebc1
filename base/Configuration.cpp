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
// Set only by shared, once a context is current and allocation succeeded.
Configuration* gShared = nullptr;

std::string glString(GLenum name) {
    // A null answer from GL, with no context or on an error, becomes an empty string.
    const GLubyte* text = gl::functions().getString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

int glInteger(GLenum name) {
    // Starts at 0, so an enum that GL rejects, which leaves the output unwritten, records 0.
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
        // Published before gatherInfo runs; gatherInfo always answers true, and the record is
        // filled only this once.
        gShared = created;
        gShared->gatherInfo();
    }
    return gShared;
}

Configuration::Configuration() = default;
Configuration::~Configuration() = default;

const Value& Configuration::value(const std::string& key) const {
    auto it = _values.find(key);
    // Returns a reference to the shared empty value, not a copy, for a missing key.
    return it == _values.end() ? Value::emptyValue : it->second;
}

// A repeated key overwrites the earlier value.
void Configuration::store(const char* key, Value value) { _values[key] = std::move(value); }

bool Configuration::hasExtension(const char* name) const {
    // A substring search: "vertex_array_object" matches any extension name that contains it, and a
    // null list answers false.
    return _glExtensions && std::strstr(_glExtensions, name) != nullptr;
}

bool Configuration::gatherInfo() {
    readGlCapabilities();
    store("compiled_with_profiler", Value(false));
    store("compiled_with_gl_state_cache", Value(true));
    // The build flags are fixed values, stored after the GL keys.
    store("build_type", Value("RELEASE"));
    return true;
}

void Configuration::readGlCapabilities() {
    store("gl.vendor", Value(glString(GL_VENDOR).c_str()));
    store("gl.renderer", Value(glString(GL_RENDERER).c_str()));
    store("gl.version", Value(glString(GL_VERSION).c_str()));

    // GL's own string is kept, not copied; hasExtension searches it for every flag below.
    _glExtensions = reinterpret_cast<const char*>(gl::functions().getString(GL_EXTENSIONS));

    // Each limit goes both into its field and, as an integer Value, under its text key.
    auto recordLimit = [this](int& field, GLenum name, const char* key) {
        field = glInteger(name);
        store(key, Value(field));
    };
    recordLimit(_maxTextureSize, GL_MAX_TEXTURE_SIZE, "gl.max_texture_size");
    recordLimit(_maxTextureUnits, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "gl.max_texture_units");
    // Read with the Apple enum even on a GL that lacks it; the recorded limit is then whatever
    // glInteger leaves, 0 when GL rejects the enum.
    recordLimit(_maxSamplesAllowed, GL_MAX_SAMPLES_APPLE, "gl.max_samples_allowed");

    auto recordFlag = [this](bool& field, bool supported, const char* key) {
        field = supported;
        store(key, Value(field));
    };
    recordFlag(_supportsETC1, hasExtension("GL_OES_compressed_ETC1_RGB8_texture"), "gl.supports_ETC1");
    recordFlag(_supportsS3TC, hasExtension("GL_EXT_texture_compression_s3tc"), "gl.supports_S3TC");
    recordFlag(_supportsATITC, hasExtension("GL_AMD_compressed_ATC_texture"), "gl.supports_ATITC");
    recordFlag(_supportsPVRTC, hasExtension("GL_IMG_texture_compression_pvrtc"), "gl.supports_PVRTC");
    // NPOT is recorded as supported without asking GL.
    recordFlag(_supportsNPOT, true, "gl.supports_NPOT");
    // Three 8s on purpose: the search also matches the name ending in four.
    recordFlag(_supportsBGRA8888, hasExtension("GL_IMG_texture_format_BGRA888"), "gl.supports_BGRA8888");
    recordFlag(_supportsDiscardFramebuffer, hasExtension("GL_EXT_discard_framebuffer"),
               "gl.supports_discard_framebuffer");
    // Matches the vertex array object extension under any vendor prefix.
    recordFlag(_supportsVertexArrayObject, hasExtension("vertex_array_object"),
               "gl.supports_vertex_array_object");
    recordFlag(_supportsOESMapBuffer, hasExtension("GL_OES_mapbuffer"), "gl.supports_OES_map_buffer");
    recordFlag(_supportsOESDepth24, hasExtension("GL_OES_depth24"), "gl.supports_OES_depth24");
    recordFlag(_supportsOESPackedDepthStencil, hasExtension("GL_OES_packed_depth_stencil"),
               "gl.supports_OES_packed_depth_stencil");
}

}  // namespace engine
