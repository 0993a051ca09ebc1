// Calls the binding refuses: for each, the error getError answers (once),
// the report on standard error, and GL state left as it was. Conversion
// failures report without recording an error.
#include "WebGLTestSupport.h"

#include <vector>

namespace {

// The GL state a refused call could have touched.
std::vector<double> snapshot(GLuint program)
{
    std::vector<double> s;
    const GLenum integers[] = {GL_FRAMEBUFFER_BINDING,
                               GL_RENDERBUFFER_BINDING,
                               GL_TEXTURE_BINDING_2D,
                               GL_ARRAY_BUFFER_BINDING,
                               GL_ELEMENT_ARRAY_BUFFER_BINDING,
                               GL_CURRENT_PROGRAM,
                               GL_BLEND_SRC_RGB,
                               GL_BLEND_DST_RGB,
                               GL_BLEND_SRC_ALPHA,
                               GL_BLEND_DST_ALPHA,
                               GL_BLEND_EQUATION_RGB,
                               GL_BLEND_EQUATION_ALPHA,
                               GL_UNPACK_ALIGNMENT,
                               GL_PACK_ALIGNMENT,
                               GL_STENCIL_CLEAR_VALUE};
    for (GLenum name : integers) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        s.push_back(v);
    }
    const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST};
    for (GLenum cap : caps)
        s.push_back(glIsEnabled(cap));
    GLfloat range[2], clear[4];
    glGetFloatv(GL_DEPTH_RANGE, range);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    s.insert(s.end(), {range[0], range[1], clear[0], clear[1], clear[2], clear[3]});
    const GLenum attrib[] = {GL_VERTEX_ATTRIB_ARRAY_SIZE, GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_VERTEX_ATTRIB_ARRAY_STRIDE,
                             GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING};
    for (GLenum name : attrib) {
        GLint v = 0;
        glGetVertexAttribiv(0, name, &v);
        s.push_back(v);
    }
    void* pointer = nullptr;
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    s.push_back(static_cast<double>(reinterpret_cast<intptr_t>(pointer)));
    GLfloat current[4];
    glGetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, current);
    s.insert(s.end(), current, current + 4);
    GLfloat m[16];
    glGetUniformfv(program, glGetUniformLocation(program, "u_m"), m);
    s.insert(s.end(), m, m + 16);
    return s;
}

struct Refusal {
    const char* setup; // after the baseline, before the snapshot
    const char* call;
    GLenum error;      // what getError answers first (0: nothing recorded)
    const char* report;
    const char* after; // a script condition that must hold afterwards, or null
};

// Everything the cases lean on: a program in use with a 3-vertex buffer,
// element indices, a bound texture, a framebuffer object.
const char* const kBaseline = R"JS(
if (!this.tp) {
  tp = makeProgram("attribute vec2 a_pos; uniform mat4 u_m; void main() { gl_Position = u_m * vec4(a_pos, 0.0, 1.0); }",
                   FS_RED);
  vb = gl.createBuffer();
  gl.bindBuffer(GL.ARRAY_BUFFER, vb);
  gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 0, 1]), GL.STATIC_DRAW);
  eb = gl.createBuffer();
  gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, eb);
  gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([0, 1, 2]), GL.STATIC_DRAW);
  tex = gl.createTexture();
  fb = gl.createFramebuffer();
  rb = gl.createRenderbuffer();
}
gl.useProgram(tp);
gl.bindBuffer(GL.ARRAY_BUFFER, vb);
gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, eb);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
gl.bindTexture(GL.TEXTURE_2D, tex);
gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
r = "untouched";
px = new Uint8Array(64).fill(7);
)JS";

