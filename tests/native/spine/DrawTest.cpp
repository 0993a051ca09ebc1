// Draws what the Spine renderer wrote the way a script renderer does: a small
// GLES2 renderer binds the manager's two GL buffers and draws each material
// entry with its texture and blend pair into an off-screen framebuffer. The
// image is compared with one the test rasterises itself from the expected
// pose (the independently computed reference vertices, the attachments'
// texture coordinates and the colours the rules give), so a wrong position,
// texture coordinate, colour, index, entry or blend pair shows as pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SpineIntegrationSupport.h"
#include "tests/native/middleware/MaterialListDrawing.h"

using namespace spinetest;
using namespace middlewaretest;

namespace {

constexpr int kSize = 200;       // the framebuffer, square
constexpr int kTolerance = 6;    // per channel, out of 255
constexpr int kPageSizes[2][2] = {{256, 128}, {128, 64}};

class DrawTest : public SpineIntegrationTest {};

TEST_F(DrawTest, MaterialListDrawsTheExpectedImage)
{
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
    const Piece pieces[] = {
        {"body", white, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, {0, 1, 2, 2, 3, 0}},
        {"head", head, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, {0, 1, 2, 2, 3, 0}},
        {"cape", white, 1, GL_SRC_ALPHA, GL_ONE, {0, 1, 2, 2, 3, 0}},
    };
    std::vector<std::vector<DrawVertex>> expected;
    std::vector<DrawVertex> all;
    for (const Piece& piece : pieces) {
        spAttachment* attachment = hero->findSlot(piece.slot)->attachment;
        const float* uvs = attachment->type == SP_ATTACHMENT_REGION
                               ? reinterpret_cast<spRegionAttachment*>(attachment)->uvs
                               : reinterpret_cast<spMeshAttachment*>(attachment)->uvs;
        const rapidjson::Value& xy = at[piece.slot];
        std::vector<DrawVertex> corners;
        for (unsigned k = 0; k < 4; ++k) {
            corners.push_back(
                {xy[2 * k].GetDouble(), xy[2 * k + 1].GetDouble(), uvs[2 * k], uvs[2 * k + 1], piece.colour});
            all.push_back(corners.back());
        }
        expected.push_back(corners);
    }
    const View t = fitView(all, kSize);

    // A gradient per page, with a blue of its own.
    const std::vector<Page> pages = {gradientPage(kPageSizes[0][0], kPageSizes[0][1], 200),
                                     gradientPage(kPageSizes[1][0], kPageSizes[1][1], 60)};
    Rasteriser reference(kSize, pages);
    for (size_t p = 0; p < 3; ++p) {
        const Piece& piece = pieces[p];
        const std::vector<int>& tri = piece.triangles;
        for (size_t i = 0; i + 2 < tri.size(); i += 3)
            reference.triangle(expected[p][tri[i]], expected[p][tri[i + 1]], expected[p][tri[i + 2]], piece.page,
                               piece.source, piece.destination, t);
    }

    MaterialListRenderer renderer(kSize, pages);
    std::vector<uint8_t> drawn = renderer.draw(material(hero.get()), t);

    const Difference d = compareImages(drawn, reference.image, kTolerance);
    EXPECT_GT(d.inked, kSize * kSize / 10) << "the skeleton covers a good part of the image";
    // Pixel centres right on an edge may fall either way.
    EXPECT_LT(d.wrong, d.inked / 200) << d.wrong << " of " << d.inked << " pixels differ";
}

} // namespace
