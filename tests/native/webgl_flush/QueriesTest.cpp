// The WebGL state queries called from scripts, compared with the answers GL
// itself gives on the headless Mesa driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../webgl/WebGLTestSupport.h"

namespace {

// Checks the script-side WebGL queries against what GL itself reports. Each test first sets state
// through script, then reads it back both through eval and through direct GL calls. It compares
// numbers, shapes, wrapper identity and the text the bindings print on standard error or output.
// The helpers turn a getParameter answer into a comparable double or into a short type-and-length
// label. The tests also cover argument errors and the order in which errors reach gl.getError,
// including errors the binding records and errors GL raises itself.
class QueriesTest : public WebGLTest {
protected:
    // The value of gl.getParameter(pname) as a number (booleans as 0/1).
    double paramAt(GLenum pname, int index = -1)
    {
        se::Value v;
        // pname is written in decimal, and an index appends an element access; for example,
        // (0x0B70, 1) gives "gl.getParameter(2928)[1]".
        const std::string expr = "gl.getParameter(" + std::to_string(pname) + ")" +
                                 (index >= 0 ? "[" + std::to_string(index) + "]" : "");
        // The unary plus turns a boolean into 0 or 1 and null into 0, so every scalar answer can
        // be compared with GL's integers or floats.
        EXPECT_TRUE(eval("+(" + expr + ")", &v)) << expr;
        // -12345 marks an answer that could not become a number, so the comparison fails visibly
        // instead of matching a zero.
        return v.isNumber() ? v.asNumber() : -12345;
    }
    std::string paramShape(GLenum pname)
    {
        // This gives "null", a constructor name with a length such as "Float32Array:4" for arrays,
        // or the typeof string for scalars.
        return evalText("(function(v){ return v === null ? 'null' : typeof v === 'object' ? v.constructor.name + "
                        "':' + v.length : typeof v; })(gl.getParameter(" +
                        std::to_string(pname) + "))");
    }
};

TEST_F(QueriesTest, GetErrorReportsTheRecordedErrorFirstAndOnce)
{
    // All three calls are refused; only one error survives, and it is the last refusal's
    // INVALID_ENUM.
    ASSERT_TRUE(eval("gl.bindTexture(0x1234, null); gl.useProgram(null); gl.enable(0x7777);"));
    // enable(0x7777) is refused by the binding too: the last refusal counts.
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_ENUM);
    // Reading the error consumed it, so nothing earlier is queued behind it.
    EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);
    // An error GL raised itself comes after a recorded one.
    ASSERT_TRUE(eval("gl.lineWidth(-1); gl.bindTexture(0x1234, null);"));
    // The recorded INVALID_ENUM comes out first, even though GL raised INVALID_VALUE for
    // lineWidth(-1) earlier in the script.
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_ENUM);
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_VALUE);
    EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);
}

