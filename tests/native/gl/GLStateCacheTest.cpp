// The GL state cache against counting entry points: which calls reach the
// driver, what is remembered, and how upload pixels are rewritten.
#include "GLTestSupport.h"
#include "platform/GLStateCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace engine;

namespace {

class StateCacheTest : public ::testing::Test {
protected:
    // The cache's state is global, so each test starts from a reset cache with no framebuffer
    // redirect and no offscreen framebuffer. Counts are then cleared so that only the test's own
    // calls are counted.
    void SetUp() override {
        glstate::reset();
        glstate::setFramebufferRedirect({});
        glstate::setOffscreenFramebuffer(0);
        gl.clear();
    }
    void TearDown() override { glstate::reset(); }
    gltest::CountingGL gl;
};

TEST_F(StateCacheTest, RedundantBufferBindsSkipGLUntilReset) {
    // A repeat bind of the same buffer to the same target is skipped. reset() sets both cached
    // bindings to -1, so the next bind reaches GL even though it names the same buffer.
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(gl.count("bindBuffer"), 1);
    EXPECT_EQ(glstate::boundArrayBuffer(), 5);

    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);  // the other target is cached apart
    EXPECT_EQ(gl.count("bindBuffer"), 2);

    glstate::reset();
    EXPECT_EQ(glstate::boundArrayBuffer(), -1);
    EXPECT_EQ(glstate::boundElementBuffer(), -1);
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(gl.count("bindBuffer"), 3);

    // Targets the cache does not know always reach GL.
    const GLenum pixelPack = 0x88EB;
    // The cache holds bindings only for GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER, so both
    // pixelPack binds reach GL and the count goes from 3 to 5.
    glstate::bindBuffer(pixelPack, 7);
    glstate::bindBuffer(pixelPack, 7);
    EXPECT_EQ(gl.count("bindBuffer"), 5);
}

TEST_F(StateCacheTest, DeletingABufferForgetsEveryBindingOfIt) {
    glstate::bindBuffer(GL_ARRAY_BUFFER, 3);
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 3);
    const GLuint names[] = {3};
    // Buffer 3 was bound on both targets, so deleting it sets both cached bindings to -1. Binding
    // 3 again then reaches GL on each target.
    glstate::deleteBuffers(1, names);
    EXPECT_EQ(gl.count("deleteBuffers"), 1);
    EXPECT_EQ(glstate::boundArrayBuffer(), -1);
    EXPECT_EQ(glstate::boundElementBuffer(), -1);

    gl.clear();
    glstate::bindBuffer(GL_ARRAY_BUFFER, 3);
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 3);
    EXPECT_EQ(gl.count("bindBuffer"), 2);

    // Deleting an unrelated buffer leaves the bindings alone.
    const GLuint other[] = {9};
    glstate::deleteBuffers(1, other);
    EXPECT_EQ(glstate::boundArrayBuffer(), 3);
    EXPECT_EQ(glstate::boundElementBuffer(), 3);
}

