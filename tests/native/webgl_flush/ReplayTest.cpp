// The command-buffer replay on the headless Mesa driver: each batch is
// replayed natively and its effect read back through GL's own queries.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GLTestSupport.h"
#include "ProgramSupport.h"
#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

using webgl::ReplayStop;

namespace {

// The buffer is prefilled with -77, so a query that GL leaves unwritten shows up as -77 and not as
// a plausible value. It holds four entries because some pnames write up to four.
GLint getInt(GLenum pname)
{
    GLint v[4] = {-77, -77, -77, -77};
    glGetIntegerv(pname, v);
    return v[0];
}

// GL writes up to four values and the first n are kept, so n above 4 only pads the result with
// zeros rather than reading more from GL.
std::vector<GLint> getInts(GLenum pname, int n)
{
    std::vector<GLint> v(4, -77);
    glGetIntegerv(pname, v.data());
    v.resize(n);
    return v;
}

// This is the float counterpart of getInts, with the same -77 prefill and the same four-value
// limit.
std::vector<GLfloat> getFloats(GLenum pname, int n)
{
    std::vector<GLfloat> v(4, -77.f);
    glGetFloatv(pname, v.data());
    v.resize(n);
    return v;
}

class ReplayTest : public ::testing::Test {
protected:
    // Each test gets a fresh view and context, and the GL state cache is reset so its record
    // matches that new context. The view's framebuffer binding is stored in defaultFramebufferId,
    // which the replay uses for framebuffer 0. GL's error queue is drained so later glGetError
    // checks see only this test's errors.
    void SetUp() override
    {
        view = gltest::makeView();
        engine::glstate::reset();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &defaultFramebufferId);
        pendingGLError = 0;
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        // The command table is restored before the view and its context are released.
        webgl::resetCommandFunctions();
        pendingGLError = 0;
        view.reset();
    }

    // count is measured in floats. A negative count replays the whole batch, and 0 replays
    // nothing.
    webgl::ReplayResult run(const std::vector<float>& batch, long count = -1)
    {
        return webgl::replayCommands(batch.data(), batch.size(),
                                     count < 0 ? static_cast<uint32_t>(batch.size()) : static_cast<uint32_t>(count));
    }

    std::unique_ptr<EngineGLView> view;
};

// One command, one read-back: the state-setting opcodes against GL's answer.
struct StateCase {
    const char* name;
    std::vector<float> batch;
    GLenum pname;
    std::vector<double> expected; // ints or floats, as read
    // asFloat chooses glGetFloatv instead of glGetIntegerv for the read-back, and with it an
    // approximate float comparison.
    bool asFloat;
};

