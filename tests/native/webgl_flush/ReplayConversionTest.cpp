// Operand conversions and strides of the replay, seen through a recording
// GL table (no driver): what exactly reaches GL for a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "GLTestSupport.h"
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"

namespace {

// One recorded GL call. It holds the call's name and its scalar operands widened to double, so
// integer and float arguments compare alike. For array and offset entries it also holds the raw
// pointer GL was handed, which stays null for every other entry.
struct Call {
    const char* name;
    std::vector<double> args;
    const void* pointer = nullptr;
};
// Points at the running fixture's calls vector between SetUp and TearDown. The lambdas placed in
// the command table capture nothing, so they reach the fixture's log only through this global. It
// is null outside a test, so record must not run there.
std::vector<Call>* gCalls = nullptr;

// Appends to the current test's log in call order. Tests index the log by position, so the order
// of entries is the order the replay issued them.
void record(const char* name, std::vector<double> args, const void* pointer = nullptr)
{
    gCalls->push_back({name, std::move(args), pointer});
}

class ReplayConversionTest : public ::testing::Test {
protected:
    // Points the replay's command table at recording lambdas, so each test sees the operands after
    // the replay has converted them, with no driver involved. pendingGLError is cleared so that an
    // error from an earlier test cannot leak into this one.
    void SetUp() override
    {
        gCalls = &calls;
        pendingGLError = 0;
        webgl::CommandFunctions& f = webgl::commandFunctions();
        f.clear = [](GLbitfield m) { record("clear", {double(m)}); };
        f.finish = [] { record("finish", {}); };
        f.stencilFunc = [](GLenum func, GLint ref, GLuint mask) {
            record("stencilFunc", {double(func), double(ref), double(mask)});
        };
        f.colorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
            record("colorMask", {double(r), double(g), double(b), double(a)});
        };
        // The float array forms record only the pointer, so a test can check that the values are
        // handed to GL in place inside the batch. uniform1iv instead copies its n values, because
        // they are converted ints and cannot point into the float batch.
        f.uniform1fv = [](GLint l, GLsizei n, const GLfloat* v) { record("uniform1fv", {double(l), double(n)}, v); };
        f.uniform4fv = [](GLint l, GLsizei n, const GLfloat* v) { record("uniform4fv", {double(l), double(n)}, v); };
        f.uniform1iv = [](GLint l, GLsizei n, const GLint* v) {
            std::vector<double> args{double(l), double(n)};
            for (GLsizei i = 0; i < n; ++i)
                args.push_back(v[i]);
            record("uniform1iv", args);
        };
        f.uniformMatrix4fv = [](GLint l, GLsizei n, GLboolean t, const GLfloat* v) {
            record("uniformMatrix4fv", {double(l), double(n), double(t)}, v);
        };
        // Buffers read as bound, so pointers and draws reach the table.
        f.getIntegerv = [](GLenum, GLint* v) { *v = 1; };
        f.getVertexAttribiv = [](GLuint, GLenum, GLint* v) { *v = 1; };
        // The byte offset is recorded as the pointer value, so a test can check that it reaches GL
        // unchanged as an address-sized integer.
        f.drawElements = [](GLenum m, GLsizei n, GLenum t, const void* offset) {
            record("drawElements", {double(m), double(n), double(t)}, offset);
        };
        f.framebufferRenderbuffer = [](GLenum t, GLenum a, GLenum rt, GLuint r) {
            record("framebufferRenderbuffer", {double(t), double(a), double(rt), double(r)});
        };
        f.renderbufferStorage = [](GLenum t, GLenum i, GLsizei w, GLsizei h) {
            record("renderbufferStorage", {double(t), double(i), double(w), double(h)});
        };
    }
    // Restores the real command table before gCalls is nulled. Otherwise a later replay could
    // reach a recording lambda that dereferences a null log.
    void TearDown() override
    {
        webgl::resetCommandFunctions();
        gCalls = nullptr;
        pendingGLError = 0;
    }