TEST_F(StateCacheTest, TextureBindsAlwaysReachGLAndAreRecordedPerUnit) {
    glstate::activeTexture(GL_TEXTURE0 + 2);
    // Unlike buffer binds, identical texture binds are never skipped. Each one is still written
    // into the record of the current unit.
    glstate::bindTexture(GL_TEXTURE_2D, 11);
    glstate::bindTexture(GL_TEXTURE_2D, 11);
    EXPECT_EQ(gl.count("bindTexture"), 2);
    EXPECT_EQ(glstate::textureBinding(2)->texture, 11u);
    EXPECT_EQ(glstate::textureBinding(0)->texture, 0u);

    // A unit outside 0..31 is passed on but not remembered.
    glstate::activeTexture(GL_TEXTURE0 + 40);
    glstate::bindTexture(GL_TEXTURE_CUBE_MAP, 12);
    EXPECT_EQ(glstate::textureBinding(2)->target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(gl.count("activeTexture"), 2);

    glstate::reset();  // texture records survive a reset
    EXPECT_EQ(glstate::textureBinding(2)->texture, 12u);
    // Texture records survive reset, so the active unit goes back to 0 here to keep later tests
    // from starting on unit 2.
    glstate::activeTexture(GL_TEXTURE0);
}

TEST_F(StateCacheTest, AttributeEnablesAreTrackedAndOutOfRangeIgnored) {
    // Attribute index 16 is out of range, so enable, disable and pointer calls for it never reach
    // GL and leave no record. Texture units are handled differently: an out-of-range unit is still
    // passed on.
    glstate::enableAttribArray(16);
    glstate::disableAttribArray(16);
    glstate::attribPointer(16, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    EXPECT_EQ(gl.count("enableVertexAttribArray") + gl.count("disableVertexAttribArray") +
                  gl.count("vertexAttribPointer"),
              0);
    EXPECT_EQ(glstate::enabledAttrib(16), nullptr);

    glstate::enableAttribArray(1);
    glstate::enableAttribArray(1);
    EXPECT_EQ(gl.count("enableVertexAttribArray"), 1);
    // Disabling an attribute that was never enabled, or one already disabled, is skipped just like
    // a repeated enable.
    glstate::disableAttribArray(2);  // never enabled
    EXPECT_EQ(gl.count("disableVertexAttribArray"), 0);
    glstate::disableAttribArray(1);
    glstate::disableAttribArray(1);
    EXPECT_EQ(gl.count("disableVertexAttribArray"), 1);
    EXPECT_EQ(glstate::enabledAttrib(1), nullptr);
}

TEST_F(StateCacheTest, AttributeRecordsGiveThePerVertexByteCount) {
    glstate::bindBuffer(GL_ARRAY_BUFFER, 4);
    glstate::attribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);          // 12 bytes
    glstate::attribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);   // 4 bytes
    glstate::attribPointer(2, 2, GL_SHORT, GL_FALSE, 0, nullptr);          // 4 bytes
    glstate::bindBuffer(GL_ARRAY_BUFFER, 8);
    glstate::attribPointer(3, 2, GL_FLOAT, GL_FALSE, 0, nullptr);          // other buffer
    glstate::bindBuffer(GL_ARRAY_BUFFER, 4);
    for (GLuint i = 0; i < 4; ++i) glstate::enableAttribArray(i);

    // Size × type bytes for each enabled attribute: 3 × 4 + 4 × 1 + 2 × 2 = 20. Attribute 3 was
    // recorded against buffer 8 while 4 is bound now, and it is left out of the sum.
    EXPECT_EQ(glstate::enabledAttribBytes(), 12 + 4 + 4);
    const glstate::VertexAttribRecord* record = glstate::enabledAttrib(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->arrayBuffer, 4);
    EXPECT_EQ(record->size, 4);
    EXPECT_EQ(record->type, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(record->normalized, GL_TRUE);

    glstate::disableAttribArray(0);
    // Disabling attribute 0 removes its 12 bytes, leaving 4 + 4.
    EXPECT_EQ(glstate::enabledAttribBytes(), 8);
}

TEST_F(StateCacheTest, PixelStoreKeepsWebSwitchesAwayFromGL) {
    // Any nonzero value turns a web switch on, 2 included. These switches live only in the cache
    // and never reach pixelStorei.
    glstate::pixelStore(glstate::UNPACK_FLIP_Y_WEBGL, 2);
    EXPECT_TRUE(glstate::flipYEnabled());
    glstate::pixelStore(glstate::UNPACK_FLIP_Y_WEBGL, 0);
    EXPECT_FALSE(glstate::flipYEnabled());
    glstate::pixelStore(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    EXPECT_TRUE(glstate::premultiplyEnabled());
    glstate::pixelStore(glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL, 0);
    EXPECT_EQ(gl.count("pixelStorei"), 0);

    glstate::pixelStore(GL_UNPACK_ALIGNMENT, 1);
    glstate::pixelStore(GL_UNPACK_ALIGNMENT, 1);
    EXPECT_EQ(gl.count("pixelStorei"), 1);
    // Pack and unpack alignments are cached apart, so the first pack call reaches GL even though 1
    // is already cached for unpack.
    glstate::pixelStore(GL_PACK_ALIGNMENT, 1);
    glstate::pixelStore(GL_PACK_ALIGNMENT, 1);
    EXPECT_EQ(gl.count("pixelStorei"), 3);

    // reset() clears the web switches and forgets the alignment, so the same value reaches GL
    // again.
    glstate::reset();
    EXPECT_FALSE(glstate::premultiplyEnabled());
    glstate::pixelStore(GL_UNPACK_ALIGNMENT, 1);
    EXPECT_EQ(gl.count("pixelStorei"), 4);
}

TEST_F(StateCacheTest, MainFramebufferIsRedirectedOnlyWhileDownsampling) {
    bool downsample = false;
    // The redirect predicate and the main framebuffer name, 7, both come from the hooks. While the
    // predicate is true, a GL_FRAMEBUFFER bind of 7 goes to the offscreen framebuffer 21.
    glstate::setFramebufferRedirect({[&] { return downsample; }, [] { return 7; }});
    glstate::setOffscreenFramebuffer(21);

    glstate::bindFramebuffer(GL_FRAMEBUFFER, 7);
    downsample = true;
    glstate::bindFramebuffer(GL_FRAMEBUFFER, 7);
    glstate::bindFramebuffer(GL_FRAMEBUFFER, 8);
    glstate::bindFramebuffer(0x8CA9 /* draw framebuffer */, 7);
    const auto& calls = gl.calls("bindFramebuffer");
    ASSERT_EQ(calls.size(), 4u);
    // Index 1 of each recorded call is the framebuffer name. 7 passes while not downsampling, 8 is
    // not the main one, and the draw-framebuffer target is not redirected.
    EXPECT_EQ(calls[0][1], 7);
    EXPECT_EQ(calls[1][1], 21);
    EXPECT_EQ(calls[2][1], 8);
    EXPECT_EQ(calls[3][1], 7);
}

// Rows of `rows` bytes each at the given stride, filled with row number * 10 +
// byte index; padding bytes hold 0xEE.
std::vector<uint8_t> rowsImage(int height, size_t rowBytes, size_t stride) {
    // The values stay below 256 for the small images used here. For example, row 2 byte 1 holds
    // 21.
    std::vector<uint8_t> image(stride * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i) image[y * stride + i] = static_cast<uint8_t>(y * 10 + i);
    return image;
}

TEST_F(StateCacheTest, FlipYSwapsRowsAtTheUnpackStride) {
    struct Case {
        GLenum format;
        GLenum type;
        int width, height, alignment;
        size_t rowBytes, stride;
    };
    // The stride is the row's bytes rounded up to the alignment. For example, 1 RGB pixel is 3
    // bytes padded to 4, 3 luminance pixels are 3 bytes padded to 8, and 1 4-4-4-4 pixel is 2
    // bytes padded to 4.
    const Case cases[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE, 2, 3, 4, 8, 8},
        {GL_RGB, GL_UNSIGNED_BYTE, 1, 3, 4, 3, 4},      // padded to 4
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, 3, 4, 8, 3, 8},
        {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 3, 2, 1, 6, 6},
        {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 2, 2, 6, 6},  // two bytes per pixel
        {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 1, 3, 4, 2, 4},
    };
    // Flipping stays on for every case, and the padding bytes must come out as 0xEE.
    glstate::pixelStore(glstate::UNPACK_FLIP_Y_WEBGL, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << " type 0x" << c.type);
        std::vector<uint8_t> image = rowsImage(c.height, c.rowBytes, c.stride);
        glstate::prepareUploadPixels(c.format, c.width, c.height, c.type, image.data(), c.alignment);
        const std::vector<uint8_t> original = rowsImage(c.height, c.rowBytes, c.stride);
        for (int y = 0; y < c.height; ++y)
            for (size_t i = 0; i < c.stride; ++i) {
                const uint8_t expected =
                    i < c.rowBytes ? original[(c.height - 1 - y) * c.stride + i] : 0xEE;
                ASSERT_EQ(image[y * c.stride + i], expected) << "row " << y << " byte " << i;
            }
    }

    // The cached alignment is used when none is given.
    glstate::pixelStore(GL_UNPACK_ALIGNMENT, 4);
    std::vector<uint8_t> image = rowsImage(2, 3, 4);
    // With the alignment argument left out, the cached 4 gives a stride of 4. After the flip, byte
    // 0 holds row 1's 10, byte 4 holds row 0's 0, and padding byte 3 is untouched.
    glstate::prepareUploadPixels(GL_RGB, 1, 2, GL_UNSIGNED_BYTE, image.data());
    EXPECT_EQ(image[0], 10);
    EXPECT_EQ(image[4], 0);
    EXPECT_EQ(image[3], 0xEE);
}

