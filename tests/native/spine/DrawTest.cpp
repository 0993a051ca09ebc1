// Draws what the Spine renderer wrote the way a script renderer does: a small
// GLES2 renderer binds the manager's two GL buffers and draws each material
// entry with its texture and blend pair into an off-screen framebuffer. The
// image is compared with one the test rasterises itself from the expected
// pose (the independently computed reference vertices, the attachments'
// texture coordinates and the colours the rules give), so a wrong position,
// texture coordinate, colour, index, entry or blend pair shows as pixels.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "SpineIntegrationSupport.h"
#include "platform/GLStateCache.h"

using namespace spinetest;

namespace {

// The framebuffer, the reference image and the shader's divisor all use this side length, so a
// pixel index means the same place in both images.
constexpr int kSize = 200;       // the framebuffer, square
// A pixel counts as wrong when any one of its red, green or blue levels differs from the reference
// by more than this.
constexpr int kTolerance = 6;    // per channel, out of 255
// Width and height of page 0 and page 1. The same sizes go to the GL textures, to the engine's
// textures and to sample(), so texture coordinates land on the same texel everywhere.
constexpr int kPageSizes[2][2] = {{256, 128}, {128, 64}};

using Colour = std::array<double, 4>; // 0..1

// A gradient per page: red along u, green along v, a blue per page. Nearest
// sampling of neighbouring texels differs by a level or two; a wrong
// texture coordinate by far more.
std::vector<uint8_t> pageTexels(int page)
{
    int w = kPageSizes[page][0], h = kPageSizes[page][1];
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &texels[(static_cast<size_t>(y) * w + x) * 4];
            // One red level per texel on page 0 (x = 128 of 256 gives 127) and two on page 1 (x =
            // 1 of 128 gives 2), so neighbouring texels stay within the tolerance.
            t[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            t[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            // The fixed blue tells the pages apart: a piece drawn from the wrong page is off by
            // 140 levels.
            t[2] = page == 0 ? 200 : 60;
            t[3] = 255;
        }
    }
    return texels;
}

// Mirrors GL_NEAREST with GL_CLAMP_TO_EDGE by flooring u·w and clamping. For example, u = 0.5 on
// page 0 gives texel 128 and u = 1.0 gives the last texel, 255.
Colour sample(int page, const std::vector<uint8_t>& texels, double u, double v)
{
    int w = kPageSizes[page][0], h = kPageSizes[page][1];
    int x = std::clamp(static_cast<int>(std::floor(u * w)), 0, w - 1);
    int y = std::clamp(static_cast<int>(std::floor(v * h)), 0, h - 1);
    const uint8_t* t = &texels[(static_cast<size_t>(y) * w + x) * 4];
    return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
}

struct Vertex {
    double x, y, u, v;
    Colour colour;
};

// Skeleton space to framebuffer pixels (y up, as GL's window coordinates).
struct Transform {
    // These three values also go to the shader as u_transform.xyz, so the GL draw and the
    // reference use one mapping.
    double scale, dx, dy;
    double px(double x) const { return x * scale + dx; }
    double py(double y) const { return y * scale + dy; }
};

// A failed compile is recorded as a non-fatal failure showing the source. The shader is still
// returned, so the constructor goes on to attach and link it.
GLuint compile(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok) << source;
    return shader;
}