TEST_F(QueriesTest, ParameterRowsEqualGLsAnswers)
{
    // Move a few states off their defaults so that equal answers mean something.
    ASSERT_TRUE(eval(R"JS(
      gl.enable(GL.BLEND); gl.blendFunc(0x0302, 0x0303); gl.blendColor(0.25, 0.5, 0.75, 1);
      gl.clearColor(0.5, 0.25, 0.125, 1); gl.depthRange(0.25, 0.75); gl.stencilFunc(0x0201, 3, 0xF0);
      gl.stencilMask(0x3C); gl.colorMask(true, false, true, false); gl.scissor(1, 2, 3, 4);
      gl.viewport(0, 0, 16, 16); gl.polygonOffset(2, 3); gl.activeTexture(GL.TEXTURE0 + 2);
      gl.pixelStorei(GL.UNPACK_ALIGNMENT, 2);
    )JS"));
    // These names are read with glGetIntegerv and compared as doubles, so an integer answer in JS
    // must equal GL's exactly.
    const GLenum ints[] = {0x0B45, 0x0B46, 0x0B74, 0x0B91, 0x0B92, 0x0B94, 0x0B95, 0x0B96, 0x0B97,
                           0x0CF5, 0x0D33, 0x0D57, 0x8009, 0x80C8, 0x80C9, 0x80CA, 0x80CB, 0x8192,
                           0x84E0, 0x84E8, 0x851C, 0x86A2, 0x8800, 0x8801, 0x8802, 0x8803, 0x883D,
                           0x8869, 0x8872, 0x8B4D, 0x8CA3, 0x8DFB, 0x8DFC, 0x8DFD};
    for (GLenum pname : ints) {
        GLint value = 0;
        glGetIntegerv(pname, &value);
        EXPECT_EQ(paramAt(pname), value) << std::hex << pname;
    }
    // These four are compared as unsigned, so an all-ones mask that glGetIntegerv returns as -1 is
    // expected from script as 4294967295.
    for (GLenum pname : {0x0B93u, 0x0B98u, 0x8CA4u, 0x8CA5u}) {
        GLint value = 0;
        glGetIntegerv(pname, &value);
        EXPECT_EQ(paramAt(pname), static_cast<double>(static_cast<uint32_t>(value))) << std::hex << pname;
    }
    // Boolean states must come back as JS booleans, not as numbers, and must agree with
    // glGetBooleanv after coercion to 0/1.
    for (GLenum pname : {0x0B44u, 0x0B71u, 0x0B72u, 0x0B90u, 0x0BD0u, 0x0BE2u, 0x0C11u, 0x8037u, 0x80ABu}) {
        GLboolean value = 0;
        glGetBooleanv(pname, &value);
        EXPECT_EQ(paramShape(pname), "boolean");
        EXPECT_EQ(paramAt(pname), value ? 1 : 0) << std::hex << pname;
    }
    for (GLenum pname : {0x0B21u, 0x0B73u, 0x2A00u, 0x8038u, 0x80AAu}) {
        GLfloat value = 0;
        glGetFloatv(pname, &value);
        EXPECT_EQ(paramAt(pname), value) << std::hex << pname;
    }
    // String parameters must equal glGetString's text exactly.
    for (GLenum pname : {0x1F00u, 0x1F01u, 0x1F02u, 0x8B8Cu}) {
        const std::string expected = reinterpret_cast<const char*>(glGetString(pname));
        EXPECT_EQ(evalText("gl.getParameter(" + std::to_string(pname) + ")"), expected);
    }
    // count is the number of elements to compare; truncated rows come back as Int32Array, so GL's
    // float answer is cut to int32 before the comparison.
    struct ArrayRow {
        GLenum pname;
        const char* shape;
        int count;
        bool truncated;
    };
    for (const ArrayRow& row : {ArrayRow{0x0B70, "Float32Array:2", 2, false}, {0x846D, "Float32Array:2", 2, false},
                                {0x846E, "Float32Array:2", 2, false}, {0x0C22, "Float32Array:4", 4, false},
                                {0x8005, "Float32Array:4", 4, false}, {0x0BA2, "Int32Array:4", 4, true},
                                {0x0C10, "Int32Array:4", 4, true}, {0x0D3A, "Int32Array:2", 2, true}}) {
        SCOPED_TRACE(row.pname);
        EXPECT_EQ(paramShape(row.pname), row.shape);
        GLfloat values[4] = {};
        glGetFloatv(row.pname, values);
        for (int i = 0; i < row.count; ++i)
            EXPECT_EQ(paramAt(row.pname, i), row.truncated ? static_cast<double>(static_cast<int32_t>(values[i]))
                                                            : static_cast<double>(values[i]));
    }
    // The four-element boolean answer, joined, must match the true,false,true,false pattern set by
    // the colorMask call above.
    EXPECT_EQ(evalText("gl.getParameter(0x0C23).join()"), "true,false,true,false");
    // This row is expected as a Float32Array of length zero and not as null.
    EXPECT_EQ(paramShape(0x86A3), "Float32Array:0");
    EXPECT_EQ(evalText("gl.getParameter(0x9243)"), "false");
    EXPECT_EQ(evalText("gl.getParameter(0x9240)"), "false");
    ASSERT_TRUE(eval("gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1)"));
    // After the pixelStorei call, only the first of the two queried names switches to true.
    EXPECT_EQ(evalText("gl.getParameter(0x9240) + ',' + gl.getParameter(0x9241)"), "true,false");

    // An unknown name: null and a line on standard output.
    testing::internal::CaptureStdout();
    // An unknown name yields null and prints the name in hex without a leading zero: 0x0D05 prints
    // "0xd05".
    EXPECT_EQ(evalText("gl.getParameter(0x0D05)"), "null");
    // A string argument is logged as 0x0, so it reaches the lookup as zero.
    EXPECT_EQ(evalText("gl.getParameter('x')"), "null");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "glGetIntegerv: pname: 0xd05\nglGetIntegerv: pname: 0x0\n");
    // The extra argument is ignored, and the answer is the same boolean as with one argument.
    EXPECT_EQ(evalText("gl.getParameter(0x0B71, 5)"), "false");
    testing::internal::CaptureStderr();
    // A missing argument gives undefined and an argument-count error on standard error instead of
    // null.
    EXPECT_EQ(evalText("gl.getParameter()"), "undefined");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("): Wrong argument count passed to gl.getParameter, expected: 1, get: 0\n[ERROR] Failed to "
                       "invoke JSB_glGetParameter"),
              std::string::npos)
        << err;
}