TEST_F(StateCacheTest, FlipYLeavesSingleRowsAloneAndFlipsAlphaImages) {
    glstate::pixelStore(glstate::UNPACK_FLIP_Y_WEBGL, 1);
    std::vector<uint8_t> one = rowsImage(1, 8, 8);
    // A single row has nothing to swap, so the image must be unchanged.
    glstate::prepareUploadPixels(GL_RGBA, 2, 1, GL_UNSIGNED_BYTE, one.data(), 4);
    EXPECT_EQ(one, rowsImage(1, 8, 8));
    std::vector<uint8_t> alpha = rowsImage(2, 4, 4);
    // GL_ALPHA is one byte per pixel, so 4 pixels make 4-byte rows, and after the flip the first
    // row equals the original second row.
    glstate::prepareUploadPixels(GL_ALPHA, 4, 2, GL_UNSIGNED_BYTE, alpha.data(), 4);
    const std::vector<uint8_t> original = rowsImage(2, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(alpha.begin(), alpha.begin() + 4),
              std::vector<uint8_t>(original.begin() + 4, original.end()));
    glstate::prepareUploadPixels(GL_RGBA, 2, 2, GL_UNSIGNED_BYTE, nullptr, 4);  // no data: nothing
}

TEST_F(StateCacheTest, PremultiplyRoundsUpAndKeepsAlpha) {
    struct Case {
        uint8_t in[4], out[4];
    };
    // Each colour channel becomes channel × alpha / 255, rounded up: 128 × 128 / 255 = 64.25
    // becomes 65, and 1 × 128 / 255 ≈ 0.5 becomes 1. Alpha is kept, alpha 255 changes nothing, and
    // alpha 0 zeroes the colour.
    const Case cases[] = {
        {{255, 128, 1, 128}, {128, 65, 1, 128}},
        {{12, 200, 99, 255}, {12, 200, 99, 255}},
        {{255, 255, 255, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        glstate::premultiplyPixels(c.in, out, GL_RGBA, 1, 1);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }
    uint8_t la[2] = {200, 128};
    glstate::premultiplyPixels(la, la, GL_LUMINANCE_ALPHA, 1, 1);
    // 200 × 128 / 255 ≈ 100.4, rounded up to 101. An RGB pixel has no alpha, so it is left as it
    // is.
    EXPECT_EQ(la[0], 101);
    EXPECT_EQ(la[1], 128);
    uint8_t rgb[3] = {200, 100, 50};
    glstate::premultiplyPixels(rgb, rgb, GL_RGB, 1, 1);
    EXPECT_EQ(rgb[0], 200);
}

TEST_F(StateCacheTest, UploadPremultiplySkipsRowPadding) {
    glstate::pixelStore(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    // LUMINANCE_ALPHA, 3 pixels per row = 6 bytes, rows padded to 8.
    std::vector<uint8_t> image = {200, 128, 200, 128, 200, 128, 0xEE, 0xEE,
                                  200, 0,   200, 255, 200, 128, 0xEE, 0xEE};
    // Only the first 6 bytes of each row are premultiplied. In row 2, alpha 0 zeroes luminance 200
    // and alpha 255 keeps it.
    glstate::prepareUploadPixels(GL_LUMINANCE_ALPHA, 3, 2, GL_UNSIGNED_BYTE, image.data(), 4);
    const std::vector<uint8_t> expected = {101, 128, 101, 128, 101, 128, 0xEE, 0xEE,
                                           0,   0,   200, 255, 101, 128, 0xEE, 0xEE};
    EXPECT_EQ(image, expected);

    // Packed 16-bit pixels are premultiplied in their own precision:
    // 0x3412 is r3 g4 b1 a2, 0x7856 r7 g8 b5 a6 (4-4-4-4); 5-6-5 has no alpha.
    std::vector<uint8_t> packed = {0x12, 0x34, 0x56, 0x78};
    glstate::prepareUploadPixels(GL_RGBA, 2, 1, GL_UNSIGNED_SHORT_4_4_4_4, packed.data(), 4);
    // With alpha 2 of 15, r 3 gives 0 (3 × 2 / 15 = 0.4), g 4 gives 1 (about 0.53) and b 1 gives
    // 0. That makes 0x0102, stored low byte first as 0x02 0x01.
    EXPECT_EQ(packed, (std::vector<uint8_t>{0x02, 0x01, 0x26, 0x33}));
    std::vector<uint8_t> opaque = {0x12, 0x34};
    glstate::prepareUploadPixels(GL_RGB, 1, 1, GL_UNSIGNED_SHORT_5_6_5, opaque.data(), 4);
    EXPECT_EQ(opaque, (std::vector<uint8_t>{0x12, 0x34}));
}

TEST_F(StateCacheTest, UnknownAlignmentIsAskedOfGL) {
    gl.setInteger(GL_UNPACK_ALIGNMENT, 8);
    glstate::pixelStore(glstate::UNPACK_FLIP_Y_WEBGL, 1);
    std::vector<uint8_t> image = rowsImage(2, 3, 8);
    // After the reset in SetUp no unpack alignment is cached, so it is asked of GL once. GL
    // answers 8, which puts the 3-byte rows at stride 8, so byte 8 of the flipped image holds row
    // 0's 0.
    glstate::prepareUploadPixels(GL_RGB, 1, 2, GL_UNSIGNED_BYTE, image.data());
    EXPECT_EQ(gl.count("getIntegerv"), 1);
    EXPECT_EQ(image[0], 10);
    EXPECT_EQ(image[8], 0);
}

TEST_F(StateCacheTest, ViewportAndScissorPassStraightThrough) {
    // Viewport and scissor are not cached, so the identical second viewport call also reaches GL,
    // with its four arguments unchanged.
    glstate::viewport(1, 2, 3, 4);
    glstate::viewport(1, 2, 3, 4);
    glstate::scissor(0, 0, 5, 5);
    EXPECT_EQ(gl.count("viewport"), 2);
    EXPECT_EQ(gl.calls("viewport")[0], (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(gl.count("scissor"), 1);
}

}  // namespace
