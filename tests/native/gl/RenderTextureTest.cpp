// The off-screen render target: its initial fields, the off-screen pass, and
// the state its copy pass restores on a real context.
#include "GLTestSupport.h"
#include "platform/RenderTexture.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// A target built with only a window size owns no GL objects yet, so every name it reports is 0 and
// every location is -1.
TEST(RenderTextureTest, FreshTargetHoldsNothingAndDeletesNothing) {
    gltest::CountingGL gl;
    {
        RenderTexture target(1125, 2436);
        EXPECT_EQ(target.texture(), 0u);
        EXPECT_EQ(target.offscreenFramebuffer(), 0u);
        EXPECT_EQ(target.targetFramebuffer(), 0xFFFFFFFFu);
        EXPECT_EQ(target.vertexBuffer() | target.indexBuffer() | target.vertexArray() |
                      target.renderbuffer(0) | target.renderbuffer(1) | target.program(),
                  0u);
        EXPECT_EQ(target.positionAttribute(), -1);
        EXPECT_EQ(target.texCoordAttribute(), -1);
        EXPECT_EQ(target.samplerUniform(), -1);
        EXPECT_FLOAT_EQ(target.windowWidth(), 1125.f);
        EXPECT_FLOAT_EQ(target.windowHeight(), 2436.f);

        // With nothing created, the pass binds the still-zero off-screen framebuffer and sets a
        // 0,0,0,0 viewport rather than one of the window's size.
        target.beginOffscreen();
        ASSERT_EQ(gl.count("viewport"), 1);
        EXPECT_EQ(gl.calls("viewport")[0], (std::vector<long long>{0, 0, 0, 0}));
        EXPECT_EQ(gl.calls("bindFramebuffer")[0], (std::vector<long long>{GL_FRAMEBUFFER, 0}));
        // Clearing here leaves only the destructor's calls in the counts checked after the scope.
        gl.clear();
    }
    EXPECT_EQ(gl.count("deleteBuffers") + gl.count("deleteTextures") +
                  gl.count("deleteFramebuffers") + gl.count("deleteRenderbuffers") +
                  gl.count("deleteProgram") + gl.count("deleteVertexArrays"),
              0);
}

// Running once with blend on and once with it off catches a restore that always enables or always
// disables it.
TEST(RenderTextureTest, CopyPassRestoresTheSwitchesItTurnedOff) {
    auto view = gltest::makeView();
    for (bool blendOn : {true, false}) {
        SCOPED_TRACE(blendOn ? "blend on" : "blend off");
        if (blendOn) glEnable(GL_BLEND);
        else glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        // Green is masked off, so a restore to an all-true mask would fail the checks below.
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);

        RenderTexture target(16, 12);
        target.presentOffscreen();

        EXPECT_EQ(glIsEnabled(GL_BLEND), blendOn ? GL_TRUE : GL_FALSE);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_EQ(mask[1], GL_FALSE);
        EXPECT_EQ(mask[3], GL_TRUE);
        // Draining every pending error keeps the refused draw from failing the next round's
        // checks.
        while (glGetError() != GL_NO_ERROR) {
            // The target has no resources of its own: its draw is refused by GL.
        }
    }
}

}  // namespace