TEST_F(ReplayTest, StateCommandsReachGL)
{
    // Each batch is a single command, except "disable", which enables with 40 and then disables
    // with 36. The values show the conversions: clearStencil 7.9 reads back as 7, and colorMask
    // 256 reads back as 0.
    const std::vector<StateCase> cases = {
        {"activeTexture", {0, GL_TEXTURE3}, GL_ACTIVE_TEXTURE, {GL_TEXTURE3}, false},
        {"blendColor", {7, 0.25f, 0.5f, 0.75f, 1}, GL_BLEND_COLOR, {0.25, 0.5, 0.75, 1}, true},
        {"blendEquation", {8, GL_FUNC_SUBTRACT}, GL_BLEND_EQUATION_RGB, {GL_FUNC_SUBTRACT}, false},
        {"blendEquationSeparate", {9, GL_FUNC_ADD, GL_FUNC_REVERSE_SUBTRACT}, GL_BLEND_EQUATION_ALPHA,
         {GL_FUNC_REVERSE_SUBTRACT}, false},
        {"blendFunc", {10, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, GL_BLEND_DST_RGB, {GL_ONE_MINUS_SRC_ALPHA}, false},
        {"blendFuncSeparate", {11, GL_ONE, GL_ZERO, GL_DST_COLOR, GL_SRC_COLOR}, GL_BLEND_DST_ALPHA,
         {GL_SRC_COLOR}, false},
        {"clearColor", {15, 0.5f, 0.25f, 0, 1}, GL_COLOR_CLEAR_VALUE, {0.5, 0.25, 0, 1}, true},
        {"clearDepth", {16, 0.25f}, GL_DEPTH_CLEAR_VALUE, {0.25}, true},
        {"clearStencil", {17, 7.9f}, GL_STENCIL_CLEAR_VALUE, {7}, false},
        {"colorMask", {18, 0, 1, 256, 1}, GL_COLOR_WRITEMASK, {0, 1, 0, 1}, false},
        {"cullFace", {25, GL_FRONT}, GL_CULL_FACE_MODE, {GL_FRONT}, false},
        {"depthFunc", {32, GL_GEQUAL}, GL_DEPTH_FUNC, {GL_GEQUAL}, false},
        {"depthMask", {33, 0}, GL_DEPTH_WRITEMASK, {0}, false},
        {"depthRange", {34, 0.25f, 0.75f}, GL_DEPTH_RANGE, {0.25, 0.75}, true},
        {"enable", {40, GL_BLEND}, GL_BLEND, {1}, false},
        {"disable", {40, GL_DITHER, 36, GL_DITHER}, GL_DITHER, {0}, false},
        {"frontFace", {46, GL_CW}, GL_FRONT_FACE, {GL_CW}, false},
        {"hint", {48, GL_GENERATE_MIPMAP_HINT, GL_NICEST}, GL_GENERATE_MIPMAP_HINT, {GL_NICEST}, false},
        {"lineWidth", {49, 1}, GL_LINE_WIDTH, {1}, true},
        {"pixelStorei", {51, GL_UNPACK_ALIGNMENT, 2}, GL_UNPACK_ALIGNMENT, {2}, false},
        {"polygonOffset", {52, 2, 3}, GL_POLYGON_OFFSET_UNITS, {3}, true},
        {"sampleCoverage", {54, 0.5f, 1}, GL_SAMPLE_COVERAGE_INVERT, {1}, false},
        {"scissor", {55, 1, 2, 3, 4}, GL_SCISSOR_BOX, {1, 2, 3, 4}, false},
        {"stencilFunc", {57, GL_LESS, 3, 0xF0}, GL_STENCIL_REF, {3}, false},
        {"stencilFuncSeparate", {58, GL_BACK, GL_GREATER, 5, 0xFF}, GL_STENCIL_BACK_FUNC, {GL_GREATER}, false},
        {"stencilMask", {59, 0x0F}, GL_STENCIL_WRITEMASK, {0x0F}, false},
        {"stencilMaskSeparate", {60, GL_BACK, 0x3C}, GL_STENCIL_BACK_WRITEMASK, {0x3C}, false},
        {"stencilOp", {61, GL_KEEP, GL_INCR, GL_DECR}, GL_STENCIL_PASS_DEPTH_PASS, {GL_DECR}, false},
        {"stencilOpSeparate", {62, GL_BACK, GL_INVERT, GL_ZERO, GL_REPLACE}, GL_STENCIL_BACK_FAIL, {GL_INVERT},
         false},
        {"viewport", {97, 1, 2, 5, 6}, GL_VIEWPORT, {1, 2, 5, 6}, false},
    };
    // For every case the batch must replay to the end. Then the first n values of pname are read
    // back and compared, and GL must report no error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.batch).stop, ReplayStop::None);
        const int n = static_cast<int>(c.expected.size());
        if (c.asFloat) {
            const auto got = getFloats(c.pname, n);
            for (int i = 0; i < n; ++i)
                EXPECT_FLOAT_EQ(got[i], static_cast<float>(c.expected[i])) << i;
        } else {
            const auto got = getInts(c.pname, n);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(got[i], static_cast<GLint>(c.expected[i])) << i;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(ReplayTest, BindingsAndObjectCommands)
{
    GLuint buffer = 0, texture = 0, renderbuffer = 0;
    glGenBuffers(1, &buffer);
    glGenTextures(1, &texture);
    glGenRenderbuffers(1, &renderbuffer);
    // Opcodes 3, 6 and 5 each take a target and a name. The three queries that follow show each
    // binding reached GL.
    ASSERT_EQ(run({3, GL_ARRAY_BUFFER, float(buffer), 6, GL_TEXTURE_2D, float(texture), 5, GL_RENDERBUFFER,
                   float(renderbuffer)})
                  .stop,
              ReplayStop::None);
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), GLint(buffer));
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(texture));
    EXPECT_EQ(getInt(GL_RENDERBUFFER_BINDING), GLint(renderbuffer));

    // Texture parameters, float and integer forms.
    run({65, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST, 64, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
         GL_CLAMP_TO_EDGE});
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);

    // DEPTH_STENCIL storage is DEPTH24_STENCIL8, attached as depth and as stencil.
    ASSERT_EQ(run({53, GL_RENDERBUFFER, 34041, 64, 64}).stop, ReplayStop::None);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &value);
    EXPECT_EQ(value, 0x88F0);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &value);
    EXPECT_EQ(value, 64);

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    // Opcode 4 binds the new framebuffer, then opcode 44 attaches the renderbuffer with attachment
    // 33306. The loop shows that attachment lands as both the depth attachment and the stencil
    // attachment.
    ASSERT_EQ(run({4, GL_FRAMEBUFFER, float(fbo), 44, GL_FRAMEBUFFER, 33306, GL_RENDERBUFFER, float(renderbuffer)})
                  .stop,
              ReplayStop::None);
    for (GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &value);
        EXPECT_EQ(value, GLint(renderbuffer)) << attachment;
    }

    // A texture as colour attachment, then generateMipmap on it.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Opcode 45 takes the target, attachment, texture target, texture and level. Opcode 47 then
    // runs generateMipmap on GL_TEXTURE_2D.
    ASSERT_EQ(run({45, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, float(texture), 0, 47, GL_TEXTURE_2D})
                  .stop,
              ReplayStop::None);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &value);
    EXPECT_EQ(value, GLint(texture));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // Framebuffer 0 stands for the default framebuffer.
    ASSERT_EQ(run({4, 36160, 0}).stop, ReplayStop::None);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), defaultFramebufferId);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ReplayTest, RefusedFramebufferTargetEndsTheBatch)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    // A known clear colour is set first. The read-back at the end then proves that the colour from
    // the first command of the next batch took effect.
    run({15, 0, 0, 0, 0});
    const auto before = getInt(GL_FRAMEBUFFER_BINDING);
    // [4, RENDERBUFFER, fbo, clearColor ...]: nothing after the refusal runs.
    const auto result = run({15, 1, 1, 1, 1, 4, 36161, float(fbo), 15, 0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(result.stop, ReplayStop::FramebufferTarget);
    // The position reported is the float index of the refused opcode. The binding and clear colour
    // checks show that nothing from that opcode onward ran.
    EXPECT_EQ(result.position, 5u);
    EXPECT_EQ(pendingGLError, static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), before);
    EXPECT_EQ(getFloats(GL_COLOR_CLEAR_VALUE, 4), (std::vector<GLfloat>{1, 1, 1, 1}));
}