TEST_F(QueriesTest, ObjectRows)
{
    // With the default framebuffer bound, the binding query answers undefined rather than null.
    EXPECT_EQ(evalText("gl.getParameter(0x8CA6)"), "undefined"); // the default framebuffer
    EXPECT_EQ(evalText("gl.getParameter(0x8B8D)"), "null");      // no program
    // Each binding query must return the very wrapper that was bound (===); the last query joins
    // as empty text because it is null or undefined.
    EXPECT_EQ(evalText(R"JS(
      var fb = gl.createFramebuffer(), t = gl.createTexture(), b = gl.createBuffer(), rb = gl.createRenderbuffer();
      var p = makeProgram(VS_SOLID, FS_RED);
      gl.bindFramebuffer(GL.FRAMEBUFFER, fb); gl.bindTexture(GL.TEXTURE_2D, t); gl.bindBuffer(GL.ARRAY_BUFFER, b);
      gl.bindRenderbuffer(GL.RENDERBUFFER, rb); gl.useProgram(p);
      [gl.getParameter(0x8CA6) === fb, gl.getParameter(0x8069) === t, gl.getParameter(0x8894) === b,
       gl.getParameter(0x8CA7) === rb, gl.getParameter(0x8B8D) === p, gl.getParameter(0x8895)].join()
    )JS"),
              "true,true,true,true,true,");
    // This restores the default framebuffer and no program, so the bindings left behind match what
    // the first two checks saw.
    ASSERT_TRUE(eval("gl.bindFramebuffer(GL.FRAMEBUFFER, null); gl.useProgram(null);"));
}

