// Drawing through the WebGL binding from scripts: a triangle read back, a
// texture upload rewritten by the unpack switches, array uniforms, buffer
// data from sub-views, and the accepted edge cases of the own checks.
#include "WebGLTestSupport.h"

#include <GLES3/gl3.h>

#include <vector>

TEST_F(WebGLTest, TheContextHasRobustBufferAccess)
{
    // Draws that pass the binding's checks still cannot read past a buffer.
    GLboolean robust = GL_FALSE;
    glGetBooleanv(0x90F3 /* CONTEXT_ROBUST_ACCESS_EXT */, &robust);
    EXPECT_EQ(robust, GL_TRUE);
}

TEST_F(WebGLTest, ATriangleDrawnFromScriptReadsBackRedInsideAndTheClearColourOutside)
{
    const std::string pixels = evalText(R"JS(
var p = makeProgram(VS_SOLID, FS_RED);
var b = gl.createBuffer();
gl.bindBuffer(GL.ARRAY_BUFFER, b);
gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-0.5, -0.5, 0.5, -0.5, 0.0, 0.5]), GL.STATIC_DRAW);
gl.viewport(0, 0, 16, 16);
gl.clearColor(0, 0, 1, 1);
gl.clear(GL.COLOR_BUFFER_BIT);
gl.useProgram(p);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
gl.drawArrays(GL.TRIANGLES, 0, 3);
var px = new Uint8Array(16 * 16 * 4);
gl.readPixels(0, 0, 16, 16, GL.RGBA, GL.UNSIGNED_BYTE, px);
function at(x, y) { var i = (y * 16 + x) * 4; return Array.from(px.subarray(i, i + 4)).join(","); }
[at(8, 8), at(0, 0), at(15, 15), gl.getError()].join(" ");
)JS");
    EXPECT_EQ(pixels, "255,0,0,255 0,0,255,255 0,0,255,255 0");
}

TEST_F(WebGLTest, AnUploadWithFlipAndPremultiplyReadsBackTransformed)
{
    // Two rows: half-transparent red above opaque green. Flipped, green is
    // GL's first row; premultiplied, red becomes 128,0,0,128.
    const std::string result = evalText(R"JS(
var tex = gl.createTexture();
gl.bindTexture(GL.TEXTURE_2D, tex);
gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
var data = new Uint8Array([255, 0, 0, 128, 255, 0, 0, 128, 0, 255, 0, 255, 0, 255, 0, 255]);
gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, data, 0);
var fb = gl.createFramebuffer();
gl.bindFramebuffer(GL.FRAMEBUFFER, fb);
gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, tex, 0);
var out = new Uint8Array(16);
gl.readPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, out);
gl.bindFramebuffer(GL.FRAMEBUFFER, null);
gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0);
gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
Array.from(out).join(",") + " / " + Array.from(data).join(",") + " / " + gl.getError();
)JS");
    // The script's own buffer is left as it was.
    EXPECT_EQ(result,
              "0,255,0,255,0,255,0,255,128,0,0,128,128,0,0,128 / "
              "255,0,0,128,255,0,0,128,0,255,0,255,0,255,0,255 / 0");
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(view->defaultFramebuffer()));
}

TEST_F(WebGLTest, AutomaticUnpackAlignmentFollowsTheRowSize)
{
    struct Case {
        const char* upload;
        GLint alignment;
    };
    const Case cases[] = {
        // RGB, 3 pixels: 9-byte rows.
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(18), 0)", 1},
        // RGB, 4 pixels: 12-byte rows.
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 4, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(24), 0)", 4},
        // RGBA, 2 pixels: 8-byte rows.
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(8), 0)", 8},
        // 565, 3 pixels: 6-byte rows (two bytes a pixel, not three).
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_SHORT_5_6_5, new Uint8Array(12), 0)",
         2},
        // An explicit alignment is taken as it is.
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(21), 4)", 4},
    };
    ASSERT_TRUE(eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"));
    for (const Case& c : cases) {
        EXPECT_EQ(evalText(std::string(c.upload) + "; gl.getError()"), "0") << c.upload;
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), c.alignment) << c.upload;
    }
}