const Refusal kRefusals[] = {
    // Own checks: the jsb error line without a reason, then the invoke line.
    {"", "gl.bindFramebuffer(GL.RENDERBUFFER, fb)", GL_INVALID_ENUM,
     "Function: JSB_glBindFramebuffer\n[ERROR] Failed to invoke JSB_glBindFramebuffer, location: "
     "scripting/js-bindings/manual/jsb_opengl_manual.cpp:",
     nullptr},
    {"", "gl.bindTexture(0x1234, tex)", GL_INVALID_ENUM, "Function: JSB_glBindTexture\n[ERROR] Failed to invoke", nullptr},
    {"", "gl.blendEquation(0x1234)", GL_INVALID_ENUM, "Function: JSB_glBlendEquation\n", nullptr},
    {"", "gl.blendEquationSeparate(GL.FUNC_ADD, 0x1234)", GL_INVALID_ENUM, "Function: JSB_glBlendEquationSeparate\n",
     nullptr},
    {"", "gl.blendFunc(GL.CONSTANT_COLOR, GL.CONSTANT_ALPHA)", GL_INVALID_OPERATION, "Function: JSB_glBlendFunc\n",
     nullptr},
    {"", "gl.blendFuncSeparate(GL.CONSTANT_ALPHA, GL.ONE_MINUS_CONSTANT_COLOR, GL.ONE, GL.ONE)", GL_INVALID_OPERATION,
     "Function: JSB_glBlendFuncSeparate\n", nullptr},
    {"", "gl.bufferData(0x1234, 4, GL.STATIC_DRAW)", GL_INVALID_ENUM, "Function: JSB_glBufferData\n", nullptr},
    {"", "gl.bufferData(GL.ARRAY_BUFFER, 4, 0x1234)", GL_INVALID_ENUM, "Function: JSB_glBufferData\n", nullptr},
    {"", "r = gl.checkFramebufferStatus(GL.RENDERBUFFER)", GL_INVALID_ENUM, "Function: JSB_glCheckFramebufferStatus\n",
     "r === 0"},
    {"", "gl.copyTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA4, 0, 0, 1, 1, 0)", GL_INVALID_ENUM,
     "Function: JSB_glCopyTexImage2D\n", nullptr},
    {"", "r = gl.createShader(0x1234)", GL_INVALID_ENUM, "Function: JSB_glCreateShader\n", "r === undefined"},
    {"", "gl.depthRange(1, 0)", GL_INVALID_OPERATION, "Function: JSB_glDepthRangef\n", nullptr},
    {"", "gl.drawArrays(GL.TRIANGLES, -1, 3)", GL_INVALID_VALUE, "Function: JSB_glDrawArrays\n", nullptr},
    {"", "gl.drawArrays(GL.TRIANGLES, 0, 4)", GL_INVALID_OPERATION, "Function: JSB_glDrawArrays\n", nullptr},
    {"", "gl.drawArrays(GL.TRIANGLES, 1, 3)", GL_INVALID_OPERATION, "Function: JSB_glDrawArrays\n", nullptr},
    {"gl.useProgram(null)", "gl.drawArrays(GL.TRIANGLES, 0, 3)", GL_INVALID_OPERATION, "Function: JSB_glDrawArrays\n",
     nullptr},
    {"", "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_INT, 0)", GL_INVALID_ENUM, "Function: JSB_glDrawElements\n",
     nullptr},
    {"", "gl.drawElements(GL.TRIANGLES, 1, GL.UNSIGNED_SHORT, 1)", GL_INVALID_OPERATION,
     "Function: JSB_glDrawElements\n", nullptr},
    {"", "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 2)", GL_INVALID_OPERATION,
     "Function: JSB_glDrawElements\n", nullptr},
    {"", "gl.drawElements(GL.TRIANGLES, -1, GL.UNSIGNED_SHORT, 0)", GL_INVALID_VALUE, "Function: JSB_glDrawElements\n",
     nullptr},
    {"gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, null)", "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0)",
     GL_INVALID_OPERATION, "Function: JSB_glDrawElements\n", nullptr},
    // An enabled attribute whose buffer is gone would read native memory.
    {"var gone = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, gone); "
     "gl.bufferData(GL.ARRAY_BUFFER, 64, GL.STATIC_DRAW); gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0); "
     "gl.deleteBuffer(gone); gl.bindBuffer(GL.ARRAY_BUFFER, vb)",
     "gl.drawArrays(GL.TRIANGLES, 0, 3)", GL_INVALID_OPERATION, "Function: JSB_glDrawArrays\n", nullptr},
    {"", "gl.enable(undefined)", GL_INVALID_ENUM, "Function: JSB_glEnable\n[ERROR]", nullptr},
    {"", "gl.enable(0x1234)", GL_INVALID_ENUM, "Function: JSB_glEnable\n", nullptr},
    {"", "gl.framebufferRenderbuffer(GL.RENDERBUFFER, GL.DEPTH_ATTACHMENT, GL.RENDERBUFFER, rb)", GL_INVALID_ENUM,
     "Function: JSB_glFramebufferRenderbuffer\n", nullptr},
    {"", "gl.framebufferRenderbuffer(GL.FRAMEBUFFER, 0x1234, GL.RENDERBUFFER, rb)", GL_INVALID_ENUM,
     "Function: JSB_glFramebufferRenderbuffer\n", nullptr},
    {"", "gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, tex, 1)", GL_INVALID_VALUE,
     "Function: JSB_glFramebufferTexture2D\n", nullptr},
    {"", "gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.TEXTURE_2D, tex, 0)",
     GL_INVALID_ENUM, "Function: JSB_glFramebufferTexture2D\n", nullptr},
    {"", "gl.pixelStorei(0x9242, 1)", GL_INVALID_ENUM, "Function: JSB_glPixelStorei\n", nullptr},
    {"", "gl.pixelStorei(null, 1)", GL_INVALID_ENUM, "Function: JSB_glPixelStorei\n", nullptr},
    {"", "gl.pixelStorei(GL.UNPACK_ALIGNMENT, 3)", GL_INVALID_VALUE, "Function: JSB_glPixelStorei\n",
     "gl.pixelStorei(GL.UNPACK_ALIGNMENT, 3), gl.getError() === GL.INVALID_VALUE"},
    {"", "gl.readPixels(0, 0, 2, 2, GL.LUMINANCE, GL.UNSIGNED_BYTE, px)", GL_INVALID_ENUM,
     "Function: JSB_glReadPixels\n", "px.every(function (b) { return b === 7; })"},
    // Reads and writes stop at the end of the script's array.
    {"", "gl.readPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, px.subarray(0, 15))", GL_INVALID_OPERATION,
     "Function: JSB_glReadPixels\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.readPixels(0, 0, 3, 2, GL.RGB, GL.UNSIGNED_BYTE, px.subarray(0, 18))", GL_INVALID_OPERATION,
     "Function: JSB_glReadPixels\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, 0x1234, GL.UNSIGNED_BYTE, null, 0)", GL_INVALID_ENUM,
     "Function: JSB_glTexImage2D\n", nullptr},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.FLOAT, null, 0)", GL_INVALID_ENUM,
     "Function: JSB_glTexImage2D\n", nullptr},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0)", GL_INVALID_OPERATION,
     "Function: JSB_glTexImage2D\n", nullptr},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, px.subarray(0, 15), 0)",
     GL_INVALID_OPERATION, "Function: JSB_glTexImage2D\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, px.subarray(0, 18), 4)",
     GL_INVALID_OPERATION, "Function: JSB_glTexImage2D\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, px, 3)", GL_INVALID_VALUE,
     "Function: JSB_glTexImage2D\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, px.subarray(0, 15), 0)",
     GL_INVALID_OPERATION, "Function: JSB_glTexSubImage2D\n", "px.every(function (b) { return b === 7; })"},
    {"", "gl.texParameteri(GL.TEXTURE_2D, 0x1234, 0)", GL_INVALID_ENUM, "Function: JSB_glTexParameteri\n", nullptr},
    {"", "gl.texParameterf(GL.RENDERBUFFER, GL.TEXTURE_MIN_FILTER, 1)", GL_INVALID_ENUM,
     "Function: JSB_glTexParameterf\n", nullptr},
    {"", "gl.uniformMatrix4fv(0, false, new Float32Array(15))", GL_INVALID_VALUE, "Function: JSB_glUniformMatrix4fv\n",
     nullptr},
    {"", "gl.uniformMatrix4fv(0, true, new Float32Array(16))", GL_INVALID_VALUE, "Function: JSB_glUniformMatrix4fv\n",
     nullptr},
    {"", "gl.vertexAttribPointer(0, 2, 0x1234, false, 8, 0)", GL_INVALID_ENUM, "Function: JSB_glVertexAttribPointer\n",
     nullptr},
    {"", "gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 256, 0)", GL_INVALID_VALUE,
     "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"", "gl.vertexAttribPointer(0, 2, GL.FLOAT, false, -4, 0)", GL_INVALID_VALUE,
     "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"", "gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, -4)", GL_INVALID_VALUE,
     "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"", "gl.vertexAttribPointer(0, 2, GL.SHORT, false, 3, 0)", GL_INVALID_OPERATION,
     "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"", "gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 2)", GL_INVALID_OPERATION,
     "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"gl.bindBuffer(GL.ARRAY_BUFFER, null)", "gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 16)",
     GL_INVALID_OPERATION, "Function: JSB_glVertexAttribPointer\n", nullptr},
    {"", "gl.vertexAttrib4fv(1, [1, 2, 3])", GL_INVALID_OPERATION, "Function: JSB_glVertexAttrib4fv\n", nullptr},
    {"", "gl.compressedTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, GL.ETC1_RGB8_OES, 64, px.subarray(0, 8))",
     GL_INVALID_OPERATION, "Function: JSB_glCompressedTexSubImage2D\n", nullptr},

    // Conversion and count failures: a reason, nothing recorded.
    {"", "gl.clearColor(NaN, 0, 0, 1)", 0,
     "Function: JSB_glClearColor\nError processing arguments[ERROR] Failed to invoke "
     "JSB_glClearColor",
     nullptr},
    {"", "gl.clearColor(true, 0, 0, 1)", 0, "Function: JSB_glClearColor\nError processing arguments", nullptr},
    {"", "gl.clearStencil(3, 4)", 0, "Function: JSB_glClearStencil\nInvalid number of arguments[ERROR] Failed to invoke",
     nullptr},
    {"", "gl.enable('blend')", 0, "Function: JSB_glEnable\nError processing arguments", nullptr},
    {"", "gl.uniform1fv(0, [])", 0,
     "Failed to get array datajsb: ERROR: File scripting/js-bindings/manual/jsb_opengl_manual.cpp", nullptr},
    {"", "gl.uniform1fv(0, new Float32Array(0))", 0, "Failed to get typed array data", nullptr},
    {"", "gl.bufferData(GL.ARRAY_BUFFER, {}, GL.STATIC_DRAW)", 0,
     "JSB_get_arraybufferview_dataptr: isn't a typed array!\n", nullptr},
    // An object of another kind is not taken for a texture.
    {"", "gl.bindTexture(GL.TEXTURE_2D, vb)", 0, "Function: JSB_glBindTexture\nError processing arguments", nullptr},
    // A location is an integer: the null getUniformLocation answers for a
    // missing name is refused, the uniform left as it was.
    {"", "gl.uniform4f(null, 1, 2, 3, 4)", 0, "Function: JSB_glUniform4f\nError processing arguments", nullptr},
    {"", "gl.uniform1iv(null, [1])", 0, "Function: JSB_glUniform1iv\nError processing arguments", nullptr},
    {"", "gl.uniformMatrix4fv(null, false, new Float32Array(16))", 0,
     "Function: JSB_glUniformMatrix4fv\nError processing arguments", nullptr},
};

} // namespace

