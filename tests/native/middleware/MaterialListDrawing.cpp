// The material-list renderer and the reference rasteriser of the drawing tests.
#include "MaterialListDrawing.h"

#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/GLStateCache.h"

namespace middlewaretest {

namespace {

// Clear colour of both images. As a float it widens to the same double in the Rasteriser's
// starting image and in compareImages, so the exact equality test there finds untouched pixels.
constexpr float kBackground = 0.1f;

// Compiles one shader stage and records a test failure, with the source text, if it does not
// compile. The shader is still returned, so the program can be linked and the test can go on.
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

// The weight a blend factor gives channel i, following GL's definitions for the few factors the
// material lists use; src and dst are 0..1 colours. Any other factor fails the test and weighs 0.
double factor(GLenum f, const Colour& src, const Colour& dst, int i)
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

} // namespace

// Red rises from 0 at the left column to 255 at the right, and green from 0 on the top row to 255
// at the bottom, so each texel's position can be read from its colour.
Page gradientPage(int width, int height, uint8_t blue)
{
    Page page{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* t = &page.texels[(static_cast<size_t>(y) * width + x) * 4];
            // Example: width 5 and x 2 give 2 * 255 / 4 = 127 by integer division.
            t[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            t[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            t[2] = blue;
            t[3] = 255;
        }
    }
    return page;
}

// Nearest sampling with the edges clamped, as the renderer's textures are set up. Example: width 4
// and u 0.99 give floor(3.96) = 3, and u 1.0 gives 4, which is clamped to column 3.
Colour Page::sample(double u, double v) const
{
    const int x = std::clamp(static_cast<int>(std::floor(u * width)), 0, width - 1);
    const int y = std::clamp(static_cast<int>(std::floor(v * height)), 0, height - 1);
    const uint8_t* t = &texels[(static_cast<size_t>(y) * width + x) * 4];
    return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
}

// Takes the bounding box of the points, scales its longer side to 90% of size and moves its centre
// to the square's centre. Example: x in -10..10, y in 0..5 and size 100 give scale 90 / 20 = 4.5,
// dx 50 and dy 50 - 4.5 * 2.5 = 38.75.
View fitView(const std::vector<DrawVertex>& points, int size)
{
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const DrawVertex& p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const double scale = 0.9 * size / std::max(maxX - minX, maxY - minY);
    return {scale, size / 2.0 - scale * (minX + maxX) / 2, size / 2.0 - scale * (minY + maxY) / 2};
}

// Links a textured, vertex-coloured program, uploads each page as a texture in list order and
// makes a size-by-size RGBA8 colour buffer for off-screen drawing.
MaterialListRenderer::MaterialListRenderer(int sizeInPixels, const std::vector<Page>& pages) : size(sizeInPixels)
{
    program = glCreateProgram();
    // Maps a world point to pixels with u_view's scale and offsets, then to clip space by dividing
    // by the size in u_view.w, so pixel 0 lands on -1 and pixel size lands on +1.
    glAttachShader(program, compile(GL_VERTEX_SHADER,
                                    "attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color;\n"
                                    "uniform vec4 u_view; varying vec2 v_uv; varying vec4 v_color;\n"
                                    "void main() {\n"
                                    "  vec2 p = a_position * u_view.x + u_view.yz;\n"
                                    "  gl_Position = vec4(p / u_view.w * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "  v_uv = a_uv; v_color = a_color;\n"
                                    "}"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER,
                                    "precision highp float; uniform sampler2D u_texture;\n"
                                    "varying vec2 v_uv; varying vec4 v_color;\n"
                                    "void main() { gl_FragColor = texture2D(u_texture, v_uv) * v_color; }"));
    // Locations are fixed before linking because draw enables attributes 0, 1 and 2 and points
    // them by number.
    glBindAttribLocation(program, 0, "a_position");
    glBindAttribLocation(program, 1, "a_uv");
    glBindAttribLocation(program, 2, "a_color");
    glLinkProgram(program);
    for (const Page& page : pages) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Texel rows are read tightly packed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, page.width, page.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     page.texels.data());
        // Nearest filtering and clamped edges match Page::sample, so the reference reads the same
        // texel as GL.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        textures.push_back(texture);
    }
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    // GL_RGBA8_OES comes from the extension header. Eight bits per channel keep the read-back
    // comparable with the 0..255 reference.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Leaves the default framebuffer bound, so construction does not change where later drawing
    // goes.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

MaterialListRenderer::~MaterialListRenderer()
{
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteProgram(program);
}

// The list is read as: word 0 the entry count, word 1 the first index to draw, then four words per
// entry (texture index, source and destination blend factors, index count). Entries are drawn in
// order into the cleared off-screen buffer, and its pixels are read back.
std::vector<uint8_t> MaterialListRenderer::draw(const std::vector<uint32_t>& material, const View& view)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, size, size);
    glClearColor(kBackground, kBackground, kBackground, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "u_view"), static_cast<float>(view.scale),
                static_cast<float>(view.dx), static_cast<float>(view.dy), static_cast<float>(size));
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
    auto* manager = engine::middleware::MiddlewareManager::getInstance();
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, manager->getGLVBID());
    engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, manager->getGLIBID());
    for (GLuint a = 0; a < 3; ++a)
        glEnableVertexAttribArray(a);
    // The renderer's indices count from the first vertex of its segment,
    // the word after its last entry.
    const size_t baseWord = material.empty() ? 0 : 2 + 4 * size_t(material[0]);
    // Each vertex is 20 bytes: position at 0, texture coordinate at 8 and four colour bytes at 16.
    // Example: two entries put the vertex word at 2 + 4 * 2 = 10, and if it holds 7 the attributes
    // start at byte 140. An empty list, or a word out of range, starts at vertex 0.
    const uintptr_t base = baseWord && baseWord < material.size() ? uintptr_t(material[baseWord]) * 20 : 0;
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(base));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(base + 8));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(base + 16));
    glEnable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    // Index offsets run on from word 1, so the entries draw consecutive index ranges.
    uint32_t offset = material.size() > 1 ? material[1] : 0;
    // An entry is used only when its last word, 5 + 4k, lies inside the list, so a short list
    // stops early instead of reading past its end.
    for (uint32_t k = 0; !material.empty() && k < material[0] && 5 + 4 * k < material.size(); ++k) {
        const uint32_t* entry = &material[2 + 4 * k];
        // Texture indices are one-based. An out-of-range index fails the test, and that entry
        // draws with whatever texture is still bound.
        EXPECT_TRUE(entry[0] >= 1 && entry[0] <= textures.size()) << "texture index " << entry[0];
        if (entry[0] >= 1 && entry[0] <= textures.size())
            glBindTexture(GL_TEXTURE_2D, textures[entry[0] - 1]);
        glBlendFunc(entry[1], entry[2]);
        // The byte offset is offset times 2 because the indices are 16-bit; offset 6 starts at
        // byte 12.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(entry[3]), GL_UNSIGNED_SHORT,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(offset) * 2));
        offset += entry[3];
    }
    glDisable(GL_BLEND);
    for (GLuint a = 0; a < 3; ++a)
        glDisableVertexAttribArray(a);
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Catches a GL error raised anywhere in the pass, such as an invalid blend factor from an
    // entry.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

