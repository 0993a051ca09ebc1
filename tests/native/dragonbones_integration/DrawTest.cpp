// The hero fixture's walk as the script renderer receives it. The expected
// vertices are worked out here from the poses that
// tests/fixtures/dragonbones/reference.py computes from the JSON alone, the
// atlas regions and the drawing rules (an image's pivot on its slot's origin,
// a rotated region shown as it lies in the page, colour multipliers, y
// upward); they are compared with what the display wrote into the shared
// buffers at every sample. Then a small GLES2 renderer draws the material
// list from the manager's GL buffers into an off-screen framebuffer, and the
// image is compared with one rasterised here from the expected vertices, so a
// wrong index, entry, texture coordinate, colour or blend pair shows as
// pixels.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <array>
#include <cmath>

#include <rapidjson/document.h>

#include "IntegrationSupport.h"
#include "platform/GLStateCache.h"

namespace dbint {
namespace {

constexpr int kPageWidth = 128, kPageHeight = 64; // hero_tex.json
constexpr int kSize = 160;                         // the framebuffer, square
constexpr int kTolerance = 6;                      // per channel, out of 255

using Colour = std::array<double, 4>; // 0..1

struct Vertex {
    double x, y, u, v;
    Colour colour;
};

struct Piece {
    std::vector<Vertex> vertices;
    std::vector<int> triangles;
    GLenum source, destination;
};

// A 2D affine matrix as the runtime's data gives it (y downward).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    static Affine of(const rapidjson::Value& m)
    {
        return {m[0].GetDouble(), m[1].GetDouble(), m[2].GetDouble(), m[3].GetDouble(), m[4].GetDouble(),
                m[5].GetDouble()};
    }
    // This matrix first, then the other.
    Affine then(const Affine& o) const
    {
        return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
    }
};

struct Region {
    double x, y, width, height;
};

// The quad of an image: its region placed so that the pivot (in region
// pixels from the top-left corner, y downward) sits on the origin of the
// slot matrix; corners lower-left, lower-right, upper-left, upper-right with
// y upward.
Piece image(const Region& r, double pivotX, double pivotY, const Affine& slot, const Colour& colour,
            GLenum source = GL_SRC_ALPHA)
{
    Piece piece{{}, {0, 1, 2, 1, 3, 2}, source, GL_ONE_MINUS_SRC_ALPHA};
    const double corners[4][2] = {{0, r.height}, {r.width, r.height}, {0, 0}, {r.width, 0}};
    for (const auto& k : corners) {
        const double x = k[0] - pivotX, y = k[1] - pivotY;
        piece.vertices.push_back({slot.a * x + slot.c * y + slot.tx, -(slot.b * x + slot.d * y + slot.ty),
                                  (r.x + k[0]) / kPageWidth, (r.y + k[1]) / kPageHeight, colour});
    }
    return piece;
}

// Everything the hero should draw at one reference sample, in draw order.
std::vector<Piece> expectedHero(const rapidjson::Value& sample)
{
    const rapidjson::Value& bones = sample["bones"];
    const Colour white{1, 1, 1, 1};
    std::vector<Piece> pieces;

    // The cape: a weighted mesh, already in the armature's space.
    Piece cape{{}, {0, 1, 2, 0, 2, 3}, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    const double uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        cape.vertices.push_back({sample["cape"][2 * i].GetDouble(), -sample["cape"][2 * i + 1].GetDouble(),
                                 (0 + uvs[2 * i] * 32) / kPageWidth, (32 + uvs[2 * i + 1] * 32) / kPageHeight,
                                 white});
    }
    pieces.push_back(cape);

    // The body: its display moved 5 up; a rotated region, drawn as it lies.
    const Affine body = Affine{1, 0, 0, 1, 0, -5}.then(Affine::of(bones["body"]));
    pieces.push_back(image({0, 0, 20, 30}, 10, 15, body, white));

    // The arm, added: arm_a, or arm_b with its frame (-2, -1, 16 x 8) and
    // pivot (0, 0.5); its alpha from the colour timeline.
    const Colour arm{1, 1, 1, std::trunc(sample["armAlpha"].GetDouble() * 255) / 255};
    const Affine lower = Affine::of(bones["lower"]);
    if (sample["armDisplay"].GetInt() == 0)
        pieces.push_back(image({30, 0, 12, 6}, 6, 3, lower, arm));
    else
        pieces.push_back(image({30, 8, 12, 6}, 0 * 16 - 2, 0.5 * 8 - 1, lower, arm));
    pieces.back().destination = GL_ONE;

    const Affine head = Affine::of(bones["head"]);
    pieces.push_back(image({50, 0, 16, 16}, 8, 8, head, white));

    // The hat: a child armature on the head, its root bone turning; the
    // image stands on its pivot (0.5, 1).
    const double turn = sample["hatRotation"].GetDouble();
    const Affine hat = Affine{std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn), 0, 0}.then(head);
    pieces.push_back(image({70, 0, 10, 8}, 5, 8, hat, white));
    return pieces;
}