TEST_F(WebGLTest, RefusedCallsRecordTheirErrorReportAndLeaveGLAlone)
{
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(eval(kBaseline));
        ASSERT_TRUE(eval(c.setup));
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_EQ(pendingGLError, 0u);
        const GLuint program = static_cast<GLuint>(evalInt("tp._id"));
        const std::vector<double> before = snapshot(program);

        testing::internal::CaptureStderr();
        se::Value result;
        const bool ran = eval(c.call, &result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ran);
        EXPECT_NE(err.find(c.report), std::string::npos) << err;

        EXPECT_EQ(snapshot(program), before);
        // Recorded once, and GL itself holds nothing: it was never called.
        EXPECT_EQ(evalText("gl.getError()"), std::to_string(c.error));
        EXPECT_EQ(evalText("gl.getError()"), "0");
        if (c.after) {
            EXPECT_EQ(evalText(c.after), "true") << c.after;
        }
    }
}

TEST_F(WebGLTest, ARecordedErrorReplacesAnEarlierOneAndComesBeforeGLsOwn)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eval("gl.enable(0x1234); gl.depthRange(1, 0);"));
    testing::internal::GetCapturedStderr();
    glBindTexture(0x1234, 0); // GL's own error
    EXPECT_EQ(evalText("[gl.getError(), gl.getError(), gl.getError()].join()"), "1282,1280,0");
}