TEST_F(QueriesTest, SupportedExtensionsAreGLsWithWebGLNames)
{
    // GL's list ends with a space; the names are the pieces between
    // separators, with no empty one.
    const std::string text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The trailing space is asserted because the split below depends on separators and drops an
    // empty last piece.
    ASSERT_EQ(text.back(), ' ');
    // The split starts with one empty name and opens a new one only after a non-empty name, so "A
    // B " becomes {"A", "B", ""} and then, after the pop, {"A", "B"}.
    std::vector<std::string> expected(1);
    for (char c : text) {
        if ((c == ' ' || c == ',') && !expected.back().empty())
            expected.emplace_back();
        else if (c != ' ' && c != ',')
            expected.back() += c;
    }
    if (expected.back().empty())
        expected.pop_back();
    // Only these two GL names are expected to be renamed; all others must appear in the script
    // list unchanged.
    for (auto& name : expected) {
        if (name == "GL_EXT_texture_compression_s3tc")
            name = "WEBGL_compressed_texture_s3tc";
        else if (name == "GL_OES_compressed_ETC1_RGB8_texture")
            name = "WEBGL_compressed_texture_etc1";
    }
    // The script list must have the same length and order as GL's list after the renaming.
    ASSERT_EQ(evalInt("var ext = gl.getSupportedExtensions(); ext.length"), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(evalText("ext[" + std::to_string(i) + "]"), expected[i]) << i;
    EXPECT_EQ(evalText("ext.indexOf('WEBGL_compressed_texture_etc1') >= 0"), "true");
    // An empty string must never appear, even though GL's text ends with a separator.
    EXPECT_EQ(evalText("ext.indexOf('') < 0"), "true");
    // The name is the GL's: a game that finds it and uploads ETC1 data itself
    // gets its texture (the image loader alone never uses ETC1 data).
    EXPECT_EQ(evalText("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"
                       "gl.compressedTexImage2D(GL.TEXTURE_2D, 0, GL.ETC1_RGB8_OES, 4, 4, 0, new Uint8Array(8));"
                       "var whole = gl.getError();"
                       "gl.compressedTexImage2D(GL.TEXTURE_2D, 0, GL.ETC1_RGB8_OES, 8, 8, 0, new Uint8Array(8));"
                       "gl.deleteTexture(t); [whole, gl.getError()].join()"),
              "0,1281");
}

TEST_F(QueriesTest, ShaderPrecisionFormat)
{
    // The third argument is ignored; the answer must still be an object with rangeMin, rangeMax
    // and precision.
    EXPECT_EQ(evalText("var f = gl.getShaderPrecisionFormat(GL.VERTEX_SHADER, 0x8DF5, 'extra'); "
                       "[f.rangeMin, f.rangeMax, f.precision].join()"),
              "31,30,0");
    EXPECT_EQ(evalText("f = gl.getShaderPrecisionFormat(GL.FRAGMENT_SHADER, 0x8DF0); "
                       "[f.rangeMin, f.rangeMax, f.precision].join()"),
              "127,127,23");
    struct Case {
        const char* call;
        const char* line;
    };
    // Each bad input returns undefined and logs its own reason; the unsupported precision type is
    // logged in decimal, so 0x8DF6 appears as 36342.
    for (const Case& c : {Case{"gl.getShaderPrecisionFormat(GL.VERTEX_SHADER, 0x8DF6)", "Unsupported precisiontype: 36342\n"},
                          Case{"gl.getShaderPrecisionFormat(1, 0x8DF0)", "Unsupported shadertype: 1\n"},
                          Case{"gl.getShaderPrecisionFormat('a', 0x8DF0)", "Convert shadertype failed!"},
                          Case{"gl.getShaderPrecisionFormat(GL.VERTEX_SHADER, null)", "Convert precisiontype failed!"},
                          Case{"gl.getShaderPrecisionFormat(GL.VERTEX_SHADER)", "Wrong argument count"}}) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(c.call), "undefined");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find("Failed to invoke JSB_glGetShaderPrecisionFormat"), std::string::npos) << err;
    }
    // None of these argument failures records a GL error.
    EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);
}

