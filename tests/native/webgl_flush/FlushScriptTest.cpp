// "_flushCommands" called from scripts: argument handling, reports, the
// batch forms a script can hand over, and the wrappers a delete resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../webgl/WebGLTestSupport.h"

namespace {

// Tests that scripts can hand batches of encoded GL commands to "_flushCommands" along with a
// float count and a third number, and that malformed calls log an error without running anything.
// It also checks that a refused or overrunning command stops the batch and records a GL error, and
// that commands reading client memory are skipped and counted. Each test runs script through the
// fixture's eval helpers. It captures standard error or output to match the binding's reports,
// then checks the result in GL state, pixels or the binding's texture map.
class FlushScriptTest : public WebGLTest {
protected:
    std::vector<int> centrePixel()
    {
        // Zero-filled so that a failed read leaves {0, 0, 0, 0} rather than garbage; (8, 8) is one
        // RGBA pixel, returned as four 0–255 ints, so opaque blue reads {0, 0, 255, 255}.
        uint8_t pixel[4] = {};
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return std::vector<int>(pixel, pixel + 4);
    }
};

TEST_F(FlushScriptTest, ArgumentFailuresReplayNothing)
{
    struct Case {
        const char* call;
        std::vector<std::string> lines;
    };
    // Each call is malformed in exactly one argument, and each expected line must appear somewhere
    // in the captured standard error; the typed-array case with {} expects two lines, one from the
    // pointer helper and one from the binding.
    const std::vector<Case> cases = {
        {"gl._flushCommands(2, batch)", {"Function: JSB_glFlushCommand\nInvalid number of arguments[ERROR]"}},
        {"gl._flushCommands('2', batch, 0)", {"Function: JSB_glFlushCommand\narg0 isn't a number![ERROR]"}},
        {"gl._flushCommands(2, {}, 0)",
         {"JSB_get_arraybufferview_dataptr: isn't a typed array!\n",
          "Function: JSB_glFlushCommand\nConvert arg1 as typed array failed![ERROR]"}},
        {"gl._flushCommands(2, 'text', 0)", {"Function: JSB_glFlushCommand\nConvert arg1 as typed array failed![ERROR]"}},
        {"gl._flushCommands(2, batch, null)", {"Function: JSB_glFlushCommand\narg2 isn't a number![ERROR]"}},
    };
    // Setting a known stencil clear value of 1 lets the check inside the loop show that none of
    // the refused calls replayed any part of the batch.
    ASSERT_TRUE(eval("var batch = new Float32Array([17, 9]); gl.clearStencil(1);"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        EXPECT_EQ(evalText(c.call), "undefined");
        const std::string err = testing::internal::GetCapturedStderr();
        // Every refusal is expected to name the binding's source file and to end with the "Failed
        // to invoke" line checked below.
        EXPECT_NE(err.find("jsb: ERROR: File scripting/js-bindings/manual/jsb_opengl_flush.cpp"), std::string::npos)
            << err;
        for (const auto& line : c.lines)
            EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke JSB_glFlushCommand, location: "), std::string::npos);
        EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), 1);
    }
    // Undefined and null are batches without data; a zero count replays nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(eval("gl._flushCommands(0, null, 0); gl._flushCommands(0, undefined, true)"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FlushScriptTest, BatchFormsDrawTheSameFrame)
{
    // clearColor(0, 0, 1, 1); clear(COLOR_BUFFER_BIT), as Float32Array,
    // Uint8Array over its bytes, ArrayBuffer, and a view at an odd offset.
    ASSERT_TRUE(eval(R"JS(
      var cmds = new Float32Array([15, 0, 0, 1, 1, 14, 16384]);
      var bytes = new Uint8Array(cmds.buffer);
      var odd = new Uint8Array(cmds.byteLength + 1);
      odd.set(bytes, 1);
      var oddView = new Uint8Array(odd.buffer, 1, cmds.byteLength);
    )JS"));
    // The same seven floats arrive as a Float32Array, as a byte view over it, as a bare
    // ArrayBuffer, and as a view starting at byte 1, where the floats are not 4-byte aligned
    // within their buffer.
    for (const char* batch : {"cmds", "bytes", "cmds.buffer", "oddView"}) {
        SCOPED_TRACE(batch);
        // Clearing to transparent black before each form stops a blue pixel left by the previous
        // iteration from passing this one.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        testing::internal::CaptureStderr();
        // The count 7 matches the seven floats of cmds; an empty standard error shows that no form
        // was rejected.
        ASSERT_TRUE(eval(std::string("gl._flushCommands(7, ") + batch + ", 0)"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(centrePixel(), (std::vector<int>{0, 0, 255, 255}));
    }
}

TEST_F(FlushScriptTest, RefusedFramebufferTargetIsReportedAndRecorded)
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(eval("var fb = gl.createFramebuffer(); gl.clearColor(1, 1, 1, 1);"));
    testing::internal::CaptureStderr();
    // The leading command uses the target 36161 rather than the 36160 used as FRAMEBUFFER below,
    // followed by a clear; the expectations show that the refusal also stops the clear, so the
    // white clear colour never reaches the pixel.
    ASSERT_TRUE(eval("gl._flushCommands(5, new Float32Array([4, 36161, fb._id, 14, 16384]), 0)"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Function: JSB_glFlushCommand\n[ERROR] Failed to invoke JSB_glFlushCommand"), std::string::npos)
        << err;
    // The view's default framebuffer may not be GL name 0, so the binding is compared against what
    // the view reports.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), GLint(view->defaultFramebuffer()));
    EXPECT_EQ(centrePixel(), (std::vector<int>{0, 0, 0, 0}));
    // The refusal leaves a single INVALID_ENUM, and the second read shows that it was consumed.
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_ENUM);
    EXPECT_EQ(evalInt("gl.getError()"), GL_NO_ERROR);

    // [4, FRAMEBUFFER, 0] binds the default framebuffer.
    ASSERT_TRUE(eval("gl.bindFramebuffer(GL.FRAMEBUFFER, fb); gl._flushCommands(3, new Float32Array([4, 36160, 0]), 0)"));
    // A framebuffer name of 0 in a batch is mapped to the view's default framebuffer and not to GL
    // name 0.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), GLint(view->defaultFramebuffer()));
}

TEST_F(FlushScriptTest, CountBeyondTheDataStopsAtTheData)
{
    testing::internal::CaptureStderr();
    // The count of 1000 exceeds the three floats supplied, so the last opcode has no data left for
    // its argument.
    ASSERT_TRUE(eval("gl._flushCommands(1000, new Float32Array([17, 4, 17]), 0)"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Function: JSB_glFlushCommand\nCommand reaches past the end of the batch"), std::string::npos) << err;
    // The value 4, the batch's second float, shows that the command that fit completely ran before
    // the overrun stopped the replay.
    EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), 4);
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_OPERATION);
}

// Commands that would make GL read native memory are skipped while the rest
// of the batch runs; one line per batch reports them.
TEST_F(FlushScriptTest, SkippedCommandsAreReportedOnce)
{
    testing::internal::CaptureStderr();
    // With no ARRAY_BUFFER bound, attribute pointers in the batch would address client memory; the
    // disable afterwards leaves attribute 0 as the test found it.
    ASSERT_TRUE(eval("gl.bindBuffer(GL.ARRAY_BUFFER, null);"
                     "gl._flushCommands(15, new Float32Array([41, 0, 96, 0, 4, 5126, 0, 0, 1e9, 38, 4, 0, 3, 17, 6]), 0);"
                     "gl.disableVertexAttribArray(0)"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Function: JSB_glFlushCommand\nSkipped 2 command(s) that would read memory outside GL "
                       "buffers (first: command 96)\n"),
              std::string::npos)
        << err;
    // Skipping a command is not a failure of the call, so the usual "Failed to invoke" line must
    // not appear.
    EXPECT_EQ(err.find("Failed to invoke"), std::string::npos) << err;
    // The final value 6 comes from the batch's last command, which shows that replay went on past
    // the skipped ones.
    EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), 6);
    EXPECT_EQ(evalInt("gl.getError()"), GL_INVALID_OPERATION);
}

TEST_F(FlushScriptTest, DeleteByCommandResetsTheWrapper)
{
    ASSERT_TRUE(eval("var t = gl.createTexture(); var name = t._id;"));
    const GLuint name = static_cast<GLuint>(evalInt("name"));
    // The name may be known to GL or only to the binding's texture map, so either one is accepted
    // as proof that it exists.
    ASSERT_TRUE(glIsTexture(name) || textureMap.count(name));
    ASSERT_TRUE(eval("gl._flushCommands(2, new Float32Array([31, name]), 0)"));
    // Deleting through a batch command removes the binding's map entry, which is why the wrapper
    // then reports itself as no longer a texture.
    EXPECT_EQ(textureMap.count(name), 0u);
    EXPECT_EQ(evalText("gl.isTexture(t)"), "false");
    // Collecting the script object later deletes nothing more.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(eval("t = null;"));
    // Collecting the garbage and then draining the release pool lets the wrapper's finalizer run
    // now; a second delete would print "Destroy WebGLTexture" to standard output.
    engine->collectGarbage();
    drainReleasePool();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Destroy WebGLTexture"), std::string::npos);
}

} // namespace
