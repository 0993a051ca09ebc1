// Small value types shared across the engine: byte and float colours with
// their named constants, two- and four-float vectors, a float rectangle and a
// column-major 4x4 float matrix with its product.
#pragma once

#include <cstdint>

namespace engine {

struct ByteColor3 {
    uint8_t r, g, b;

    ByteColor3(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}

    static const ByteColor3 WHITE;
    static const ByteColor3 YELLOW;
    static const ByteColor3 GREEN;
    static const ByteColor3 BLUE;
    static const ByteColor3 RED;
    static const ByteColor3 MAGENTA;
    static const ByteColor3 BLACK;
    static const ByteColor3 ORANGE;
    static const ByteColor3 GRAY;
};

struct ByteColor4 {
    uint8_t r = 0, g = 0, b = 0, a = 0;

    ByteColor4() = default;
    ByteColor4(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
        : r(red), g(green), b(blue), a(alpha) {}

    static const ByteColor4 WHITE;
    static const ByteColor4 YELLOW;
    static const ByteColor4 GREEN;
    static const ByteColor4 BLUE;
    static const ByteColor4 RED;
    static const ByteColor4 MAGENTA;
    static const ByteColor4 BLACK;
    static const ByteColor4 ORANGE;
    static const ByteColor4 GRAY;
};

struct Color4F {
    float r = 0, g = 0, b = 0, a = 0;

    Color4F() = default;
    Color4F(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}

    static const Color4F WHITE;
    static const Color4F YELLOW;
    static const Color4F GREEN;
    static const Color4F BLUE;
    static const Color4F RED;
    static const Color4F MAGENTA;
    static const Color4F BLACK;
    static const Color4F ORANGE;
    static const Color4F GRAY;
};

struct Float2 {
    float x = 0, y = 0;

    Float2() = default;
    Float2(float xValue, float yValue) : x(xValue), y(yValue) {}
};

struct Float4 {
    float x = 0, y = 0, z = 0, w = 0;

    Float4() = default;
    Float4(float xValue, float yValue, float zValue, float wValue)
        : x(xValue), y(yValue), z(zValue), w(wValue) {}
};

struct FloatRect {
    float x = 0, y = 0, width = 0, height = 0;

    FloatRect() = default;
    FloatRect(float xValue, float yValue, float widthValue, float heightValue)
        : x(xValue), y(yValue), width(widthValue), height(heightValue) {}
};

// Column-major: element [column * 4 + row]. Default-constructed as identity.
struct Matrix44 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // destination = m1 x m2 (m2 applied first to a column vector). Both inputs
    // are read in full before anything is written, so destination may be
    // either of them.
    static void multiplyArrays(const float* m1, const float* m2, float* destination);
    // this = this x other.
    void multiplyInPlace(const Matrix44& other);
};

} // namespace engine
