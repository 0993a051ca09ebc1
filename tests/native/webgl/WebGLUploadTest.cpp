// texImage2D and texSubImage2D from scripts against a CPU model of what the
// texture must hold: a table of texture sizes, sub-image offsets, unpack
// alignments, formats and types (packed 16-bit ones too) and the two WebGL
// unpack switches. Each texture is read back by drawing it, texel for texel,
// into an RGBA framebuffer. The script's array must come out unchanged, and
// uploading it twice must give the same texture.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "WebGLTestSupport.h"

namespace {

constexpr GLenum kPacked4444 = 0x8033;
constexpr GLenum kPacked5551 = 0x8034;
constexpr GLenum kPacked565 = 0x8363;

struct Rgba {
    int r, g, b, a;
};

int bytesPerPixel(GLenum format, GLenum type)
{
    if (type != GL_UNSIGNED_BYTE)
        return 2;
    switch (format) {
    case GL_RGBA:
        return 4;
    case GL_RGB:
        return 3;
    case GL_LUMINANCE_ALPHA:
        return 2;
    default:
        return 1;
    }
}

int alignedStride(int rowBytes, int alignment) { return (rowBytes + alignment - 1) / alignment * alignment; }

// The alignment the binding chooses when the script gives 0.
int automaticAlignment(int rowBytes)
{
    return rowBytes % 8 == 0 ? 8 : rowBytes % 4 == 0 ? 4 : rowBytes % 2 == 0 ? 2 : 1;
}

int expand(int value, int bits) { return (value * 255 * 2 + ((1 << bits) - 1)) / (2 * ((1 << bits) - 1)); }

// One source pixel as the sampler returns it (RGBA, 8 bits), after the
// premultiply switch when it is on.
Rgba modelPixel(const uint8_t* p, GLenum format, GLenum type, bool premultiply)
{
    if (type == kPacked565) {
        const int v = p[0] | (p[1] << 8);
        return {expand(v >> 11, 5), expand((v >> 5) & 63, 6), expand(v & 31, 5), 255};
    }
    if (type == kPacked4444) {
        const int v = p[0] | (p[1] << 8);
        int r = v >> 12, g = (v >> 8) & 15, b = (v >> 4) & 15, a = v & 15;
        if (premultiply) {
            r = (r * a + 7) / 15;
            g = (g * a + 7) / 15;
            b = (b * a + 7) / 15;
        }
        return {r * 17, g * 17, b * 17, a * 17};
    }
    if (type == kPacked5551) {
        const int v = p[0] | (p[1] << 8);
        int r = v >> 11, g = (v >> 6) & 31, b = (v >> 1) & 31, a = v & 1;
        if (premultiply && !a)
            r = g = b = 0;
        return {expand(r, 5), expand(g, 5), expand(b, 5), a * 255};
    }
    auto mul = [&](int c, int a) { return premultiply ? (a * c + 254) / 255 : c; };
    switch (format) {
    case GL_RGBA:
        return {mul(p[0], p[3]), mul(p[1], p[3]), mul(p[2], p[3]), p[3]};
    case GL_RGB:
        return {p[0], p[1], p[2], 255};
    case GL_LUMINANCE_ALPHA:
        return {mul(p[0], p[1]), mul(p[0], p[1]), mul(p[0], p[1]), p[1]};
    case GL_LUMINANCE:
        return {p[0], p[0], p[0], 255};
    default: // GL_ALPHA
        return {0, 0, 0, p[0]};
    }
}

struct UploadCase {
    GLenum format, type;
    int texWidth, texHeight;
    bool sub; // texSubImage2D into a texture with other texels around
    int x, y, width, height;
    int alignment; // the tenth argument: 0 lets the binding choose
    bool flip, premultiply;
};

std::string describe(const UploadCase& c)
{
    std::ostringstream out;
    out << "format 0x" << std::hex << c.format << " type 0x" << c.type << std::dec << " texture " << c.texWidth
        << "x" << c.texHeight << (c.sub ? " sub " : " full ") << c.x << "," << c.y << " " << c.width << "x"
        << c.height << " alignment " << c.alignment << " flip " << c.flip << " premultiply " << c.premultiply;
    return out.str();
}

class WebGLUploadTest : public WebGLTest {
protected:
    void SetUp() override
    {
        WebGLTest::SetUp();
        // Draws the bound texture's texels one to one into the viewport.
        ASSERT_TRUE(eval(R"JS(
var copyProgram = makeProgram(VS_SOLID,
    "precision highp float; uniform sampler2D t; uniform vec2 size;" +
    "void main() { gl_FragColor = texture2D(t, gl_FragCoord.xy / size); }");
var quad = gl.createBuffer();
gl.bindBuffer(GL.ARRAY_BUFFER, quad);
gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), GL.STATIC_DRAW);
var target = gl.createTexture(), targetFb = gl.createFramebuffer();
var tex = gl.createTexture();
function readTexture(w, h) {
  gl.bindTexture(GL.TEXTURE_2D, target);
  gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, w, h, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
  gl.bindFramebuffer(GL.FRAMEBUFFER, targetFb);
  gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, target, 0);
  gl.viewport(0, 0, w, h);
  gl.useProgram(copyProgram);
  gl.uniform1i(gl.getUniformLocation(copyProgram, "t"), 0);
  gl.uniform2f(gl.getUniformLocation(copyProgram, "size"), w, h);
  gl.bindTexture(GL.TEXTURE_2D, tex);
  gl.bindBuffer(GL.ARRAY_BUFFER, quad);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
  gl.drawArrays(5, 0, 4);
  var out = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, GL.RGBA, GL.UNSIGNED_BYTE, out);
  gl.bindFramebuffer(GL.FRAMEBUFFER, null);
  return out;
}
)JS"));
    }

    // Runs one case; an empty answer means the texture matched the model.
    std::string run(const UploadCase& c)
    {
        const int bpp = bytesPerPixel(c.format, c.type);
        const int rowBytes = c.width * bpp;
        const int alignment = c.alignment ? c.alignment : automaticAlignment(rowBytes);
        const int stride = alignedStride(rowBytes, alignment);
        std::vector<uint8_t> source(static_cast<size_t>(stride) * (c.height - 1) + rowBytes);
        uint32_t seed = 12345u + static_cast<uint32_t>(c.width * 31 + c.height * 7 + c.format + c.type);
        for (uint8_t& b : source) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        // The background the sub-image lands in: every byte 0x5A, uploaded
        // with both switches off and rows packed one byte apart.
        const int backgroundBytes = c.texWidth * c.texHeight * bpp;

        std::ostringstream js;
        js << "var src = new Uint8Array([";
        for (size_t i = 0; i < source.size(); ++i)
            js << (i ? "," : "") << int(source[i]);
        js << "]); var before = Array.from(src).join();"
           << "gl.activeTexture(GL.TEXTURE0); gl.bindTexture(GL.TEXTURE_2D, tex);"
           << "gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);"
           << "gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);"
           << "gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0); gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);"
           << "gl.texImage2D(GL.TEXTURE_2D, 0, " << c.format << ", " << c.texWidth << ", " << c.texHeight << ", 0, "
           << c.format << ", " << c.type << ", new Uint8Array(" << backgroundBytes << ").fill(0x5A), 1);"
           << "gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, " << c.flip << ");"
           << "gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, " << c.premultiply << ");"
           << "function upload() {";
        if (c.sub)
            js << "gl.texSubImage2D(GL.TEXTURE_2D, 0, " << c.x << ", " << c.y << ", " << c.width << ", " << c.height
               << ", " << c.format << ", " << c.type << ", src, " << c.alignment << ");";
        else
            js << "gl.texImage2D(GL.TEXTURE_2D, 0, " << c.format << ", " << c.width << ", " << c.height << ", 0, "
               << c.format << ", " << c.type << ", src, " << c.alignment << ");";
        js << "}"
           << "upload(); var first = Array.from(readTexture(" << c.texWidth << ", " << c.texHeight << ")).join();"
           << "upload(); var second = Array.from(readTexture(" << c.texWidth << ", " << c.texHeight << ")).join();"
           << "gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0); gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);"
           << "[gl.getError(), Array.from(src).join() === before, first === second, first].join(';')";
        const std::string answer = evalText(js.str());

        std::vector<std::string> parts;
        std::stringstream split(answer);
        for (std::string part; std::getline(split, part, ';');)
            parts.push_back(part);
        if (parts.size() != 4)
            return "unexpected answer: " + answer;
        if (parts[0] != "0")
            return "GL error " + parts[0];
        if (parts[1] != "true")
            return "the script's array was changed";
        if (parts[2] != "true")
            return "a second upload of the same array gave another texture";
        std::vector<int> texels;
        std::stringstream numbers(parts[3]);
        for (std::string n; std::getline(numbers, n, ',');)
            texels.push_back(std::atoi(n.c_str()));

        // The model: the background, with the sub-image's rows (flipped
        // when asked) at the offset.
        const std::vector<uint8_t> background(8, 0x5A);
        const Rgba backgroundTexel = modelPixel(background.data(), c.format, c.type, false);
        const int ox = c.sub ? c.x : 0, oy = c.sub ? c.y : 0;
        const int texW = c.sub ? c.texWidth : c.width, texH = c.sub ? c.texHeight : c.height;
        for (int ty = 0; ty < texH; ++ty) {
            for (int tx = 0; tx < texW; ++tx) {
                Rgba want = backgroundTexel;
                const int sx = tx - ox, sy = ty - oy;
                if (sx >= 0 && sx < c.width && sy >= 0 && sy < c.height) {
                    const int row = c.flip ? c.height - 1 - sy : sy;
                    want = modelPixel(&source[static_cast<size_t>(row) * stride + sx * bpp], c.format, c.type,
                                      c.premultiply);
                }
                const size_t at = (static_cast<size_t>(ty) * c.texWidth + tx) * 4;
                if (at + 3 >= texels.size())
                    return "read back too few texels";
                const int got[4] = {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
                const int expected[4] = {want.r, want.g, want.b, want.a};
                for (int k = 0; k < 4; ++k) {
                    if (std::abs(got[k] - expected[k]) > 1) {
                        std::ostringstream out;
                        out << "texel " << tx << "," << ty << " is " << got[0] << "," << got[1] << "," << got[2]
                            << "," << got[3] << ", expected " << want.r << "," << want.g << "," << want.b << ","
                            << want.a;
                        return out.str();
                    }
                }
            }
        }
        return "";
    }
};