TEST_F(QueriesTest, ProgramAndShaderQueries)
{
    // The vertex shader declares one attribute and two uniforms, which the ACTIVE_ATTRIBUTES and
    // ACTIVE_UNIFORMS checks rely on.
    ASSERT_TRUE(eval(R"JS(
      var p = makeProgram("attribute vec2 a_pos; uniform vec4 u_a; uniform float u_b;"
                          + " void main() { gl_Position = vec4(a_pos, u_b, 1.0) + u_a; }", FS_RED);
      var shaders = gl.getAttachedShaders(p);
    )JS"));
    EXPECT_EQ(evalText("shaders.length"), "2");
    // The very objects createShader answered, in GL's order.
    GLuint names[2] = {};
    GLsizei count = 0;
    // GL's own list of attached shaders is read directly to compare order and names with the
    // wrappers.
    glGetAttachedShaders(static_cast<GLuint>(evalInt("p._id")), 2, &count, names);
    ASSERT_EQ(count, 2);
    // The first wrapper's _id must be GL's first attached shader, which shows the wrappers follow
    // GL's order.
    EXPECT_EQ(evalInt("shaders[0]._id"), static_cast<int>(names[0]));
    EXPECT_EQ(evalText("shaders[0] instanceof WebGLShader && gl.getShaderParameter(shaders[0], 0x8B81)"), "true");

    EXPECT_EQ(evalText("gl.getProgramParameter(p, 0x8B82)"), "true");      // LINK_STATUS
    EXPECT_EQ(evalText("gl.getProgramParameter(p, 0x8B85)"), "2");         // ATTACHED_SHADERS
    EXPECT_EQ(evalText("gl.getProgramParameter(p, 0x8B86)"), "2");         // ACTIVE_UNIFORMS
    EXPECT_EQ(evalText("gl.getProgramParameter(p, 0x8B89)"), "1");         // ACTIVE_ATTRIBUTES
    EXPECT_EQ(evalText("gl.getProgramParameter(p, 0x8B84)"), "null");      // INFO_LOG_LENGTH
    EXPECT_EQ(evalText("typeof gl.getShaderParameter(shaders[0], 0x8B84)"), "number");
    // The script's text answer must equal the decimal form of the same value read as an integer,
    // so this parameter comes back as a plain number.
    EXPECT_EQ(evalText("gl.getShaderParameter(shaders[0], 0x8B4F)"),
              std::to_string(evalInt("gl.getShaderParameter(shaders[0], 0x8B4F)")));
    EXPECT_EQ(evalText("gl.getShaderInfoLog(shaders[0])"), "");
    // The text queries consume the error GL raised for them (a null object).
    EXPECT_EQ(evalText("[gl.getShaderInfoLog(null), gl.getError()].join()"), ",0");
    EXPECT_EQ(evalText("gl.getShaderSource(shaders[1])"), evalText("shaders[1]._id === shaders[0]._id ? '' : "
                                                                   "(gl.getShaderSource(shaders[0]) === VS_SOLID "
                                                                   "? FS_RED : gl.getShaderSource(shaders[1]))"));
    testing::internal::CaptureStderr();
    // A null program fails argument processing, which gives null and a report naming
    // JSB_glGetProgramParameter.
    EXPECT_EQ(evalText("gl.getProgramParameter(null, 0x8B82)"), "null");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Function: JSB_glGetProgramParameter\nError processing arguments"),
              std::string::npos);

    // A program that fails to link has a log.
    EXPECT_EQ(evalText("var bad = gl.createProgram(); gl.linkProgram(bad); gl.getProgramInfoLog(bad).length > 0"),
              "true");
    // Linking a program with no shaders fails, so its link status must read false.
    EXPECT_EQ(evalText("gl.getProgramParameter(bad, 0x8B82)"), "false");

    // Active attributes and uniforms.
    EXPECT_EQ(evalText("var a = gl.getActiveAttrib(p, 0); "
                       "[a instanceof WebGLActiveInfo, a.size, a.type, a.name, Object.keys(a)].join('|')"),
              "true|1|35664|a_pos|size,type,name");
    // GL decides the uniform indices, so the names are sorted before they are compared.
    EXPECT_EQ(evalText("[gl.getActiveUniform(p, 0).name, gl.getActiveUniform(p, 1).name].sort().join()"),
              "u_a,u_b");
    // Index 2 is one past the two active uniforms; the answer is null.
    EXPECT_EQ(evalText("gl.getActiveUniform(p, 2)"), "null");
    testing::internal::CaptureStderr();
    // A negative index is refused and logged; the error recorded for it is checked right after.
    EXPECT_EQ(evalText("gl.getActiveUniform(p, -1)"), "null");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to invoke JSB_glGetActiveUniform"),
              std::string::npos);
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_VALUE);

    EXPECT_EQ(evalText("gl.getUniformLocation(p, 'nothing')"), "null");
    // The script location must be the same number GL gives for "u_b".
    EXPECT_EQ(evalInt("gl.getUniformLocation(p, 'u_b')"),
              glGetUniformLocation(static_cast<GLuint>(evalInt("p._id")), "u_b"));

    // A null program: GL's error is consumed and recorded as INVALID_VALUE.
    testing::internal::CaptureStderr();
    // Standard error is captured only to keep the report out of the test log; its text is not
    // checked.
    EXPECT_EQ(evalText("gl.getAttachedShaders(null)"), "null");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_VALUE);
    EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);
}

