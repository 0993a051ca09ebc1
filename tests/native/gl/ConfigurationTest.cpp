// The configuration records the real GL's answers once. Kept in a binary of
// its own so that the first call of Configuration::shared happens here.
#include "GLTestSupport.h"
#include "base/Configuration.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace engine;

namespace {

// Counts every getString and getIntegerv call that goes through the engine's function table. It is
// zeroed just before the hooks go in, so any count above zero means Configuration::shared asked GL
// itself.
int gQueries = 0;
// Forwards to the real glGetString, so the counted path still hands the configuration the driver's
// own answers.
const GLubyte* countedGetString(GLenum name) {
    ++gQueries;
    return glGetString(name);
}
void countedGetIntegerv(GLenum name, GLint* value) {
    ++gQueries;
    glGetIntegerv(name, value);
}

// Asks the driver directly rather than through the counting table. A null answer becomes an empty
// string instead of being turned into a std::string.
std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

GLint glInt(GLenum name) {
    // Starts at 0, so a query that GL leaves unwritten compares as zero.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

TEST(ConfigurationTest, RecordsTheGLsOwnAnswersOnce) {
    // The record lasts for the process: when this test is repeated in one
    // program, the later rounds find the first round's record and must not
    // ask GL again.
    static Configuration* recordedEarlier = nullptr;

    // Without a current context nothing is recorded yet.
    if (!recordedEarlier) {
        // Only the first round can check this, because shared() builds the record lazily once a
        // context is current, and later rounds find it already made.
        EXPECT_EQ(Configuration::shared(), nullptr);
    }

    // The view keeps its context current for the whole test, which the direct glGetString and
    // glGetIntegerv comparisons further down rely on.
    auto view = gltest::makeView();
    // The count is zeroed and the hooks are swapped in after makeView, so queries made while
    // building the view are not counted, and before the first call of shared().
    gQueries = 0;
    gl::functions().getString = countedGetString;
    gl::functions().getIntegerv = countedGetIntegerv;

    Configuration* configuration = Configuration::shared();
    ASSERT_NE(configuration, nullptr);
    const int firstQueries = gQueries;
    if (recordedEarlier) {
        EXPECT_EQ(configuration, recordedEarlier);
        EXPECT_EQ(firstQueries, 0);
    } else {
        EXPECT_GT(firstQueries, 0);
    }
    recordedEarlier = configuration;
    // A second call in the same round must return the same object without asking GL again, so the
    // count must still equal firstQueries.
    EXPECT_EQ(Configuration::shared(), configuration);
    EXPECT_EQ(gQueries, firstQueries);
    // Puts the real entry points back before the direct comparisons below.
    gl::resetFunctions();

    EXPECT_EQ(configuration->value("gl.vendor").stringValue(), glText(GL_VENDOR));
    EXPECT_EQ(configuration->value("gl.renderer").stringValue(), glText(GL_RENDERER));
    EXPECT_EQ(configuration->value("gl.version").stringValue(), glText(GL_VERSION));
    EXPECT_EQ(configuration->value("gl.max_texture_size").intValue(), glInt(GL_MAX_TEXTURE_SIZE));
    EXPECT_EQ(configuration->maxTextureSize(), glInt(GL_MAX_TEXTURE_SIZE));
    EXPECT_EQ(configuration->value("gl.max_texture_units").intValue(),
              glInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
    EXPECT_EQ(configuration->value("gl.max_samples_allowed").intValue(), glInt(0x8D57));
    EXPECT_GT(configuration->maxTextureSize(), 0);

    const std::string extensions = glText(GL_EXTENSIONS);
    // This is a plain substring search over the whole extension string, so "vertex_array_object"
    // matches any extension whose name contains it.
    auto contains = [&](const char* name) { return extensions.find(name) != std::string::npos; };
    const struct {
        const char* key;
        const char* search;
    } flags[] = {
        {"gl.supports_ETC1", "GL_OES_compressed_ETC1_RGB8_texture"},
        {"gl.supports_S3TC", "GL_EXT_texture_compression_s3tc"},
        {"gl.supports_ATITC", "GL_AMD_compressed_ATC_texture"},
        {"gl.supports_PVRTC", "GL_IMG_texture_compression_pvrtc"},
        {"gl.supports_BGRA8888", "GL_IMG_texture_format_BGRA888"},
        {"gl.supports_discard_framebuffer", "GL_EXT_discard_framebuffer"},
        {"gl.supports_vertex_array_object", "vertex_array_object"},
        {"gl.supports_OES_map_buffer", "GL_OES_mapbuffer"},
        {"gl.supports_OES_depth24", "GL_OES_depth24"},
        {"gl.supports_OES_packed_depth_stencil", "GL_OES_packed_depth_stencil"},
    };
    for (const auto& flag : flags) {
        const Value& value = configuration->value(flag.key);
        EXPECT_EQ(value.type(), Value::Type::Bool) << flag.key;
        EXPECT_EQ(value.boolValue(), contains(flag.search)) << flag.key;
    }
    EXPECT_EQ(configuration->supportsPVRTC(), contains("GL_IMG_texture_compression_pvrtc"));
    EXPECT_EQ(configuration->supportsBGRA8888(), contains("GL_IMG_texture_format_BGRA888"));
    EXPECT_EQ(configuration->supportsVertexArrayObject(), contains("vertex_array_object"));

    // NPOT is expected to be true whatever the extension string says.
    EXPECT_TRUE(configuration->value("gl.supports_NPOT").boolValue());
    EXPECT_TRUE(configuration->supportsNPOT());
    EXPECT_FALSE(configuration->supportsETC1());  // whatever "gl.supports_ETC1" says
    EXPECT_FALSE(configuration->value("compiled_with_profiler").boolValue());
    EXPECT_TRUE(configuration->value("compiled_with_gl_state_cache").boolValue());
    EXPECT_EQ(configuration->value("build_type").stringValue(), "RELEASE");
    // 20 is the number of keys this test reads: six GL answers, ten extension flags, NPOT and
    // three build entries. A new key changes this count.
    EXPECT_EQ(configuration->values().size(), 20u);
}

}  // namespace
