// What the WebGL binding refuses to hand to the GL's compiler: sources far
// beyond any game's shaders, in every way the compiler's cost grows
// (expressions, nesting, call chains and fan-out, branches, macro
// expansion, uniforms); and what it lets through: ordinary shaders with
// macros, functions, loops and branches.
#include <gtest/gtest.h>

#include <string>

#include "scripting/js-bindings/manual/jsb_opengl_shader_limits.h"

namespace {

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Joins before, index and after for each index from 0 to count-1. For example, count 2 gives
// "uniform bool u0;uniform bool u1;".
std::string numbered(const std::string& before, const std::string& after, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += before + std::to_string(i) + after;
    return out;
}

// A chain of functions, each calling the one before `calls` times.
std::string callChain(int length, int calls)
{
    // f0 is the only function that calls nothing. Every later f(i) sums `calls` calls to f(i-1),
    // so full inlining grows as calls^(length-1): callChain(40, 2) reaches f0 2^39 times.
    std::string out = "float f0(float x) { return x + 1.0; }\n";
    for (int i = 1; i < length; ++i) {
        out += "float f" + std::to_string(i) + "(float x) { return 0.0";
        for (int c = 0; c < calls; ++c)
            out += " + f" + std::to_string(i - 1) + "(x)";
        out += "; }\n";
    }
    // main calls the last function so the whole chain is reachable.
    return out + "void main() { gl_FragColor = vec4(f" + std::to_string(length - 1) + "(0.0)); }\n";
}

const char* const kOrdinary = R"GLSL(
#ifdef GL_ES
precision mediump float;
#endif
#define LIGHTS 4
#define SATURATE(x) clamp(x, 0.0, 1.0)
#define LAMBERT(n, l) SATURATE(dot(n, l))
uniform sampler2D u_texture;
uniform vec3 u_lightDirections[LIGHTS];
uniform vec4 u_lightColors[LIGHTS];
uniform mat4 u_matrix;
uniform float u_alphaThreshold;
varying vec2 v_uv;
varying vec3 v_normal;

vec3 shade(vec3 normal, vec3 base) {
    vec3 sum = vec3(0.0);
    for (int i = 0; i < LIGHTS; ++i) {
        float d = LAMBERT(normal, -u_lightDirections[i]);
        sum += base * u_lightColors[i].rgb * d * u_lightColors[i].a;
    }
    return sum;
}

vec4 tone(vec4 c) { return vec4(c.rgb / (c.rgb + vec3(1.0)), c.a); }

void main() {
    vec4 base = texture2D(u_texture, v_uv);
    if (base.a < u_alphaThreshold) discard;
    vec3 n = normalize(v_normal);
    gl_FragColor = tone(vec4(shade(n, base.rgb), base.a > 0.5 ? 1.0 : base.a));
}
)GLSL";

TEST(ShaderLimits, OrdinaryShadersPass)
{
    ShaderLimits limits;
    // 4096 * 4 = 16384 uniform components, the bound named in the refusals below.
    limits.maxUniformComponents = 4096 * 4;
    EXPECT_EQ(shaderSourceRefusal(kOrdinary, limits), "");
    EXPECT_EQ(shaderSourceRefusal("", limits), "");
    // At the limits themselves.
    EXPECT_EQ(shaderSourceRefusal("void main() { float x = 1.0" + repeat("+1.0", 998) + "; }", limits), "");
    // A chain of depth 60 with one call each stays within the depth of 64 that the 10,000-deep
    // chain is refused against.
    EXPECT_EQ(shaderSourceRefusal(callChain(60, 1), limits), "");
    // 16384 bools take exactly 16384 components; one more is refused below.
    EXPECT_EQ(shaderSourceRefusal(numbered("uniform bool u", ";", 16384) + "void main() {}", limits), "");
}

TEST(ShaderLimits, SourcesBeyondTheCompilerAreRefused)
{
    // reason is a fragment that must appear somewhere in the refusal text, not the whole message.
    struct Case {
        const char* what;
        std::string source;
        const char* reason;
    };
    const Case cases[] = {
        {"10,000 nested calls", callChain(10000, 1), "at most 64"},
        {"calls fanning out", callChain(40, 2), "program size after inlining"},
        {"a 10,000-operator expression", "void main() { float x = 1.0" + repeat("+1.0", 10000) + "; }",
         "operators in one statement 1001, at most 1000"},
        {"deep parentheses", "void main() { float x = " + repeat("(", 500) + "1.0" + repeat(")", 500) + "; }",
         "nesting depth 129"},
        {"16,385 bool uniforms", numbered("uniform bool u", ";", 16385) + "void main() {}",
         "uniform components 16385, at most 16384"},
        {"a uniform array too large", "uniform mat4 m[1025]; void main() {}", "uniform components 16400"},
        {"16,385 branches", "uniform bool u; void main() { float x = 0.0;" + repeat("if (u) x += 1.0;", 16385) + "}",
         "program size after inlining"},
        {"macros doubling at every level",
         "#define A0 x+x\n" + numbered("#define A", "", 0) + [] {
             // Each A(i) expands to two copies of A(i-1), so A39 holds 2^39 copies of x+x. The
             // expected count 549755813889 is 2^39 + 1.
             std::string out;
             for (int i = 1; i < 40; ++i)
                 out += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
             return out;
         }() + "void main() { float x = 1.0; x = A39; }",
         "operators in one statement 549755813889"},
        {"a macro called in its own arguments",
         "#define D(a) (a+a+a+a)\nvoid main() { float x = " + repeat("D(", 30) + "1.0" + repeat(")", 30) + "; }",
         "operators in one statement far beyond"},
        {"a megabyte of text", std::string(2 << 20, ' '), "source bytes 2097152, at most 1048576"},
    };
    ShaderLimits limits;
    limits.maxUniformComponents = 4096 * 4;
    for (const Case& c : cases) {
        const std::string refusal = shaderSourceRefusal(c.source, limits);
        // A substring search lets each message carry more text than the expected reason.
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
    }
}

} // namespace
