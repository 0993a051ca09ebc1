// Shared by the skeletal renderers' drawing tests: readers of what a
// middleware pass wrote (the shared vertex and index buffers, a renderer's
// typed arrays), a small GLES2 renderer that draws a material list over the
// manager's two GL buffers into an off-screen framebuffer the way a script
// renderer does, and a reference rasteriser that draws expected triangles at
// pixel centres in double precision, so that the two images can be compared.
// Pages are gradients (red along x, green along y): nearest sampling of
// neighbouring texels differs by a few levels, a wrong texture coordinate by
// far more. Texture index i of a material entry draws with page i - 1.
#pragma once

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "scripting/script-engine/Object.h"

namespace middlewaretest {

using Colour = std::array<double, 4>; // 0..1

inline std::vector<engine::middleware::MiddlewareVertex> sharedVertices(engine::middleware::MiddlewareManager* m)
{
    auto& buffer = m->vertexBuffer();
    const auto* first = reinterpret_cast<const engine::middleware::MiddlewareVertex*>(buffer.bytes());
    return {first, first + buffer.writePosition() / sizeof(engine::middleware::MiddlewareVertex)};
}

inline std::vector<uint16_t> sharedIndices(engine::middleware::MiddlewareManager* m)
{
    auto& buffer = m->indexBuffer();
    const auto* first = reinterpret_cast<const uint16_t*>(buffer.bytes());
    return {first, first + buffer.writePosition() / 2};
}

// The first count elements (at most all) of a script typed array.
template <class Word>
std::vector<Word> arrayWords(se::Object* array, size_t count = std::numeric_limits<size_t>::max())
{
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!array || !array->typedArrayBytes(&bytes, &length))
        return {};
    const auto* first = reinterpret_cast<const Word*>(bytes);
    return {first, first + std::min(count, length / sizeof(Word))};
}

struct Page {
    int width, height;
    std::vector<uint8_t> texels; // RGBA, top row first
    Colour sample(double u, double v) const;
};
Page gradientPage(int width, int height, uint8_t blue);

struct DrawVertex {
    double x, y, u, v;
    Colour colour;
};

// World (y upward) to framebuffer pixels.
struct View {
    double scale, dx, dy;
    double px(double x) const { return x * scale + dx; }
    double py(double y) const { return y * scale + dy; }
};
// The view that centres the points in a square of size pixels, filling 90%.
View fitView(const std::vector<DrawVertex>& points, int size);

class MaterialListRenderer {
public:
    MaterialListRenderer(int size, const std::vector<Page>& pages);
    ~MaterialListRenderer();
    // Every entry of the material list over the process-wide manager's GL
    // buffers; the image read back, rows bottom-up.
    std::vector<uint8_t> draw(const std::vector<uint32_t>& material, const View& view);

private:
    int size;
    GLuint program = 0, framebuffer = 0, colour = 0;
    std::vector<GLuint> textures;
};

class Rasteriser {
public:
    Rasteriser(int size, const std::vector<Page>& pages);
    void triangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, int page, GLenum source,
                  GLenum destination, const View& view);

    // Rows bottom-up, as GL reads them; starts as the renderer's clear colour.
    std::vector<Colour> image;

private:
    int size;
    std::vector<Page> pages;
};

// Pixels drawn on the background in the reference, and pixels whose colour
// differs from it by more than the tolerance (out of 255) in any channel.
struct Difference {
    int inked = 0;
    int wrong = 0;
};
Difference compareImages(const std::vector<uint8_t>& drawn, const std::vector<Colour>& reference, int tolerance);

} // namespace middlewaretest