// The test renderer: the material list over the manager's buffers.
class MaterialListRenderer {
public:
    MaterialListRenderer()
    {
        program = glCreateProgram();
        // Turns a pixel position into clip space as p / kSize · 2 − 1. For example, pixel 100 maps
        // to 0, the centre, and pixel 200 maps to 1.
        glAttachShader(program, compile(GL_VERTEX_SHADER,
                                        "attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color;\n"
                                        "uniform vec4 u_transform; varying vec2 v_uv; varying vec4 v_color;\n"
                                        "void main() {\n"
                                        "  vec2 p = a_position * u_transform.x + u_transform.yz;\n"
                                        "  gl_Position = vec4(p / u_transform.w * 2.0 - 1.0, 0.0, 1.0);\n"
                                        "  v_uv = a_uv; v_color = a_color;\n"
                                        "}"));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER,
                                        "precision highp float; uniform sampler2D u_texture;\n"
                                        "varying vec2 v_uv; varying vec4 v_color;\n"
                                        "void main() { gl_FragColor = texture2D(u_texture, v_uv) * v_color; }"));
        // Locations bound before the link take effect at glLinkProgram. They must match the
        // attribute indices 0, 1 and 2 that draw() points at the manager's buffer.
        glBindAttribLocation(program, 0, "a_position");
        glBindAttribLocation(program, 1, "a_uv");
        glBindAttribLocation(program, 2, "a_color");
        glLinkProgram(program);
        for (int page = 0; page < 2; ++page) {
            glGenTextures(1, &pageTextures[page]);
            glBindTexture(GL_TEXTURE_2D, pageTextures[page]);
            std::vector<uint8_t> texels = pageTexels(page);
            // Rows are uploaded tightly packed, exactly as pageTexels laid them out.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kPageSizes[page][0], kPageSizes[page][1], 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, texels.data());
            // Nearest filtering with edge clamping is the sampling rule that sample() reproduces
            // in the reference.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        // The colour target is an 8-bit-per-channel RGBA renderbuffer from the OES extension,
        // which matches the byte-level comparison.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    }

    // Draws every entry of the material list; texture index i is page i - 1.
    std::vector<uint8_t> draw(const std::vector<uint32_t>& material, const Transform& t)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "u_transform"), static_cast<float>(t.scale),
                    static_cast<float>(t.dx), static_cast<float>(t.dy), kSize);
        glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
        auto* manager = engine::middleware::MiddlewareManager::getInstance();
        engine::glstate::bindBuffer(GL_ARRAY_BUFFER, manager->getGLVBID());
        engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, manager->getGLIBID());
        for (GLuint a = 0; a < 3; ++a)
            glEnableVertexAttribArray(a);
        // Each vertex takes 20 bytes: position as two floats at 0, texture coordinates as two
        // floats at 8, and colour as four normalised bytes at 16.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(8));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(16));
        glEnable(GL_BLEND);
        glActiveTexture(GL_TEXTURE0);
        // The material list holds the entry count in word 0 and the first index in word 1, then
        // four words per entry: texture index, source factor, destination factor and index count.
        // With three entries, the entries start at words 2, 6 and 10.
        uint32_t offset = material[1];
        for (uint32_t k = 0; k < material[0]; ++k) {
            const uint32_t* entry = &material[2 + 4 * k];
            glBindTexture(GL_TEXTURE_2D, pageTextures[entry[0] - 1]);
            glBlendFunc(entry[1], entry[2]);
            // The byte offset is the index offset times 2 because the indices are unsigned shorts.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(entry[3]), GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(offset) * 2));
            // Entries follow one another in the index buffer, so each entry starts where the
            // previous one's indices end.
            offset += entry[3];
        }
        glDisable(GL_BLEND);
        for (GLuint a = 0; a < 3; ++a)
            glDisableVertexAttribArray(a);
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        // Row 0 of the read-back is the bottom row, which matches the rasteriser's y-up image
        // layout.
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    GLuint program = 0, framebuffer = 0, colour = 0;
    GLuint pageTextures[2] = {};
};

// The reference image: triangles rasterised at pixel centres, blended in
// double precision.
class Rasteriser {
public:
    // Starts at the same grey that draw() clears to, so untouched pixels compare equal.
    Rasteriser() : image(kSize * kSize, Colour{0.1, 0.1, 0.1, 1}) {}