TEST_F(WebGLTest, ArrayUniformsSetAsManyElementsAsTheArrayHolds)
{
    const int program = evalInt(R"JS(
var up = makeProgram(
  "attribute vec2 a_pos; uniform vec2 u_v[3]; uniform mat4 u_m[2]; uniform int u_i[2]; uniform float u_f;" +
  "void main() { gl_Position = u_m[0] * u_m[1] * vec4(a_pos + u_v[0] + u_v[1] + u_v[2] + float(u_i[0] + u_i[1]) + u_f, 0.0, 1.0); }",
  FS_RED);
gl.useProgram(up);
up._id;
)JS");
    ASSERT_GT(program, 0);
    const GLint locV = glGetUniformLocation(program, "u_v");
    const GLint locM = glGetUniformLocation(program, "u_m");
    const GLint locI = glGetUniformLocation(program, "u_i");
    ASSERT_GE(locV, 0);
    ASSERT_GE(locM, 0);
    ASSERT_GE(locI, 0);
    const std::string setup = "var locV = " + std::to_string(locV) + ", locM = " + std::to_string(locM) +
                              ", locI = " + std::to_string(locI) + ";";
    ASSERT_TRUE(eval(setup));

    // Five floats into vec2[3]: two vectors; the fifth float and u_v[2] stay.
    ASSERT_EQ(evalText("gl.uniform2fv(locV, [1, 2, 3, 4, 5]); gl.getError()"), "0");
    GLfloat v[2];
    glGetUniformfv(program, glGetUniformLocation(program, "u_v[1]"), v);
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[1], 4.0f);
    glGetUniformfv(program, glGetUniformLocation(program, "u_v[2]"), v);
    EXPECT_EQ(v[0], 0.0f);

    // A typed array is read in place: six floats, three vectors.
    ASSERT_EQ(evalText("gl.uniform2fv(locV, new Float32Array([6, 7, 8, 9, 10, 11])); gl.getError()"), "0");
    glGetUniformfv(program, glGetUniformLocation(program, "u_v[2]"), v);
    EXPECT_EQ(v[0], 10.0f);
    EXPECT_EQ(v[1], 11.0f);

    // 32 floats: two matrices.
    ASSERT_EQ(evalText("var m = []; for (var k = 0; k < 32; ++k) m.push(k); gl.uniformMatrix4fv(locM, false, m); "
                       "gl.getError()"),
              "0");
    GLfloat m[16];
    glGetUniformfv(program, glGetUniformLocation(program, "u_m[1]"), m);
    EXPECT_EQ(m[0], 16.0f);
    EXPECT_EQ(m[15], 31.0f);

    ASSERT_EQ(evalText("gl.uniform1iv(locI, new Int32Array([7, 9])); gl.getError()"), "0");
    GLint i[1];
    glGetUniformiv(program, glGetUniformLocation(program, "u_i[1]"), i);
    EXPECT_EQ(i[0], 9);

    // A plain uniform through the plain path.
    const GLint locF = glGetUniformLocation(program, "u_f");
    ASSERT_EQ(evalText("gl.uniform1f(" + std::to_string(locF) + ", 2.5); gl.getError()"), "0");
    glGetUniformfv(program, locF, v);
    EXPECT_EQ(v[0], 2.5f);
}

namespace {

std::vector<float> boundArrayBufferFloats()
{
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<float> out(static_cast<size_t>(size) / sizeof(float));
    if (size == 0)
        return out;
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, 0, size, GL_MAP_READ_BIT);
    if (mapped)
        memcpy(out.data(), mapped, out.size() * sizeof(float));
    glUnmapBuffer(GL_ARRAY_BUFFER);
    return out;
}

} // namespace