TEST_F(QueriesTest, UniformShapesByType)
{
    // Every uniform is used in computing s, which is what lets the test expect all seventeen to be
    // queryable.
    ASSERT_TRUE(eval(R"JS(
      var vs = "attribute vec2 a_pos;"
        + "uniform float uf; uniform vec2 uv2; uniform vec3 uv3; uniform vec4 uv4;"
        + "uniform int ui; uniform ivec2 uiv2; uniform ivec3 uiv3; uniform ivec4 uiv4;"
        + "uniform bool ub; uniform bvec2 ubv2; uniform bvec3 ubv3; uniform bvec4 ubv4;"
        + "uniform mat2 um2; uniform mat3 um3; uniform mat4 um4;"
        + "uniform sampler2D us2; uniform samplerCube usc;"
        + "void main() { float s = uf + uv2.y + uv3.z + uv4.w + float(ui + uiv2.y + uiv3.z + uiv4.w)"
        + " + (ub ? 1.0 : 0.0) + (ubv2.y ? 1.0 : 0.0) + (ubv3.z ? 1.0 : 0.0) + (ubv4.w ? 1.0 : 0.0)"
        + " + um2[1].y + um3[2].z + um4[3].w"
        + " + texture2DLod(us2, a_pos, 0.0).x + textureCubeLod(usc, vec3(a_pos, 1.0), 0.0).x;"
        + " gl_Position = vec4(a_pos, s, 1.0); }";
      var p = makeProgram(vs, FS_RED);
      gl.useProgram(p);
      function loc(n) { return gl.getUniformLocation(p, n); }
      gl.uniform1f(loc('uf'), 1.5); gl.uniform3f(loc('uv3'), 1, 2, 3); gl.uniform2i(loc('uiv2'), 4, 5);
      gl.uniform1i(loc('ub'), 1); gl.uniform2i(loc('ubv2'), 0, 1); gl.uniform1i(loc('us2'), 3);
      gl.uniformMatrix3fv(loc('um3'), false, [1, 2, 3, 4, 5, 6, 7, 8, 9]);
      function shape(n) {
        var v = gl.getUniform(p, loc(n));
        if (v === null) return 'null';
        if (typeof v !== 'object') return typeof v + ':' + v;
        return v.constructor.name + ':' + Array.prototype.join.call(v, ' ');
      }
    )JS"));
    struct Case {
        const char* name;
        const char* shape;
    };
    // Scalars come back as numbers or booleans, float vectors and matrices as Float32Array, int
    // vectors as Int32Array and bool vectors as plain Arrays; uniforms that were never set read as
    // zeros or false.
    const Case cases[] = {
        {"uf", "number:1.5"},
        {"uv2", "Float32Array:0 0"},
        {"uv3", "Float32Array:1 2 3"},
        {"uv4", "Float32Array:0 0 0 0"},
        {"ui", "number:0"},
        {"uiv2", "Int32Array:4 5"},
        {"uiv3", "Int32Array:0 0 0"},
        {"uiv4", "Int32Array:0 0 0 0"},
        {"ub", "boolean:true"},
        {"ubv2", "Array:false true"},
        {"ubv3", "Array:false false false"},
        {"ubv4", "Array:false false false false"},
        {"um2", "Float32Array:0 0 0 0"},
        {"um3", "Float32Array:1 2 3 4 5 6 7 8 9"},
        {"um4", "Float32Array:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"us2", "number:3"},
        {"usc", "number:0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evalText(std::string("shape('") + c.name + "')"), c.shape) << c.name;

    // A location no active uniform has.
    testing::internal::CaptureStderr();
    // Location 9999 matches no active uniform, so its type lookup gives -1 and the call is refused
    // with null.
    EXPECT_EQ(evalText("gl.getUniform(p, 9999)"), "null");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("): glGetUniformfv: Uniform Type (-1) not supported\n[ERROR] Failed to invoke "
                       "JSB_glGetUniformfv"),
              std::string::npos)
        << err;
    testing::internal::CaptureStderr();
    // A null location fails argument processing instead of reaching the type lookup.
    EXPECT_EQ(evalText("gl.getUniform(p, null)"), "null");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error processing arguments"), std::string::npos);
    ASSERT_TRUE(eval("gl.useProgram(null)"));
}

TEST_F(QueriesTest, VertexAttributes)
{
    // Attribute 3 has never been set, so its current value reads as GL's default (0, 0, 0, 1).
    EXPECT_EQ(evalText("var v = gl.getVertexAttrib(3, 0x8626); v.constructor.name + ':' + Array.prototype.join.call(v)"),
              "Float32Array:0,0,0,1");
    // The pointer has size 2, FLOAT, normalized true, stride 8 and offset 12, and the query below
    // must return each of these.
    ASSERT_TRUE(eval("var b = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, b);"
                     "gl.bufferData(GL.ARRAY_BUFFER, 64, GL.STATIC_DRAW);"
                     "gl.vertexAttribPointer(3, 2, GL.FLOAT, true, 8, 12); gl.enableVertexAttribArray(3);"));
    // The last query uses a name the offset call does not answer with a number, so it joins as
    // empty text.
    EXPECT_EQ(evalText("[gl.getVertexAttrib(3, 0x889F) === b, gl.getVertexAttrib(3, 0x8622),"
                       " gl.getVertexAttrib(3, 0x886A), gl.getVertexAttrib(3, 0x8623), gl.getVertexAttrib(3, 0x8624),"
                       " gl.getVertexAttribOffset(3, 0x8645), gl.getVertexAttribOffset(3, 0x8646)].join()"),
              "true,true,true,2,8,12,");
    // Attribute 4 has no buffer, so its buffer binding reads null rather than a wrapper.
    EXPECT_EQ(evalText("gl.getVertexAttrib(4, 0x889F)"), "null");
    ASSERT_TRUE(eval("gl.disableVertexAttribArray(3); gl.bindBuffer(GL.ARRAY_BUFFER, null);"));
}

TEST_F(QueriesTest, TextureFramebufferBufferAndRenderbufferParameters)
{
    ASSERT_TRUE(eval(R"JS(
      var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);
      gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
      gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
      var rb = gl.createRenderbuffer(); gl.bindRenderbuffer(GL.RENDERBUFFER, rb);
      gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, 4, 4);
      var fb = gl.createFramebuffer(); gl.bindFramebuffer(GL.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t, 0);
      gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, GL.RENDERBUFFER, rb);
    )JS"));
    EXPECT_EQ(evalText("gl.getTexParameter(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER)"), std::to_string(GL_NEAREST));
    // The stencil attachment is empty, so the third query joins as empty text; the colour
    // attachment's type is GL's TEXTURE (5890).
    EXPECT_EQ(evalText("[gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD1) === t,"
                       " gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD0),"
                       " gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, 0x8CD1) === rb,"
                       " gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.STENCIL_ATTACHMENT, 0x8CD1),"
                       " gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD2)].join()"),
              "true,5890,true,,0");
    EXPECT_EQ(evalText("gl.getRenderbufferParameter(GL.RENDERBUFFER, 0x8D42)"), "4");
    // Storage requested as DEPTH_STENCIL reports 0x88F0 (35056) as its internal format.
    EXPECT_EQ(evalText("gl.getRenderbufferParameter(GL.RENDERBUFFER, 0x8D44)"), std::to_string(0x88F0));
    ASSERT_TRUE(eval("var b = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, b);"
                     "gl.bufferData(GL.ARRAY_BUFFER, 24, GL.STATIC_DRAW);"));
    EXPECT_EQ(evalText("gl.getBufferParameter(GL.ARRAY_BUFFER, 0x8764)"), "24");
    ASSERT_TRUE(eval("gl.bindBuffer(GL.ARRAY_BUFFER, null);"));
    // With no ARRAY_BUFFER bound, the size query answers null.
    EXPECT_EQ(evalText("gl.getBufferParameter(GL.ARRAY_BUFFER, 0x8764)"), "null");
    // Leftover GL errors are drained here so that each getError below sees only what its own case
    // records.
    while (glGetError() != GL_NO_ERROR) {
    }

    struct Case {
        const char* call;
        const char* reason;
    };
    // Cases without a reason are GL-side refusals that must log "Failed to invoke" and record
    // INVALID_ENUM; cases with a reason are argument errors that leave no GL error.
    for (const Case& c : {Case{"gl.getTexParameter(GL.TEXTURE_2D, 0x2804)", nullptr},
                          Case{"gl.getTexParameter(0x0DE0, GL.TEXTURE_MIN_FILTER)", nullptr},
                          Case{"gl.getFramebufferAttachmentParameter(GL.RENDERBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD0)",
                               nullptr},
                          Case{"gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD4)",
                               nullptr},
                          Case{"gl.getTexParameter(GL.TEXTURE_2D)",
                               "Function: JSB_glGetTexParameterfv\nJSB_glGetTexParameterfv: Invalid number of arguments[ERROR]"},
                          Case{"gl.getTexParameter(GL.TEXTURE_2D, 'x')",
                               "Function: JSB_glGetTexParameterfv\nJSB_glGetTexParameterfv: Error processing arguments[ERROR]"}}) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(c.call), "undefined");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.reason) {
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);
        } else {
            EXPECT_NE(err.find("Failed to invoke"), std::string::npos) << err;
            EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_ENUM);
        }
    }
    ASSERT_TRUE(eval("gl.bindFramebuffer(GL.FRAMEBUFFER, null);"));
}