// Texels of the test page: red along x, green along y; neighbouring texels
// differ by a few levels, a wrong texture coordinate by far more.
std::vector<uint8_t> pageTexels()
{
    std::vector<uint8_t> texels(kPageWidth * kPageHeight * 4);
    for (int y = 0; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
            uint8_t* t = &texels[(y * kPageWidth + x) * 4];
            t[0] = static_cast<uint8_t>(x * 2);
            t[1] = static_cast<uint8_t>(y * 4);
            t[2] = 160;
            t[3] = 255;
        }
    }
    return texels;
}

// World (y upward) to framebuffer pixels.
struct View {
    double scale, dx, dy;
    double px(double x) const { return x * scale + dx; }
    double py(double y) const { return y * scale + dy; }
};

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

// Draws the material list over the manager's two GL buffers, as a script
// renderer does, and reads the image back (rows bottom-up).
std::vector<uint8_t> drawMaterialList(const std::vector<uint32_t>& material, const View& view)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER,
                                    "attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color;\n"
                                    "uniform vec3 u_view; varying vec2 v_uv; varying vec4 v_color;\n"
                                    "void main() {\n"
                                    "  vec2 p = a_position * u_view.x + u_view.yz;\n"
                                    "  gl_Position = vec4(p / 160.0 * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "  v_uv = a_uv; v_color = a_color;\n"
                                    "}"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER,
                                    "precision highp float; uniform sampler2D u_page;\n"
                                    "varying vec2 v_uv; varying vec4 v_color;\n"
                                    "void main() { gl_FragColor = texture2D(u_page, v_uv) * v_color; }"));
    glBindAttribLocation(program, 0, "a_position");
    glBindAttribLocation(program, 1, "a_uv");
    glBindAttribLocation(program, 2, "a_color");
    glLinkProgram(program);

    GLuint page = 0, framebuffer = 0, colour = 0;
    glGenTextures(1, &page);
    glBindTexture(GL_TEXTURE_2D, page);
    const std::vector<uint8_t> texels = pageTexels();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kPageWidth, kPageHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    glViewport(0, 0, kSize, kSize);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glUniform3f(glGetUniformLocation(program, "u_view"), static_cast<float>(view.scale),
                static_cast<float>(view.dx), static_cast<float>(view.dy));
    glUniform1i(glGetUniformLocation(program, "u_page"), 0);
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, manager->getGLVBID());
    engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, manager->getGLIBID());
    for (GLuint a = 0; a < 3; ++a)
        glEnableVertexAttribArray(a);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(8));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(16));
    glEnable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    uint32_t first = material[1];
    for (uint32_t k = 0; k < material[0]; ++k) {
        const uint32_t* entry = &material[2 + 4 * k];
        EXPECT_EQ(entry[0], 1u) << "the hero's page";
        glBindTexture(GL_TEXTURE_2D, page);
        glBlendFunc(entry[1], entry[2]);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(entry[3]), GL_UNSIGNED_SHORT,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(first) * 2));
        first += entry[3];
    }
    glDisable(GL_BLEND);
    for (GLuint a = 0; a < 3; ++a)
        glDisableVertexAttribArray(a);
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
    glDeleteTextures(1, &page);
    glDeleteProgram(program);
    return pixels;
}

// The reference image: the expected triangles rasterised at pixel centres,
// sampled nearest and blended in double precision (rows bottom-up, as GL).
std::vector<Colour> rasterise(const std::vector<Piece>& pieces, const View& view)
{
    const std::vector<uint8_t> texels = pageTexels();
    std::vector<Colour> image(kSize * kSize, Colour{0.1, 0.1, 0.1, 1});
    auto factor = [](GLenum f, const Colour& src) {
        return f == GL_ONE ? 1.0 : f == GL_SRC_ALPHA ? src[3] : f == GL_ONE_MINUS_SRC_ALPHA ? 1 - src[3] : -1.0;
    };
    for (const Piece& piece : pieces) {
        for (size_t t = 0; t + 2 < piece.triangles.size(); t += 3) {
            const Vertex& a = piece.vertices[piece.triangles[t]];
            const Vertex& b = piece.vertices[piece.triangles[t + 1]];
            const Vertex& c = piece.vertices[piece.triangles[t + 2]];
            const double ax = view.px(a.x), ay = view.py(a.y), bx = view.px(b.x), by = view.py(b.y);
            const double cx = view.px(c.x), cy = view.py(c.y);
            const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
            if (area == 0)
                continue;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    const double wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
                    const double wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
                    const double wc = 1 - wa - wb;
                    if (wa < 0 || wb < 0 || wc < 0)
                        continue;
                    const double u = wa * a.u + wb * b.u + wc * c.u, v = wa * a.v + wb * b.v + wc * c.v;
                    const int tx = std::clamp(static_cast<int>(std::floor(u * kPageWidth)), 0, kPageWidth - 1);
                    const int ty = std::clamp(static_cast<int>(std::floor(v * kPageHeight)), 0, kPageHeight - 1);
                    const uint8_t* texel = &texels[(ty * kPageWidth + tx) * 4];
                    Colour src;
                    for (int i = 0; i < 4; ++i)
                        src[i] = texel[i] / 255.0 * a.colour[i];
                    Colour& dst = image[y * kSize + x];
                    const double s = factor(piece.source, src), d = factor(piece.destination, src);
                    EXPECT_GE(std::min(s, d), 0.0) << "a blend factor the test does not know";
                    for (int i = 0; i < 4; ++i)
                        dst[i] = std::min(1.0, src[i] * s + dst[i] * d);
                }
            }
        }
    }
    return image;
}