TEST_F(WebGLUploadTest, UploadsMatchTheModelAndLeaveTheScriptsArrayAlone)
{
    struct Format {
        GLenum format, type;
    };
    const Format formats[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE}, {GL_RGB, GL_UNSIGNED_BYTE},   {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
        {GL_LUMINANCE, GL_UNSIGNED_BYTE}, {GL_ALPHA, GL_UNSIGNED_BYTE}, {GL_RGBA, kPacked4444},
        {GL_RGBA, kPacked5551},      {GL_RGB, kPacked565},
    };
    struct Geometry {
        int texWidth, texHeight;
        bool sub;
        int x, y, width, height;
    };
    const Geometry geometries[] = {
        {3, 2, false, 0, 0, 3, 2},  // whole texture, odd width
        {1, 1, false, 0, 0, 1, 1},  // one texel
        {7, 5, true, 2, 1, 3, 3},   // inside, odd rows
        {6, 6, true, 0, 3, 5, 2},   // bottom-left corner, two rows
        {5, 7, true, 4, 0, 1, 7},   // one column, full height
    };
    const int alignments[] = {0, 1, 2, 4, 8};
    int cases = 0;
    std::vector<std::string> failures;
    for (const Format& f : formats)
        for (const Geometry& g : geometries)
            for (int alignment : alignments)
                for (int switches = 0; switches < 4; ++switches) {
                    const UploadCase c{f.format, f.type, g.texWidth, g.texHeight, g.sub, g.x, g.y, g.width,
                                       g.height, alignment, (switches & 1) != 0, (switches & 2) != 0};
                    const std::string failure = run(c);
                    ++cases;
                    if (!failure.empty() && failures.size() < 20)
                        failures.push_back(describe(c) + ": " + failure);
                }
    EXPECT_EQ(cases, 800);
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

} // namespace
