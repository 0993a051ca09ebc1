// The hero fixture's walk as the script renderer receives it. The expected
// vertices are worked out here from the poses that
// tests/fixtures/dragonbones/reference.py computes from the JSON alone, the
// atlas regions and the drawing rules (an image's pivot on its slot's origin,
// a rotated region shown upright, colour multipliers, y
// upward); they are compared with what the display wrote into the shared
// buffers at every sample. Then a small GLES2 renderer draws the material
// list from the manager's GL buffers into an off-screen framebuffer, and the
// image is compared with one rasterised here from the expected vertices, so a
// wrong index, entry, texture coordinate, colour or blend pair shows as
// pixels.
#include <cmath>

#include <rapidjson/document.h>

#include "IntegrationSupport.h"
#include "tests/native/middleware/MaterialListDrawing.h"

namespace dbint {
namespace {

using middlewaretest::Colour;
using middlewaretest::DrawVertex;

constexpr int kPageWidth = 128, kPageHeight = 64; // hero_tex.json
constexpr int kSize = 160;                         // the framebuffer, square
constexpr int kTolerance = 6;                      // per channel, out of 255

struct Piece {
    std::vector<DrawVertex> vertices;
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

// The quad of an image: the image upright, placed so that the pivot (in
// image pixels from its top-left corner, y downward) sits on the origin of
// the slot matrix; corners lower-left, lower-right, upper-left, upper-right
// with y upward. A rotated region holds the image turned a quarter
// clockwise: the image's point (x, y) lies at (width - y, x) of the region.
Piece image(const Region& r, double pivotX, double pivotY, const Affine& slot, const Colour& colour,
            bool rotated = false)
{
    Piece piece{{}, {0, 1, 2, 1, 3, 2}, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    const double width = rotated ? r.height : r.width, height = rotated ? r.width : r.height;
    const double corners[4][2] = {{0, height}, {width, height}, {0, 0}, {width, 0}};
    for (const auto& k : corners) {
        const double x = k[0] - pivotX, y = k[1] - pivotY;
        const double pageX = rotated ? r.width - k[1] : k[0], pageY = rotated ? k[0] : k[1];
        piece.vertices.push_back({slot.a * x + slot.c * y + slot.tx, -(slot.b * x + slot.d * y + slot.ty),
                                  (r.x + pageX) / kPageWidth, (r.y + pageY) / kPageHeight, colour});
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

    // The body: its display moved 5 up; a rotated region (20 x 30 in the
    // page), drawn upright: 30 wide and 20 high, centred.
    const Affine body = Affine{1, 0, 0, 1, 0, -5}.then(Affine::of(bones["body"]));
    pieces.push_back(image({0, 0, 20, 30}, 15, 10, body, white, true));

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
                const DrawVertex& e = pieces[p].vertices[k];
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
    std::vector<DrawVertex> all;
    for (const Piece& piece : pieces)
        all.insert(all.end(), piece.vertices.begin(), piece.vertices.end());
    const middlewaretest::View view = middlewaretest::fitView(all, kSize);
    const std::vector<middlewaretest::Page> pages = {middlewaretest::gradientPage(kPageWidth, kPageHeight, 160)};

    middlewaretest::Rasteriser reference(kSize, pages);
    for (const Piece& piece : pieces) {
        for (size_t i = 0; i + 2 < piece.triangles.size(); i += 3) {
            reference.triangle(piece.vertices[piece.triangles[i]], piece.vertices[piece.triangles[i + 1]],
                               piece.vertices[piece.triangles[i + 2]], 0, piece.source, piece.destination, view);
        }
    }
    middlewaretest::MaterialListRenderer renderer(kSize, pages);
    const std::vector<uint8_t> drawn = renderer.draw(words<uint32_t>(hero->getMaterialData()), view);

    const middlewaretest::Difference d = middlewaretest::compareImages(drawn, reference.image, kTolerance);
    EXPECT_GT(d.inked, kSize * kSize / 8) << "the hero covers a good part of the image";
    // Pixel centres right on an edge may fall either way.
    EXPECT_LT(d.wrong, d.inked / 100) << d.wrong << " of " << d.inked << " pixels differ";
}

// A crowd of heroes holding more vertices in one frame than 16-bit indices
// reach (86,400, as 1,200 armatures of 72): every one still draws, and each
// one's triangles, read from its segment's first vertex, are the same as the
// first hero's (all stand in the same pose at the same place).
TEST_F(DrawTest, ACrowdPastSixteenBitsAllDraws)
{
    EngineFactory* factory = loadHero();
    page1->setPixelsWide(kPageWidth);
    page1->setPixelsHigh(kPageHeight);
    std::vector<EngineArmatureDisplay*> crowd = {factory->buildArmatureDisplay("hero")};
    ASSERT_NE(crowd[0], nullptr);
    pass(0);
    const size_t perHero = vertices().size();
    ASSERT_GT(perHero, 0u);
    while (crowd.size() * perHero < 86400) {
        crowd.push_back(factory->buildArmatureDisplay("hero"));
        ASSERT_NE(crowd.back(), nullptr);
    }
    for (EngineArmatureDisplay* hero : crowd)
        hero->getAnimation()->play("walk");
    // Building the crowd made its room: the pass finds it and grows nothing.
    engine::middleware::IOBuffer& shared = engine::middleware::MiddlewareManager::getInstance()->vertexBuffer();
    const size_t room = shared.capacity();
    EXPECT_GE(room, crowd.size() * perHero * sizeof(MiddlewareVertex));
    ::testing::internal::CaptureStdout();
    pass(0.1f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(shared.capacity(), room);
    const std::vector<MiddlewareVertex> all = vertices();
    const std::vector<uint16_t> allIndices = indices();
    ASSERT_EQ(all.size(), crowd.size() * perHero);

    // Each hero's triangles as the positions of their corners.
    auto corners = [&](EngineArmatureDisplay* hero) {
        const std::vector<uint32_t> w = words<uint32_t>(hero->getMaterialData());
        std::vector<std::pair<float, float>> out;
        if (w.size() < 2 || w[0] == 0 || 2 + 4 * w[0] >= w.size())
            return out;
        const size_t base = w[2 + 4 * w[0]];
        size_t count = 0;
        for (uint32_t k = 0; k < w[0]; ++k)
            count += w[5 + 4 * k];
        for (size_t i = w[1]; i < w[1] + count && i < allIndices.size(); ++i) {
            const size_t vertex = base + allIndices[i];
            if (vertex < all.size())
                out.emplace_back(all[vertex].x, all[vertex].y);
        }
        return out;
    };
    const auto first = corners(crowd[0]);
    ASSERT_FALSE(first.empty());
    size_t drawn = 0;
    for (EngineArmatureDisplay* hero : crowd)
        drawn += corners(hero) == first;
    EXPECT_EQ(drawn, crowd.size()) << crowd.size() << " heroes of " << perHero << " vertices";
}

} // namespace
} // namespace dbint