class DrawTest : public IntegrationTest {
protected:
    EngineArmatureDisplay* buildHero()
    {
        page1->setPixelsWide(kPageWidth);
        page1->setPixelsHigh(kPageHeight);
        EngineArmatureDisplay* hero = loadHero()->buildArmatureDisplay("hero");
        // Played again once built: the runtime starts the default "walk"
        // before the hat armature sits in its slot, so only an explicit play
        // reaches the hat (which inherits the animation of that name).
        if (hero)
            hero->getAnimation()->play("walk");
        return hero;
    }
    static const rapidjson::Document& poses()
    {
        static rapidjson::Document document;
        if (!document.IsObject())
            document.Parse(readFile(ENGINE_DRAGONBONES_POSES).c_str());
        return document;
    }
};

TEST_F(DrawTest, EverySampleWritesTheExpectedVertices)
{
    EngineArmatureDisplay* hero = buildHero();
    ASSERT_NE(hero, nullptr);
    const rapidjson::Document& expected = poses();
    ASSERT_TRUE(expected.IsObject());
    const float dt = static_cast<float>(expected["dt"].GetDouble());
    for (const auto& sample : expected["samples"].GetArray()) {
        pass(dt);
        const double t = sample["t"].GetDouble();
        const std::vector<Piece> pieces = expectedHero(sample);
        const std::vector<MiddlewareVertex> written = vertices();
        const std::vector<uint16_t> writtenIndices = indices();
        ASSERT_EQ(written.size(), 4 * pieces.size()) << "t=" << t;
        size_t index = 0;
        for (size_t p = 0; p < pieces.size(); ++p) {
            for (size_t k = 0; k < 4; ++k) {
                const Vertex& e = pieces[p].vertices[k];
                const MiddlewareVertex& v = written[4 * p + k];
                const std::string where = "t=" + std::to_string(t) + " piece " + std::to_string(p) + " vertex " +
                                          std::to_string(k);
                EXPECT_NEAR(v.x, e.x, 1e-2) << where;
                EXPECT_NEAR(v.y, e.y, 1e-2) << where;
                EXPECT_NEAR(v.u, e.u, 1e-6) << where;
                EXPECT_NEAR(v.v, e.v, 1e-6) << where;
                EXPECT_EQ(v.r, 255) << where;
                EXPECT_NEAR(v.a, std::lround(e.colour[3] * 255), 1) << where;
            }
            for (int local : pieces[p].triangles)
                EXPECT_EQ(writtenIndices[index++], 4 * p + local) << "t=" << t << " piece " << p;
        }
        EXPECT_EQ(materials(hero), (std::vector<Material>{{1, 770, 771, 12}, {1, 770, 1, 6}, {1, 770, 771, 12}}))
            << "t=" << t;
    }
}

TEST_F(DrawTest, TheMaterialListDrawsTheExpectedImage)
{
    EngineArmatureDisplay* hero = buildHero();
    ASSERT_NE(hero, nullptr);
    const rapidjson::Value& sample = poses()["samples"][5]; // t = 0.75: arm_b, faded, hat turned
    for (int i = 0; i < 6; ++i)
        pass(static_cast<float>(poses()["dt"].GetDouble()));

    const std::vector<Piece> pieces = expectedHero(sample);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Piece& piece : pieces) {
        for (const Vertex& v : piece.vertices) {
            minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
            minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        }
    }
    const double scale = 0.9 * kSize / std::max(maxX - minX, maxY - minY);
    const View view{scale, kSize / 2.0 - scale * (minX + maxX) / 2, kSize / 2.0 - scale * (minY + maxY) / 2};

    const std::vector<Colour> reference = rasterise(pieces, view);
    const std::vector<uint8_t> drawn = drawMaterialList(words<uint32_t>(hero->getMaterialData()), view);
    int inked = 0, wrong = 0;
    for (int i = 0; i < kSize * kSize; ++i) {
        const Colour& e = reference[i];
        if (!(e[0] == 0.1 && e[1] == 0.1 && e[2] == 0.1))
            ++inked;
        for (int c = 0; c < 3; ++c) {
            if (std::abs(drawn[i * 4 + c] - static_cast<int>(std::lround(e[c] * 255))) > kTolerance) {
                ++wrong;
                break;
            }
        }
    }
    EXPECT_GT(inked, kSize * kSize / 8) << "the hero covers a good part of the image";
    // Pixel centres right on an edge may fall either way.
    EXPECT_LT(wrong, inked / 100) << wrong << " of " << inked << " pixels differ";
}

} // namespace
} // namespace dbint