TEST_F(QueriesTest, IsFunctionsCheckKindAndLife)
{
    // Each is* call must be true only for a live object of its own kind, and false for another
    // kind, null or undefined.
    EXPECT_EQ(evalText(R"JS(
      var t = gl.createTexture(), b = gl.createBuffer(), rb = gl.createRenderbuffer(), fb = gl.createFramebuffer();
      var p = gl.createProgram(), s = gl.createShader(GL.VERTEX_SHADER);
      gl.bindTexture(GL.TEXTURE_2D, t); gl.bindBuffer(GL.ARRAY_BUFFER, b);
      gl.bindRenderbuffer(GL.RENDERBUFFER, rb); gl.bindFramebuffer(GL.FRAMEBUFFER, fb);
      gl.bindFramebuffer(GL.FRAMEBUFFER, null);
      [gl.isTexture(t), gl.isBuffer(b), gl.isRenderbuffer(rb), gl.isFramebuffer(fb), gl.isProgram(p), gl.isShader(s),
       gl.isTexture(b), gl.isBuffer(t), gl.isProgram(s), gl.isShader(p), gl.isTexture(null), gl.isBuffer(undefined)]
        .join()
    )JS"),
              "true,true,true,true,true,true,false,false,false,false,false,false");
    // Deletion must make the is* queries false, even though the script still holds the wrappers.
    EXPECT_EQ(evalText("gl.deleteTexture(t); gl.deleteProgram(p); [gl.isTexture(t), gl.isProgram(p)].join()"),
              "false,false");
    testing::internal::CaptureStderr();
    // A number is not a wrapper, so argument processing fails, the call gives undefined and an
    // error report is written.
    EXPECT_EQ(evalText("gl.isTexture(5)"), "undefined");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Function: JSB_glIsTexture\nError processing arguments"),
              std::string::npos);
}

} // namespace