    void triangle(const Vertex& a, const Vertex& b, const Vertex& c, int page, GLenum source, GLenum destination,
                  const Transform& t)
    {
        const std::vector<uint8_t>& texels = page == 0 ? texels0 : texels1;
        double ax = t.px(a.x), ay = t.py(a.y), bx = t.px(b.x), by = t.py(b.y), cx = t.px(c.x), cy = t.py(c.y);
        // Twice the signed area of the triangle. Degenerate triangles draw nothing. Dividing by
        // the signed area makes inside weights positive for either winding.
        double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        if (area == 0)
            return;
        // Bounding box in pixels, clipped to the framebuffer.
        int x0 = std::max(0, static_cast<int>(std::floor(std::min({ax, bx, cx}))));
        int x1 = std::min(kSize - 1, static_cast<int>(std::ceil(std::max({ax, bx, cx}))));
        int y0 = std::max(0, static_cast<int>(std::floor(std::min({ay, by, cy}))));
        int y1 = std::min(kSize - 1, static_cast<int>(std::ceil(std::max({ay, by, cy}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                // Barycentric weights at the pixel centre. A point outside the triangle gets a
                // negative weight. Centres exactly on an edge count as inside here, while GL may
                // leave them out, which is why the test allows a few wrong pixels.
                double wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
                double wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
                double wc = 1 - wa - wb;
                if (wa < 0 || wb < 0 || wc < 0)
                    continue;
                Colour texel = sample(page, texels, wa * a.u + wb * b.u + wc * c.u, wa * a.v + wb * b.v + wc * c.v);
                Colour src;
                for (int i = 0; i < 4; ++i)
                    src[i] = texel[i] * a.colour[i]; // one colour per attachment
                Colour& dst = image[static_cast<size_t>(y) * kSize + x];
                Colour out;
                for (int i = 0; i < 4; ++i)
                    out[i] = std::min(1.0, src[i] * factor(source, src, dst, i) + dst[i] * factor(destination, src,
                                                                                                  dst, i));
                dst = out;
            }
        }
    }

    std::vector<Colour> image;

private:
    // Covers only the factors the pieces use. Any other factor records a failure and blends as 0.
    static double factor(GLenum f, const Colour& src, const Colour& dst, int i)
    {
        switch (f) {
        case GL_ONE:
            return 1;
        case GL_SRC_ALPHA:
            return src[3];
        case GL_ONE_MINUS_SRC_ALPHA:
            return 1 - src[3];
        case GL_ONE_MINUS_SRC_COLOR:
            return 1 - src[i];
        case GL_DST_COLOR:
            return dst[i];
        default:
            ADD_FAILURE() << "blend factor " << f;
            return 0;
        }
    }

    std::vector<uint8_t> texels0 = pageTexels(0), texels1 = pageTexels(1);
};

class DrawTest : public SpineIntegrationTest {};

TEST_F(DrawTest, MaterialListDrawsTheExpectedImage)
{
    // Gives the engine's page textures the sizes of the pages the test uploads itself.
    textures[0]->setPixelsWide(kPageSizes[0][0]);
    textures[0]->setPixelsHigh(kPageSizes[0][1]);
    textures[1]->setPixelsWide(kPageSizes[1][0]);
    textures[1]->setPixelsHigh(kPageSizes[1][1]);
    Held<spine::SpineAnimation> hero(loadHero());
    hero->setAnimation(0, "walk", true);
    pass(0.3f);
    pass(0); // draws the walk at 0.3 s

    // The expected pose: corners and mesh vertices from the reference, texture
    // coordinates from the attachments, colours by the rules.
    const rapidjson::Value& at = referenceSample("walk", 0.3);
    // The head tint is quantised the way a byte colour would be. For example, 0.5 becomes 127,
    // which reads back as 0.498.
    const rapidjson::Value& tint = at["headColor"];
    const Colour white{1, 1, 1, 1};
    Colour head{};
    for (unsigned i = 0; i < 4; ++i)
        head[i] = static_cast<uint8_t>(255 * tint[i].GetDouble()) / 255.0;
    struct Piece {
        const char* slot;
        Colour colour;
        int page;
        GLenum source, destination;
        std::vector<int> triangles;
    };
    // Each piece is drawn as two triangles over its four corners. Body and head use normal alpha
    // blending on page 0; the cape adds onto page 1.
    const Piece pieces[] = {
        {"body", white, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, {0, 1, 2, 2, 3, 0}},
        {"head", head, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, {0, 1, 2, 2, 3, 0}},
        {"cape", white, 1, GL_SRC_ALPHA, GL_ONE, {0, 1, 2, 2, 3, 0}},
    };
    std::vector<std::vector<Vertex>> expected;
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Piece& piece : pieces) {
        spAttachment* attachment = hero->findSlot(piece.slot)->attachment;
        // Texture coordinates come from whichever kind of attachment the slot holds. Only the
        // first four pairs are read.
        const float* uvs = attachment->type == SP_ATTACHMENT_REGION
                               ? reinterpret_cast<spRegionAttachment*>(attachment)->uvs
                               : reinterpret_cast<spMeshAttachment*>(attachment)->uvs;
        // The reference sample gives eight numbers per slot, x then y for each corner.
        const rapidjson::Value& xy = at[piece.slot];
        std::vector<Vertex> corners;
        for (unsigned k = 0; k < 4; ++k) {
            Vertex v{xy[2 * k].GetDouble(), xy[2 * k + 1].GetDouble(), uvs[2 * k], uvs[2 * k + 1], piece.colour};
            minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
            minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
            corners.push_back(v);
        }
        expected.push_back(corners);
    }
    // Fits the larger extent into 90% of the frame and centres the bounding box. For example, an
    // extent of 300 units gives a scale of 0.6.
    double scale = 0.9 * kSize / std::max(maxX - minX, maxY - minY);
    Transform t{scale, kSize / 2.0 - scale * (minX + maxX) / 2, kSize / 2.0 - scale * (minY + maxY) / 2};

    Rasteriser reference;
    // Pieces are rasterised in list order, body then head then cape, because later blends read
    // what earlier ones wrote.
    for (size_t p = 0; p < 3; ++p) {
        const Piece& piece = pieces[p];
        const std::vector<int>& tri = piece.triangles;
        for (size_t i = 0; i + 2 < tri.size(); i += 3)
            reference.triangle(expected[p][tri[i]], expected[p][tri[i + 1]], expected[p][tri[i + 2]], piece.page,
                               piece.source, piece.destination, t);
    }

    MaterialListRenderer renderer;
    std::vector<uint8_t> drawn = renderer.draw(material(hero.get()), t);

    int inked = 0, wrong = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
        const Colour& e = reference.image[i];
        // Untouched pixels keep the exact 0.1 they started with, so exact comparison picks them
        // out.
        bool background = e[0] == 0.1 && e[1] == 0.1 && e[2] == 0.1;
        if (!background)
            ++inked;
        // Only red, green and blue are compared; alpha is not checked.
        for (int c = 0; c < 3; ++c) {
            if (std::abs(drawn[i * 4 + c] - static_cast<int>(std::lround(e[c] * 255))) > kTolerance) {
                ++wrong;
                break;
            }
        }
    }
    // At least 4,000 of the 40,000 pixels must be covered.
    EXPECT_GT(inked, kSize * kSize / 10) << "the skeleton covers a good part of the image";
    // Pixel centres right on an edge may fall either way.
    EXPECT_LT(wrong, inked / 200) << wrong << " of " << inked << " pixels differ";
}

} // namespace