TEST_F(WebGLTest, ABufferSubViewUploadsTheBytesOfTheView)
{
    ASSERT_EQ(evalText(R"JS(
var all = new Float32Array([1, 2, 3, 4, 5, 6]);
var b = gl.createBuffer();
gl.bindBuffer(GL.ARRAY_BUFFER, b);
gl.bufferData(GL.ARRAY_BUFFER, new Uint8Array(all.buffer, 8, 12), GL.STATIC_DRAW);
gl.getError();
)JS"),
              "0");
    EXPECT_EQ(boundArrayBufferFloats(), (std::vector<float>{3, 4, 5}));

    ASSERT_EQ(evalText("gl.bufferSubData(GL.ARRAY_BUFFER, 4, all.subarray(5)); gl.getError()"), "0");
    EXPECT_EQ(boundArrayBufferFloats(), (std::vector<float>{3, 6, 5}));

    // A number asks for storage without data; null for none.
    ASSERT_EQ(evalText("gl.bufferData(GL.ARRAY_BUFFER, 64, GL.STATIC_DRAW); gl.getError()"), "0");
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 64);
    ASSERT_EQ(evalText("gl.bufferData(GL.ARRAY_BUFFER, null, GL.STATIC_DRAW); gl.getError()"), "0");
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 0);
}

TEST_F(WebGLTest, AcceptedEdgeCasesReachGLAsTheRulesSay)
{
    // Null framebuffer means the view's; so does a deleted framebuffer.
    ASSERT_EQ(evalText(R"JS(
var fb = gl.createFramebuffer();
gl.bindFramebuffer(GL.FRAMEBUFFER, fb);
gl.bindFramebuffer(GL.FRAMEBUFFER, null);
gl.getError();
)JS"),
              "0");
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(view->defaultFramebuffer()));
    ASSERT_EQ(evalText("gl.deleteFramebuffer(fb); gl.bindFramebuffer(GL.FRAMEBUFFER, fb); gl.deleteFramebuffer(null); "
                       "gl.getError()"),
              "0");
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(view->defaultFramebuffer()));
    EXPECT_EQ(framebufferMap.count(static_cast<GLuint>(evalInt("fb._id"))), 0u);

    // Only the low 8 bits of a flag reach GL; booleans are integers.
    ASSERT_EQ(evalText("gl.colorMask(256, 1, 1, 1); gl.clearStencil(true); gl.getError()"), "0");
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[0], GL_FALSE);
    EXPECT_EQ(mask[1], GL_TRUE);
    EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), 1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // DEPTH_STENCIL storage is the packed format, attached to both points.
    ASSERT_EQ(evalText(R"JS(
var rb = gl.createRenderbuffer();
gl.bindRenderbuffer(GL.RENDERBUFFER, rb);
gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, 4, 4);
var fb2 = gl.createFramebuffer();
gl.bindFramebuffer(GL.FRAMEBUFFER, fb2);
gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.RENDERBUFFER, rb);
gl.getError();
)JS"),
              "0");
    GLint format = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, 0x88F0);
    const GLint rb = evalInt("rb._id");
    GLint depth = 0, stencil = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &depth);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencil);
    EXPECT_EQ(depth, rb);
    EXPECT_EQ(stencil, rb);
    ASSERT_TRUE(eval("gl.bindFramebuffer(GL.FRAMEBUFFER, null);"));

    // blendFunc of two colour factors is allowed; so is an equal depth range.
    ASSERT_EQ(evalText("gl.blendFunc(GL.CONSTANT_COLOR, GL.ONE_MINUS_CONSTANT_COLOR); gl.depthRange(0.5, 0.5); "
                       "gl.getError()"),
              "0");
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_CONSTANT_COLOR);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthRangef(0, 1);

    // A drawArrays of 0 vertices passes whatever first is.
    ASSERT_EQ(evalText("var p0 = makeProgram(VS_SOLID, FS_RED); gl.useProgram(p0); gl.drawArrays(GL.TRIANGLES, 99, "
                       "0); gl.getError()"),
              "0");
}

