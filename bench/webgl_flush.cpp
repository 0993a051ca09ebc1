// Cost per command of the command-buffer replay for a 10,000-command batch
// shaped like a sprite renderer's frame: once with a counting GL table in
// place of the driver (the decode alone) and once on the headless Mesa
// driver with a real program, buffers and texture behind the commands.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <vector>

#include "../tests/native/gl/GLTestSupport.h"
#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_opengl_flush.h"

namespace {

// Every batch holds exactly this many commands, and ns_per_command divides by this count.
constexpr int kCommands = 10000;

// GL names and uniform locations are stored as floats because the batch is a float array and each
// one becomes an operand. A float holds integers exactly only up to 2^24.
struct Names {
    float program, texture, vertexBuffer, indexBuffer, matrix, colour, sampler;
};

// The batch: a group of 13 commands per sprite, repeated and cut at 10,000.
std::vector<float> makeBatch(const Names& n)
{
    // Commands are laid end to end, each a leading code followed by its operands, with no
    // separator between them.
    std::vector<float> batch;
    int commands = 0;
    // Once kCommands is reached the lambda ignores further commands, so the final group is cut
    // short. 13 × 769 = 9,997, so the 770th sprite contributes only its first three commands.
    auto add = [&](std::initializer_list<float> command) {
        if (commands < kCommands) {
            batch.insert(batch.end(), command);
            ++commands;
        }
    };
    // The loop test runs only between groups; the guard inside add is what stops at exactly
    // 10,000.
    for (int sprite = 0; commands < kCommands; ++sprite) {
        add({86, n.program});
        add({0, GL_TEXTURE0});
        add({6, GL_TEXTURE_2D, n.texture});
        add({3, GL_ARRAY_BUFFER, n.vertexBuffer});
        add({3, GL_ELEMENT_ARRAY_BUFFER, n.indexBuffer});
        add({96, 0, 2, GL_FLOAT, 0, 8, 0});
        add({41, 0});
        add({85, n.matrix, 0, 16, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        // This value cycles through sevenths with the sprite index (sprite 3 gives 3/7), so
        // neighbouring sprites do not send identical uniform data.
        add({80, n.colour, 4, 1, float(sprite % 7) / 7, 0.5f, 1});
        add({69, n.sampler, 0});
        add({10, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA});
        add({40, GL_BLEND});
        add({39, GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0});
    }
    return batch;
}

// Incremented by every counting entry and divided by the iteration count to give
// gl_calls_per_batch. It is zeroed after that benchmark so a rerun starts from 0.
long gCalls = 0;

// Replaces entries in two tables: the replay's command table and the engine's GL table, which
// holds the texture, buffer and vertex-attribute calls. The lambdas capture nothing, so they
// convert to plain function pointers.
void installCountingTables()
{
    webgl::CommandFunctions& f = webgl::commandFunctions();
    // Every entry the batch reaches counts; the others are never called.
    f.useProgram = [](GLuint) { ++gCalls; };
    f.uniformMatrix4fv = [](GLint, GLsizei, GLboolean, const GLfloat*) { ++gCalls; };
    f.uniform4fv = [](GLint, GLsizei, const GLfloat*) { ++gCalls; };
    f.uniform1i = [](GLint, GLint) { ++gCalls; };
    f.blendFunc = [](GLenum, GLenum) { ++gCalls; };
    f.enable = [](GLenum) { ++gCalls; };
    f.drawElements = [](GLenum, GLsizei, GLenum, const void*) { ++gCalls; };
    // The buffer-binding queries of the client-memory guard answer "bound".
    f.getIntegerv = [](GLenum, GLint* v) { *v = 1; };
    f.getVertexAttribiv = [](GLuint, GLenum, GLint* v) { *v = 1; };
    engine::gl::Functions& g = engine::gl::functions();
    g.activeTexture = [](GLenum) { ++gCalls; };
    g.bindTexture = [](GLenum, GLuint) { ++gCalls; };
    g.bindBuffer = [](GLenum, GLuint) { ++gCalls; };
    g.vertexAttribPointer = [](GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) { ++gCalls; };
    g.enableVertexAttribArray = [](GLuint) { ++gCalls; };
}

void BM_ReplayDecodeCountingGL(benchmark::State& state)
{
    installCountingTables();
    // The reset comes after the tables are swapped and before the batch is built and replayed, so
    // every timed replay starts from the state the reset leaves.
    engine::glstate::reset();
    // With no driver behind the tables, these names and locations are never checked; they only
    // fill the operands.
    const std::vector<float> batch = makeBatch({3, 2, 4, 5, 1, 2, 0});
    for (auto _ : state) {
        webgl::replayCommands(batch.data(), batch.size(), static_cast<uint32_t>(batch.size()));
        // The counters are written through function pointers, and ClobberMemory makes those writes
        // count as observable, so the work cannot be optimised away between iterations.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the value by the elapsed time, and kInvert flips the result into seconds per
    // command. For example, 2 ms per batch of 10,000 is reported as 200n.
    state.counters["ns_per_command"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCommands,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["gl_calls_per_batch"] = static_cast<double>(gCalls) / static_cast<double>(state.iterations());
    // Restoring both tables and the counter lets BM_ReplayMesa, or a rerun, start from the real
    // functions.
    webgl::resetCommandFunctions();
    engine::gl::resetFunctions();
    gCalls = 0;
}
BENCHMARK(BM_ReplayDecodeCountingGL)->Unit(benchmark::kMicrosecond);

void BM_ReplayMesa(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto view = gltest::makeView(64, 64, 4, 0, 2);
    // Resetting both tables before any GL work puts the driver behind the replay, whichever
    // benchmark ran first.
    engine::gl::resetFunctions();
    webgl::resetCommandFunctions();
    engine::glstate::reset();

    const char* vs = "attribute vec2 a_pos; uniform mat4 u_mvp; varying vec2 v_uv;"
                     "void main() { v_uv = a_pos; gl_Position = u_mvp * vec4(a_pos * 0.1, 0.0, 1.0); }";
    const char* fs = "precision mediump float; uniform vec4 u_color; uniform sampler2D u_tex; varying vec2 v_uv;"
                     "void main() { gl_FragColor = u_color * texture2D(u_tex, v_uv); }";
    auto compile = [](GLenum type, const char* source) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fs));
    // An attribute binding takes effect only at the next link, so this call must come before
    // glLinkProgram; it fixes a_pos at index 0.
    glBindAttribLocation(program, 0, "a_pos");
    glLinkProgram(program);
    GLuint buffers[2], texture = 0;
    glGenBuffers(2, buffers);
    // Four corners at two floats each, plus six indices forming two triangles, matching the
    // six-index draw in every sprite group.
    const float quad[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLushort indices[] = {0, 1, 2, 0, 2, 3};
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // 2 × 2 texels × 4 bytes of RGBA = 16 bytes.
    const uint8_t white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // The default minifying filter uses mipmaps. Without this line the texture has none, so it
    // would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // The setup above bound buffers and a texture with direct GL calls, not through
    // engine::glstate, so the cache is reset once more before the replay.
    engine::glstate::reset();

    const std::vector<float> batch =
        makeBatch({float(program), float(texture), float(buffers[0]), float(buffers[1]),
                   float(glGetUniformLocation(program, "u_mvp")), float(glGetUniformLocation(program, "u_color")),
                   float(glGetUniformLocation(program, "u_tex"))});
    for (auto _ : state) {
        webgl::replayCommands(batch.data(), batch.size(), static_cast<uint32_t>(batch.size()));
        // glFinish waits for the driver to finish the batch. It runs with the timer paused, so the
        // measured time covers the replay and whatever driver work happens during the calls
        // themselves.
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    // The error flag is read once after every iteration has run, so an error is noticed but not
    // tied to any one batch.
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("GL reported an error during the replay");
    state.counters["ns_per_command"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCommands,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayMesa)->Unit(benchmark::kMicrosecond);

} // namespace