    // count is measured in floats. A negative count replays the whole batch; any other value is
    // cast to uint32_t and passed as the limit.
    webgl::ReplayResult run(const std::vector<float>& batch, long count = -1)
    {
        return webgl::replayCommands(batch.data(), batch.size(),
                                     count < 0 ? static_cast<uint32_t>(batch.size()) : static_cast<uint32_t>(count));
    }

    std::vector<Call> calls;
    gltest::CountingGL cachedGL; // the cache-tracked entries, recorded too
};

// A count of 0 stops before the first opcode, even though two floats are present. With count 2,
// the opcode-14 command runs exactly once and its operand 16384 passes through unchanged.
TEST_F(ReplayConversionTest, ClearOnceAndCountZeroCallsNothing)
{
    const std::vector<float> batch = {14, 16384};
    run(batch, 0);
    EXPECT_TRUE(calls.empty());
    run(batch, 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].name, "clear");
    EXPECT_EQ(calls[0].args[0], 16384);
}

TEST_F(ReplayConversionTest, OperandConversionsSaturate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // This is three opcode-57 commands, each taking func (unsigned), ref (signed) and mask
    // (unsigned). First, -5 gives 0, NaN gives 0 and 1e10 gives 4294967295. Second, 1.9 gives 1,
    // -1e10 gives -2147483648 and -0.5 truncates to 0. Third, NaN gives 0, 1e10 gives 2147483647
    // and 7.99 gives 7.
    run({57, -5, nan, 1e10f, 57, 1.9f, -1e10f, -0.5f, 57, nan, 1e10f, 7.99f});
    ASSERT_EQ(calls.size(), 3u);
    // u: negative and NaN give 0, beyond the range the largest value; s: NaN
    // gives 0, beyond the range the nearest bound; both truncate toward zero.
    EXPECT_EQ(calls[0].args, (std::vector<double>{0, 0, 4294967295.0}));
    EXPECT_EQ(calls[1].args, (std::vector<double>{1, -2147483648.0, 0}));
    EXPECT_EQ(calls[2].args, (std::vector<double>{0, 2147483647.0, 7}));
    // colorMask keeps the low 8 bits of the converted flag.
    calls.clear();
    // Opcode 18 with 256, 1, 257 and -1 yields 0, 1, 1 and 255. So 256 keeps only its zero low
    // byte, and -1 is not clamped to 0 before its low 8 bits are taken.
    run({18, 256, 1, 257, -1});
    EXPECT_EQ(calls[0].args, (std::vector<double>{0, 1, 1, 255}));
}