// Shaders far beyond what the compiler can take fail to compile, with the
// reason in their info log, and the program using them fails to link; the
// game goes on drawing with its other programs. The first case is slow to
// compile when it reaches the driver; the last would exhaust the memory.
TEST_F(WebGLTest, ShadersBeyondTheCompilerFailWithAnInfoLogAndTheGameGoesOn)
{
    ASSERT_TRUE(eval(R"JS(
function repeat(text, n) { var out = ''; for (var i = 0; i < n; ++i) out += text; return out; }
function numbered(before, after, n) { var out = ''; for (var i = 0; i < n; ++i) out += before + i + after; return out; }
function tryProgram(fsText) {
  var fs = gl.createShader(GL.FRAGMENT_SHADER);
  gl.shaderSource(fs, fsText);
  gl.compileShader(fs);
  var compiled = gl.getShaderParameter(fs, 0x8B81);
  var log = gl.getShaderInfoLog(fs) || '';
  var vs = gl.createShader(GL.VERTEX_SHADER);
  gl.shaderSource(vs, VS_SOLID);
  gl.compileShader(vs);
  var p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.linkProgram(p);
  return [compiled, log.indexOf('shader refused') >= 0, gl.getProgramParameter(p, 0x8B82),
          (gl.getProgramInfoLog(p) || '').length > 0].join();
}
)JS"));
    const char* shapes[] = {
        "'precision mediump float; void main() { float x = 1.0' + repeat('+1.0', 10000) +"
        " '; gl_FragColor = vec4(x); }'",
        "'precision mediump float;' + numbered('uniform bool u', ';', 16385) +"
        " 'void main() { float x = 0.0;' + numbered('if (u', ') x += 1.0;', 16385) + ' gl_FragColor = vec4(x); }'",
        "'precision mediump float; float f0(float x) { return x + 1.0; }' + (function () { var s = '';"
        " for (var i = 1; i < 10000; ++i) s += 'float f' + i + '(float x) { return f' + (i - 1) + '(x) + 1.0; }';"
        " return s; })() + 'void main() { gl_FragColor = vec4(f9999(0.0)); }'",
    };
    for (const char* shape : shapes) {
        // Stops at the first shape that reaches the driver unrefused.
        ASSERT_EQ(evalText(std::string("tryProgram(") + shape + ")"), "false,true,false,true") << shape;
    }
    const std::string drawn = evalText(R"JS(
var ok = makeProgram(VS_SOLID, FS_RED);
gl.useProgram(ok);
var b = gl.createBuffer();
gl.bindBuffer(GL.ARRAY_BUFFER, b);
gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), GL.STATIC_DRAW);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
gl.drawArrays(GL.TRIANGLES, 0, 3);
var px = new Uint8Array(4);
gl.readPixels(8, 8, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, px);
[gl.getProgramParameter(ok, 0x8B82), Array.from(px).join(' ')].join();
)JS");
    EXPECT_EQ(drawn, "true,255 0 0 255");
}

// Large shaders the compiler can take (long expressions, deep nesting) are
// compiled and linked with room for the compiler's recursion, and drawing
// goes on with them and with small programs alike afterwards.
TEST_F(WebGLTest, LargeShadersWithinTheLimitsCompileLinkAndDraw)
{
    const std::string drawn = evalText(R"JS(
function repeat(text, n) { var out = ''; for (var i = 0; i < n; ++i) out += text; return out; }
function drawWith(p) {
  gl.useProgram(p);
  var b = gl.createBuffer();
  gl.bindBuffer(GL.ARRAY_BUFFER, b);
  gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), GL.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
  gl.drawArrays(GL.TRIANGLES, 0, 3);
  var px = new Uint8Array(4);
  gl.readPixels(8, 8, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, px);
  return [gl.getProgramParameter(p, 0x8B82), px[0], px[1]].join(' ');
}
var longSum = makeProgram(VS_SOLID, 'precision mediump float; void main() { float x = 1.0' +
    repeat('+0.0', 900) + '; gl_FragColor = vec4(x, 0.0, 0.0, 1.0); }');
var deep = makeProgram(VS_SOLID, 'precision mediump float; void main() { float y = ' + repeat('(', 100) +
    '0.5' + repeat(')', 100) + '; gl_FragColor = vec4(0.0, y, 0.0, 1.0); }');
[drawWith(longSum), drawWith(deep), drawWith(makeProgram(VS_SOLID, FS_RED)), gl.getError()].join();
)JS");
    EXPECT_EQ(drawn, "true 255 0,true 0 128,true 255 0,0");
}