TEST_F(ReplayTest, OpcodeConversion)
{
    // 1.9 is opcode 1 (attachShader); a negative opcode is 0 (activeTexture).
    const GLuint program = glCreateProgram();
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    // 1.9 truncates to opcode 1, which attaches the shader to the program. -3.5 gives opcode 0,
    // whose operand GL_TEXTURE5 becomes the active texture.
    ASSERT_EQ(run({1.9f, float(program), float(shader), -3.5f, GL_TEXTURE5}).stop, ReplayStop::None);
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(getInt(GL_ACTIVE_TEXTURE), GL_TEXTURE5);
    // detachShader, then the deletes.
    ASSERT_EQ(run({35, float(program), float(shader)}).stop, ReplayStop::None);
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);
    // Opcode 30 deletes the shader and opcode 28 deletes the program. The shader is already
    // detached, so both names are freed at once.
    ASSERT_EQ(run({30, float(shader), 28, float(program)}).stop, ReplayStop::None);
    EXPECT_FALSE(glIsShader(shader));
    EXPECT_FALSE(glIsProgram(program));
}

TEST_F(ReplayTest, CountEndingInsideACommandRunsItWhole)
{
    run({15, 0, 0, 0, 0});
    // With a count of 1, only the opcode lies inside the count. All four operands are still read,
    // and the new clear colour applies in full.
    EXPECT_EQ(run({15, 0.5f, 0.5f, 0.5f, 1}, 1).stop, ReplayStop::None);
    EXPECT_EQ(getFloats(GL_COLOR_CLEAR_VALUE, 4), (std::vector<GLfloat>{0.5f, 0.5f, 0.5f, 1}));
}