TEST_F(ReplayConversionTest, ArrayFormsAndStrides)
{
    // Each array command is the opcode, a location, a count of floats, then those floats. Opcode
    // 68 hands GL 2 floats at batch index 3. Opcode 80 carries 8 floats, which reach uniform4fv as
    // 2 vectors. Opcode 70 truncates 1.9 and -1.9 to 1 and -1.
    std::vector<float> batch = {68, 3, 2, 0.5f, 0.25f, 80, 3, 8, 1, 2, 3, 4, 5, 6, 7, 8, 70, 1, 2, 1.9f, -1.9f};
    const size_t matrixAt = batch.size();
    // The matrix command is opcode 85, location 0, transpose 0 and a count of 16, followed by 16
    // floats. Its values therefore start 4 floats after the opcode.
    batch.insert(batch.end(), {85, 0, 0, 16});
    for (int i = 0; i < 16; ++i)
        batch.push_back(float(i));
    // Opcode 42 records as finish. It can only be found if the replay advanced past all 16 matrix
    // floats.
    batch.insert(batch.end(), {42});
    ASSERT_EQ(run(batch).stop, webgl::ReplayStop::None);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_STREQ(calls[0].name, "uniform1fv");
    EXPECT_EQ(calls[0].args, (std::vector<double>{3, 2}));
    EXPECT_EQ(calls[0].pointer, batch.data() + 3); // in place
    EXPECT_STREQ(calls[1].name, "uniform4fv");
    EXPECT_EQ(calls[1].args, (std::vector<double>{3, 2}));
    EXPECT_STREQ(calls[2].name, "uniform1iv");
    EXPECT_EQ(calls[2].args, (std::vector<double>{1, 2, 1, -1}));
    EXPECT_STREQ(calls[3].name, "uniformMatrix4fv");
    EXPECT_EQ(calls[3].args, (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(calls[3].pointer, batch.data() + matrixAt + 4);
    // The next command starts 20 floats after the matrix opcode.
    EXPECT_STREQ(calls[4].name, "finish");
}

// The 200 values 0.5 through 199.5 are all converted and passed on. That makes 202 recorded args:
// the location, the count and 200 truncated ints, the last one being 199.
TEST_F(ReplayConversionTest, LongIntegerArraysUseAHeapBuffer)
{
    std::vector<float> batch = {70, 4, 200};
    for (int i = 0; i < 200; ++i)
        batch.push_back(float(i) + 0.5f);
    ASSERT_EQ(run(batch).stop, webgl::ReplayStop::None);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 202u);
    EXPECT_EQ(calls[0].args[201], 199);
}

TEST_F(ReplayConversionTest, DepthStencilCommands)
{
    // Opcode 53 with storage format 34041 reaches GL as 0x88F0. Opcode 44 with attachment 33306
    // becomes two calls, a depth one and then a stencil one, while GL_COLOR_ATTACHMENT0 passes
    // through as a single call.
    run({53, 36161, 34041, 64, 64, 44, 36160, 33306, 36161, 7, 44, 36160, GL_COLOR_ATTACHMENT0, 36161, 8});
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args, (std::vector<double>{36161, 0x88F0, 64, 64}));
    EXPECT_EQ(calls[1].args, (std::vector<double>{36160, GL_DEPTH_ATTACHMENT, 36161, 7}));
    EXPECT_EQ(calls[2].args, (std::vector<double>{36160, GL_STENCIL_ATTACHMENT, 36161, 7}));
    EXPECT_EQ(calls[3].args, (std::vector<double>{36160, GL_COLOR_ATTACHMENT0, 36161, 8}));
}

TEST_F(ReplayConversionTest, OffsetsAndCachedCommands)
{
    // The replay substitutes defaultFramebufferId for framebuffer 0, and 42 makes that
    // substitution visible. The value is restored at the end because it is a global that outlives
    // the test.
    defaultFramebufferId = 42;
    // The batch is 39 (drawElements with byte offset 12), then 96 (attribute 1, size 2, GL_FLOAT,
    // not normalized, stride 8, offset 16.7), then two opcode-4 binds of framebuffer 0 and
    // framebuffer 9.
    run({39, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 12, 96, 1, 2, GL_FLOAT, 0, 8, 16.7f, 4, 36160, 0, 4, 36160, 9});
    // Only drawElements goes through the command table. The attribute pointer and the framebuffer
    // binds go through the cache-tracked entries, so they are checked on cachedGL, where the
    // offset 16.7 has been truncated to 16.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pointer, reinterpret_cast<const void*>(12));
    ASSERT_EQ(cachedGL.count("vertexAttribPointer"), 1);
    EXPECT_EQ(cachedGL.calls("vertexAttribPointer")[0], (std::vector<long long>{1, 2, GL_FLOAT, 0, 8, 16}));
    ASSERT_EQ(cachedGL.count("bindFramebuffer"), 2);
    EXPECT_EQ(cachedGL.calls("bindFramebuffer")[0], (std::vector<long long>{36160, 42}));
    EXPECT_EQ(cachedGL.calls("bindFramebuffer")[1], (std::vector<long long>{36160, 9}));
    defaultFramebufferId = 0;
}

} // namespace
