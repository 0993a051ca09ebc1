// Life of the GL object wrappers: a texture the script never deleted is
// deleted once its script object is collected (at the end of the frame, with
// its destroy line); a deleted one goes silently; shaders stay alive while
// GL may hand them back.
#include "WebGLTestSupport.h"

TEST_F(WebGLTest, ACollectedUndeletedTextureIsDestroyedAtTheEndOfTheFrame)
{
    const int kept = evalInt("(function () { var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t); "
                             "gl.bindTexture(GL.TEXTURE_2D, null); return t._id; })()");
    const int deleted = evalInt("(function () { var t = gl.createTexture(); gl.deleteTexture(t); "
                                "gl.deleteTexture(t); return t._id; })()");
    ASSERT_GT(kept, 0);
    ASSERT_GT(deleted, 0);
    EXPECT_EQ(textureMap.count(kept), 1u);
    EXPECT_EQ(textureMap.count(deleted), 0u);
    EXPECT_EQ(glIsTexture(deleted), GL_FALSE);

    testing::internal::CaptureStdout();
    engine->collectGarbage();
    // Collection only hands the wrappers to the release pool.
    const std::string duringCollection = testing::internal::GetCapturedStdout();
    EXPECT_EQ(glIsTexture(kept), GL_TRUE);

    testing::internal::CaptureStdout();
    drainReleasePool();
    const std::string atFrameEnd = testing::internal::GetCapturedStdout();

    EXPECT_EQ(duringCollection, "");
    EXPECT_EQ(atFrameEnd, "Destroy WebGLTexture (" + std::to_string(kept) + ") by GC\n");
    EXPECT_EQ(glIsTexture(kept), GL_FALSE);
    EXPECT_EQ(textureMap.count(kept), 0u);
}

TEST_F(WebGLTest, ShadersStayAliveUntilDeletedAndEveryKindDiesWithTheEngine)
{
    const int shader = evalInt("(function () { var s = gl.createShader(GL.VERTEX_SHADER); return s._id; })()");
    ASSERT_GT(shader, 0);
    engine->collectGarbage();
    drainReleasePool();
    // Kept by the binding: not collected, still a shader.
    EXPECT_EQ(shaderValueMap.count(shader), 1u);
    EXPECT_EQ(glIsShader(shader), GL_TRUE);

    ASSERT_TRUE(eval("var live = [gl.createBuffer(), gl.createRenderbuffer(), gl.createFramebuffer(), "
                     "gl.createProgram(), gl.createTexture()];"));
    const int buffer = evalInt("live[0]._id");
    const int renderbuffer = evalInt("live[1]._id");
    const int framebuffer = evalInt("live[2]._id");
    const int program = evalInt("live[3]._id");

    // At clean-up the wrappers go at once, and their GL objects with them.
    testing::internal::CaptureStdout();
    engine->cleanup();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Destroy WebGLBuffer (" + std::to_string(buffer) + ") by GC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Destroy WebGLRenderbuffer (" + std::to_string(renderbuffer) + ") by GC\n"), std::string::npos);
    EXPECT_NE(out.find("Destroy WebGLFramebuffer (" + std::to_string(framebuffer) + ") by GC\n"), std::string::npos);
    EXPECT_NE(out.find("Destroy WebGLProgram (" + std::to_string(program) + ") by GC\n"), std::string::npos);
    EXPECT_EQ(shaderValueMap.size(), 0u);
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
    EXPECT_EQ(glIsProgram(program), GL_FALSE);
    EXPECT_EQ(bufferMap.count(buffer), 0u);
}

TEST_F(WebGLTest, ARestartReadsTheDefaultFramebufferAgain)
{
    GLuint other = 0;
    glGenFramebuffers(1, &other);
    engine->cleanup();
    glBindFramebuffer(GL_FRAMEBUFFER, other);
    engine->addBindingRegistrar(jsb_make_gl_context_object);
    engine->addBindingRegistrar(JSB_register_opengl);
    ASSERT_TRUE(engine->launch());
    EXPECT_EQ(defaultFramebufferId, static_cast<GLint>(other));
    ASSERT_TRUE(eval("__gl.bindFramebuffer(0x8D40, null); __gl.getError()"));
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(other));
    glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
    glDeleteFramebuffers(1, &other);
}