TEST_F(ReplayTest, NeverReadsPastTheData)
{
    struct Case {
        const char* name;
        std::vector<float> batch;
        long count;
        ReplayStop stop;
        size_t position;
        GLenum error;
    };
    // Every batch starts with clearStencil (17) using a value unique to its case, so the faulty
    // command always sits at float 2. In "attribute reads four", opcode 95 is short of data even
    // though its count operand says 1. In "array count beyond data", the data ends where opcode
    // 85's count should be.
    const std::vector<Case> cases = {
        // The count exceeds the data: what the data holds runs, then it stops.
        {"count beyond data", {17, 3}, 10, ReplayStop::PastData, 2, GL_INVALID_OPERATION},
        {"operands beyond data", {17, 4, 15, 1, 1}, -1, ReplayStop::PastData, 2, GL_INVALID_OPERATION},
        {"array values beyond data", {17, 5, 68, 0, 4, 1, 2}, -1, ReplayStop::PastData, 2, GL_INVALID_OPERATION},
        {"array count beyond data", {17, 6, 85, 0, 0}, -1, ReplayStop::PastData, 2, GL_INVALID_OPERATION},
        {"attribute reads four", {17, 7, 95, 1, 1, 0.5f}, -1, ReplayStop::PastData, 2, GL_INVALID_OPERATION},
        {"negative array count", {17, 8, 68, 0, -2, 1, 1, 1, 1}, -1, ReplayStop::BadArrayCount, 2,
         GL_INVALID_VALUE},
        {"unassigned opcode", {17, 9, 2, 0, 0}, -1, ReplayStop::UnknownOpcode, 2, GL_INVALID_ENUM},
        {"opcode above the table", {17, 10, 98, 0}, -1, ReplayStop::UnknownOpcode, 2, GL_INVALID_ENUM},
        {"huge opcode", {17, 11, 1e20f}, -1, ReplayStop::UnknownOpcode, 2, GL_INVALID_ENUM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // pendingGLError still holds the previous case's error, so it is cleared before each case.
        pendingGLError = 0;
        const auto result = run(c.batch, c.count);
        EXPECT_EQ(result.stop, c.stop);
        EXPECT_EQ(result.position, c.position);
        EXPECT_EQ(pendingGLError, c.error);
        // The command before the faulty one ran.
        EXPECT_EQ(getInt(GL_STENCIL_CLEAR_VALUE), static_cast<GLint>(c.batch[1]));
    }
    // No data at all with a count: nothing runs.
    pendingGLError = 0;
    // With null data, a nonzero count stops as PastData. A count of 0 never touches the data and
    // ends as None.
    EXPECT_EQ(webgl::replayCommands(nullptr, 0, 5).stop, ReplayStop::PastData);
    EXPECT_EQ(webgl::replayCommands(nullptr, 0, 0).stop, ReplayStop::None);
}

TEST_F(ReplayTest, ShaderProgramAndDraw)
{
    const char* vs = "attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }";
    const char* fs = "precision mediump float; uniform vec4 u_color; void main() { gl_FragColor = u_color; }";
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertex, 1, &vs, nullptr);
    glShaderSource(fragment, 1, &fs, nullptr);
    const GLuint program = glCreateProgram();
    // The batch compiles both shaders (20), attaches them (1), links (50), validates (87) and uses
    // (86) the program. The status and binding queries below confirm each step.
    ASSERT_EQ(run({20, float(vertex), 20, float(fragment), 1, float(program), float(vertex), 1, float(program),
                   float(fragment), 50, float(program), 87, float(program), 86, float(program)})
                  .stop,
              ReplayStop::None);
    GLint status = 0;
    glGetShaderiv(vertex, GL_COMPILE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), GLint(program));

    const GLint color = glGetUniformLocation(program, "u_color");
    const GLint position = glGetAttribLocation(program, "a_pos");
    // The triangle (-1,-1), (3,-1), (-1,3) covers the whole viewport, so any pixel inside it is
    // drawn.
    const float triangle[] = {-1, -1, 3, -1, -1, 3};
    // The leading index 7 is not a valid vertex. The drawElements command below starts 2 bytes in,
    // at the first GLushort after it.
    const GLushort indices[] = {7, 0, 1, 2};
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    // The buffers are bound through engine::glstate rather than glBindBuffer, so the cache and GL
    // agree on what is bound.
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
    engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);

    // The view's framebuffer is at least 8 x 6 pixels.
    ASSERT_EQ(run({97, 0, 0, 8, 6}).stop, ReplayStop::None);
    // Pixel (4, 3) lies in the middle of the 8 x 6 viewport set just above.
    auto centre = [&] {
        uint8_t pixel[4] = {};
        glReadPixels(4, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return std::vector<int>(pixel, pixel + 4);
    };
    // clear to black, red triangle through drawArrays.
    ASSERT_EQ(run({96, float(position), 2, GL_FLOAT, 0, 8, 0, 41, float(position), 15, 0, 0, 0, 1, 14, 16384, 79,
                   float(color), 1, 0, 0, 1, 38, GL_TRIANGLES, 0, 3, 42})
                  .stop,
              ReplayStop::None);
    EXPECT_EQ(centre(), (std::vector<int>{255, 0, 0, 255}));
    // green through drawElements, skipping the first index by its byte offset.
    ASSERT_EQ(run({14, 16384, 79, float(color), 0, 1, 0, 1, 39, GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, 2, 43}).stop,
              ReplayStop::None);
    EXPECT_EQ(centre(), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    GLint enabled = 0;
    glGetVertexAttribiv(position, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 1);
    // Opcode 37 disables the attribute. The stride of 8 from the earlier opcode-96 command stays
    // in place.
    run({37, float(position)});
    glGetVertexAttribiv(position, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    GLint stride = 0;
    glGetVertexAttribiv(position, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 8);

    // copyTexImage2D and copyTexSubImage2D read the green frame.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    engine::glstate::bindTexture(GL_TEXTURE_2D, texture);
    // Opcode 23 copies a 4 x 4 region of the green frame into level 0. Then 15 and 14 clear the
    // frame to blue, and 24 copies a 2 x 2 blue region to offset (1, 1). Texels (1,1) through
    // (2,2) end up blue and the rest stay green.
    ASSERT_EQ(run({23, GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 4, 4, 0, 15, 0, 0, 1, 1, 14, 16384, 24, GL_TEXTURE_2D, 0,
                   1, 1, 0, 0, 2, 2})
                  .stop,
              ReplayStop::None);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    // The texture is attached to a framebuffer only so its texels can be read back with
    // glReadPixels.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t pixels[4 * 4 * 4] = {};
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    EXPECT_EQ(pixels[1], 255);                   // (0, 0): green from copyTexImage2D
    EXPECT_EQ(pixels[(1 * 4 + 1) * 4 + 2], 255); // (1, 1): blue from copyTexSubImage2D
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ReplayTest, UniformsAndAttributes)
{
    // Every uniform feeds gl_Position, so none is optimised away and every location is valid.
    const char* vs =
        "attribute vec4 a_pos;\n"
        "uniform float u_f[2]; uniform vec2 u_v2[2]; uniform vec3 u_v3; uniform vec4 u_v4[2];\n"
        "uniform int u_i[2]; uniform ivec2 u_iv2; uniform ivec3 u_iv3; uniform ivec4 u_iv4;\n"
        "uniform float u_s; uniform vec2 u_s2; uniform vec3 u_s3; uniform vec4 u_s4;\n"
        "uniform int u_j; uniform ivec2 u_j2; uniform ivec3 u_j3; uniform ivec4 u_j4;\n"
        "uniform mat2 u_m2; uniform mat3 u_m3; uniform mat4 u_m4[2];\n"
        "void main() {\n"
        "  float s = u_f[0] + u_f[1] + u_v2[0].x + u_v2[1].y + u_v3.z + u_v4[0].w + u_v4[1].x + u_s + u_s2.y\n"
        "          + u_s3.z + u_s4.w + u_m2[1].x + u_m3[2].y;\n"
        "  int k = u_i[0] + u_i[1] + u_iv2.y + u_iv3.z + u_iv4.w + u_j + u_j2.y + u_j3.z + u_j4.w;\n"
        "  gl_Position = u_m4[0] * u_m4[1] * a_pos + vec4(s, float(k), 0.0, 0.0);\n"
        "}\n";
    const char* fs = "void main() { gl_FragColor = vec4(1.0); }";
    const GLuint program = gltest_webgl::linkProgram(vs, fs);
    ASSERT_NE(program, 0u);
    engine::glstate::reset();
    // Locations enter the batch as floats, like every other operand.
    auto loc = [&](const char* name) { return float(glGetUniformLocation(program, name)); };
    auto floats = [&](const char* name, int n) {
        // The 16-entry buffer is large enough for one mat4, the biggest single element read back.
        std::vector<GLfloat> v(16, 0);
        glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
        v.resize(n);
        return v;
    };
    auto ints = [&](const char* name, int n) {
        std::vector<GLint> v(16, 0);
        glGetUniformiv(program, glGetUniformLocation(program, name), v.data());
        v.resize(n);
        return v;
    };

    // The batch opens with opcode 86 so the uniform commands act on this program.
    std::vector<float> batch = {86, float(program)};
    auto add = [&](std::initializer_list<float> command) { batch.insert(batch.end(), command); };
    add({68, loc("u_f"), 2, 0.5f, 0.25f});
    add({72, loc("u_v2"), 5, 1, 2, 3, 4, 99}); // count 5 / 2 = 2
    add({76, loc("u_v3"), 3, 5, 6, 7});
    // 8 floats at a vec4 location fill both elements of u_v4.
    add({80, loc("u_v4"), 8, 1, 2, 3, 4, 5, 6, 7, 8});
    add({70, loc("u_i"), 2, 1.9f, -1.9f});
    add({74, loc("u_iv2"), 2, 3, 4});
    add({78, loc("u_iv3"), 3, 5, 6, 7});
    add({82, loc("u_iv4"), 4, 8, 9, 10, 11});
    // The scalar forms 67, 71, 75 and 79 take a location and then 1 to 4 floats, with no count.
    // The int forms on the next line work the same way.
    add({67, loc("u_s"), 1.5f, 71, loc("u_s2"), 1, 2, 75, loc("u_s3"), 1, 2, 3, 79, loc("u_s4"), 1, 2, 3, 4});
    add({69, loc("u_j"), 7, 73, loc("u_j2"), 1, 2, 77, loc("u_j3"), 1, 2, 3, 81, loc("u_j4"), 1, 2, 3, 4});
    // The matrix forms take a location, a transpose flag and a count of floats, then the values. A
    // count of 4 fills one mat2, and 9 fills one mat3.
    add({83, loc("u_m2"), 0, 4, 1, 2, 3, 4});
    add({84, loc("u_m3"), 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<float> m4(32);
    for (int i = 0; i < 32; ++i)
        m4[i] = float(i);
    // 32 floats fill both mat4 elements. Because m4[i] is i, the last value of u_m4[1] must be 31.
    batch.insert(batch.end(), {85, loc("u_m4"), 0, 32});
    batch.insert(batch.end(), m4.begin(), m4.end());
    // The command after the matrices starts n + 4 floats after their opcode.
    add({88, 1, 0.5f, 89, 2, 1, 2, 90, 3, 1, 2, 3, 91, 4, 1, 2, 3, 4});
    // The array attribute forms take an index and a count, then the values. Opcode 95 reads four
    // values regardless of its count, as the "attribute reads four" case shows.
    add({92, 5, 1, 9, 93, 6, 2, 8, 7, 94, 7, 3, 1, 2, 3, 95, 8, 4, 4, 3, 2, 1});
    ASSERT_EQ(run(batch).stop, ReplayStop::None);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_EQ(floats("u_f[1]", 1), (std::vector<GLfloat>{0.25f}));
    EXPECT_EQ(floats("u_f", 1), (std::vector<GLfloat>{0.5f}));
    EXPECT_EQ(floats("u_v2[1]", 2), (std::vector<GLfloat>{3, 4}));
    EXPECT_EQ(floats("u_v3", 3), (std::vector<GLfloat>{5, 6, 7}));
    EXPECT_EQ(floats("u_v4[1]", 4), (std::vector<GLfloat>{5, 6, 7, 8}));
    EXPECT_EQ(ints("u_i", 1), (std::vector<GLint>{1}));
    EXPECT_EQ(ints("u_i[1]", 1), (std::vector<GLint>{-1}));
    EXPECT_EQ(ints("u_iv2", 2), (std::vector<GLint>{3, 4}));
    EXPECT_EQ(ints("u_iv3", 3), (std::vector<GLint>{5, 6, 7}));
    EXPECT_EQ(ints("u_iv4", 4), (std::vector<GLint>{8, 9, 10, 11}));
    EXPECT_EQ(floats("u_s", 1), (std::vector<GLfloat>{1.5f}));
    EXPECT_EQ(floats("u_s4", 4), (std::vector<GLfloat>{1, 2, 3, 4}));
    EXPECT_EQ(ints("u_j", 1), (std::vector<GLint>{7}));
    EXPECT_EQ(ints("u_j4", 4), (std::vector<GLint>{1, 2, 3, 4}));
    EXPECT_EQ(floats("u_m2", 4), (std::vector<GLfloat>{1, 2, 3, 4}));
    EXPECT_EQ(floats("u_m3", 9)[8], 9.f);
    EXPECT_EQ(floats("u_m4[1]", 16)[15], 31.f);

    auto attrib = [](GLuint index) {
        std::vector<GLfloat> v(4, -1);
        glGetVertexAttribfv(index, GL_CURRENT_VERTEX_ATTRIB, v.data());
        return v;
    };
    // Components not supplied take GL's defaults of 0, 0 and 1. So a single value 0.5 reads back
    // as (0.5, 0, 0, 1).
    EXPECT_EQ(attrib(1), (std::vector<GLfloat>{0.5f, 0, 0, 1}));
    EXPECT_EQ(attrib(2), (std::vector<GLfloat>{1, 2, 0, 1}));
    EXPECT_EQ(attrib(3), (std::vector<GLfloat>{1, 2, 3, 1}));
    EXPECT_EQ(attrib(4), (std::vector<GLfloat>{1, 2, 3, 4}));
    EXPECT_EQ(attrib(5), (std::vector<GLfloat>{9, 0, 0, 1}));
    EXPECT_EQ(attrib(6), (std::vector<GLfloat>{8, 7, 0, 1}));
    EXPECT_EQ(attrib(7), (std::vector<GLfloat>{1, 2, 3, 1}));
    EXPECT_EQ(attrib(8), (std::vector<GLfloat>{4, 3, 2, 1}));
}

TEST_F(ReplayTest, DeletesForgetWrappers)
{
    GLuint names[4];
    glGenTextures(1, &names[0]);
    glGenBuffers(1, &names[1]);
    glGenRenderbuffers(1, &names[2]);
    glGenFramebuffers(1, &names[3]);
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    auto* texture = new WebGLTexture(names[0]);
    auto* buffer = new WebGLBuffer(names[1]);
    auto* renderbuffer = new WebGLRenderbuffer(names[2]);
    auto* framebuffer = new WebGLFramebuffer(names[3]);
    auto* shaderWrapper = new WebGLShader(shader);
    // The wrappers are registered under their GL names, which is how the replay's delete commands
    // find them, zero their ids and drop the map entries.
    textureMap[names[0]] = texture;
    bufferMap[names[1]] = buffer;
    renderbufferMap[names[2]] = renderbuffer;
    framebufferMap[names[3]] = framebuffer;
    shaderMap[shader] = shaderWrapper;
    shaderValueMap[shader] = se::Value(7); // a stand-in script value

    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, names[1]);
    // The delete opcodes used are 31 (texture), 26 (buffer), 29 (renderbuffer), 27 (framebuffer)
    // and 30 (shader). The queries below confirm each name is gone.
    ASSERT_EQ(run({31, float(names[0]), 26, float(names[1]), 29, float(names[2]), 27, float(names[3]), 30,
                   float(shader)})
                  .stop,
              ReplayStop::None);
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_FALSE(glIsBuffer(names[1]));
    EXPECT_FALSE(glIsRenderbuffer(names[2]));
    EXPECT_FALSE(glIsFramebuffer(names[3]));
    EXPECT_FALSE(glIsShader(shader));
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), 0);
    // After deleting the bound buffer, the cache also no longer reports it as the array buffer.
    EXPECT_NE(engine::glstate::boundArrayBuffer(), GLint(names[1]));
    EXPECT_EQ(texture->_id, 0u);
    EXPECT_EQ(buffer->_id, 0u);
    EXPECT_EQ(renderbuffer->_id, 0u);
    // A deleted framebuffer wrapper falls back to defaultFramebufferId, while every other wrapper
    // falls back to 0.
    EXPECT_EQ(framebuffer->_id, static_cast<GLuint>(defaultFramebufferId));
    EXPECT_EQ(shaderWrapper->_id, 0u);
    EXPECT_TRUE(textureMap.empty() && bufferMap.empty() && renderbufferMap.empty() && framebufferMap.empty() &&
                shaderMap.empty());
    // deleteShader by command keeps the shader's script value.
    EXPECT_EQ(shaderValueMap.count(shader), 1u);
    shaderValueMap.clear();

    // Released wrappers have nothing left to delete.
    testing::internal::CaptureStdout();
    // Each wrapper's reference is released here. Stdout must stay empty while that happens.
    for (WebGLObject* wrapper : std::initializer_list<WebGLObject*>{texture, buffer, renderbuffer, framebuffer,
                                                                    shaderWrapper})
        wrapper->dropRef();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// An attribute or index offset without a buffer behind it would be read by
// GL as a native address: those commands are skipped, the rest runs.
TEST_F(ReplayTest, CommandsThatWouldReadNativeMemoryAreSkipped)
{
    const char* vs = "attribute vec4 a_p; void main() { gl_Position = a_p; }";
    const char* fs = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    const GLuint program = gltest_webgl::linkProgram(vs, fs);
    ASSERT_NE(program, 0u);
    glBindAttribLocation(program, 0, "a_p");
    glLinkProgram(program);
    // This offset would point far outside any valid memory if GL read it as a native address.
    const float farAway = 1.0e9f;

    // No array buffer: the pointer is refused and the draws find attribute 0
    // enabled without a buffer; the element draw has no element buffer.
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
    // The batch is: enable attribute 0 (41); a pointer with offset farAway and no array buffer,
    // which is refused; use the program (86); drawArrays and drawElements, both skipped; and a
    // clear (14). The batch still ends as None.
    ASSERT_EQ(run({41, 0, 96, 0, 4, GL_FLOAT, 0, 0, farAway, 86, float(program), 38, GL_TRIANGLES, 0, 3, 39,
                   GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, farAway, 14, GL_COLOR_BUFFER_BIT})
                  .stop,
              ReplayStop::None);
    // Skipped commands record GL_INVALID_OPERATION without stopping the replay.
    EXPECT_EQ(pendingGLError, static_cast<GLenum>(GL_INVALID_OPERATION));
    // The pointer is prefilled with 1, so a nullptr afterwards proves GL wrote it and that the
    // refused pointer never reached GL.
    void* pointer = reinterpret_cast<void*>(1);
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), GLint(program));

    // A pointer into a buffer that is deleted afterwards: GL unbinds the
    // buffer from the attribute, so the next draw is skipped too.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 48, nullptr, GL_STATIC_DRAW);
    pendingGLError = 0;
    // An offset of 1024 into the 48-byte buffer is accepted while the buffer exists. The draw of 0
    // vertices leaves no error.
    ASSERT_EQ(run({96, 0, 4, GL_FLOAT, 0, 0, 1024, 38, GL_TRIANGLES, 0, 0}).stop, ReplayStop::None);
    EXPECT_EQ(pendingGLError, 0u);
    // Opcode 26 deletes the buffer behind attribute 0, so the following 3-vertex draw is skipped
    // and sets GL_INVALID_OPERATION.
    ASSERT_EQ(run({26, float(buffer), 38, GL_TRIANGLES, 0, 3}).stop, ReplayStop::None);
    EXPECT_EQ(pendingGLError, static_cast<GLenum>(GL_INVALID_OPERATION));
    // Attribute 0 is disabled through the cache, so the cache and GL agree before the program is
    // deleted.
    engine::glstate::disableAttribArray(0);
    glDeleteProgram(program);
}

} // namespace