// Every pixel starts at the clear colour, and the pages are held as the Rasteriser's own vector.
Rasteriser::Rasteriser(int sizeInPixels, const std::vector<Page>& pagesToSample)
    : image(static_cast<size_t>(sizeInPixels) * sizeInPixels, Colour{kBackground, kBackground, kBackground, 1}),
      size(sizeInPixels), pages(pagesToSample)
{
}

// Maps the three corners to pixels, then visits each pixel centre in their clamped bounding box.
// Centres inside the triangle sample the page at the interpolated texture coordinate and blend
// into the image as GL would. Winding does not matter, because the weights are divided by the
// signed area.
void Rasteriser::triangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, int page, GLenum source,
                          GLenum destination, const View& view)
{
    const double ax = view.px(a.x), ay = view.py(a.y), bx = view.px(b.x), by = view.py(b.y);
    const double cx = view.px(c.x), cy = view.py(c.y);
    const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    // A degenerate triangle covers no pixel centre and would divide by zero below.
    if (area == 0)
        return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({ax, bx, cx}))));
    const int x1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({ax, bx, cx}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({ay, by, cy}))));
    const int y1 = std::min(size - 1, static_cast<int>(std::ceil(std::max({ay, by, cy}))));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Example: corners (0,0), (4,0) and (0,4) give area 16. Pixel (0,0) has centre
            // (0.5,0.5) and weights 12 / 16 = 0.75, 2 / 16 = 0.125 and 0.125, so it is drawn.
            const double px = x + 0.5, py = y + 0.5;
            const double wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
            const double wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
            const double wc = 1 - wa - wb;
            // A centre exactly on an edge has a zero weight and is kept.
            if (wa < 0 || wb < 0 || wc < 0)
                continue;
            const Colour texel =
                pages[page].sample(wa * a.u + wb * b.u + wc * c.u, wa * a.v + wb * b.v + wc * c.v);
            Colour src;
            for (int i = 0; i < 4; ++i)
                src[i] = texel[i] * a.colour[i]; // one colour per piece
            Colour& dst = image[static_cast<size_t>(y) * size + x];
            Colour out;
            // Source times its factor plus destination times its factor, capped at 1 as an
            // eight-bit buffer caps it.
            for (int i = 0; i < 4; ++i)
                out[i] = std::min(1.0, src[i] * factor(source, src, dst, i) + dst[i] * factor(destination, src, dst, i));
            dst = out;
        }
    }
}

// Walks the reference colours and the RGBA bytes together and stops at the shorter of the two;
// alpha is not compared.
Difference compareImages(const std::vector<uint8_t>& drawn, const std::vector<Colour>& reference, int tolerance)
{
    Difference d;
    const double background = kBackground;
    for (size_t i = 0; i < reference.size() && 4 * i + 2 < drawn.size(); ++i) {
        const Colour& e = reference[i];
        // A pixel counts as inked when its red, green or blue has left the exact background value.
        if (!(e[0] == background && e[1] == background && e[2] == background))
            ++d.inked;
        for (int c = 0; c < 3; ++c) {
            // Example: reference 0.5 rounds to 128, and a drawn 125 with tolerance 2 differs by 3.
            // The pixel counts once, however many channels are off.
            if (std::abs(drawn[i * 4 + c] - static_cast<int>(std::lround(e[c] * 255))) > tolerance) {
                ++d.wrong;
                break;
            }
        }
    }
    return d;
}

} // namespace middlewaretest
