// Colour constants and the matrix product.
#include "base/Types.h"

#include <cstring>

namespace engine {

const ByteColor3 ByteColor3::WHITE(255, 255, 255);
const ByteColor3 ByteColor3::YELLOW(255, 255, 0);
const ByteColor3 ByteColor3::GREEN(0, 255, 0);
const ByteColor3 ByteColor3::BLUE(0, 0, 255);
const ByteColor3 ByteColor3::RED(255, 0, 0);
const ByteColor3 ByteColor3::MAGENTA(255, 0, 255);
const ByteColor3 ByteColor3::BLACK(0, 0, 0);
const ByteColor3 ByteColor3::ORANGE(255, 127, 0);
// 166 in bytes matches the float gray below: 166/255 is about 0.65.
const ByteColor3 ByteColor3::GRAY(166, 166, 166);

const ByteColor4 ByteColor4::WHITE(255, 255, 255, 255);
const ByteColor4 ByteColor4::YELLOW(255, 255, 0, 255);
const ByteColor4 ByteColor4::GREEN(0, 255, 0, 255);
const ByteColor4 ByteColor4::BLUE(0, 0, 255, 255);
const ByteColor4 ByteColor4::RED(255, 0, 0, 255);
const ByteColor4 ByteColor4::MAGENTA(255, 0, 255, 255);
const ByteColor4 ByteColor4::BLACK(0, 0, 0, 255);
// 127 in bytes matches the float orange's 0.5 green: 127/255 is about 0.498.
const ByteColor4 ByteColor4::ORANGE(255, 127, 0, 255);
const ByteColor4 ByteColor4::GRAY(166, 166, 166, 255);

const Color4F Color4F::WHITE(1, 1, 1, 1);
const Color4F Color4F::YELLOW(1, 1, 0, 1);
const Color4F Color4F::GREEN(0, 1, 0, 1);
const Color4F Color4F::BLUE(0, 0, 1, 1);
const Color4F Color4F::RED(1, 0, 0, 1);
const Color4F Color4F::MAGENTA(1, 0, 1, 1);
const Color4F Color4F::BLACK(0, 0, 0, 1);
const Color4F Color4F::ORANGE(1, 0.5f, 0, 1);
const Color4F Color4F::GRAY(0.65f, 0.65f, 0.65f, 1);

// Element (row, column) of the product is the sum over k of m1[k * 4 + row] * m2[column * 4 + k].
// With m2 the identity, column 0's factors are 1, 0, 0, 0, so column 0 of the product equals m1's
// column 0.
void Matrix44::multiplyArrays(const float* m1, const float* m2, float* destination) {
    float product[16];
    for (int column = 0; column < 4; ++column) {
        const float* factors = m2 + column * 4;
        for (int row = 0; row < 4; ++row) {
            product[column * 4 + row] = m1[row] * factors[0] + m1[4 + row] * factors[1] +
                                        m1[8 + row] * factors[2] + m1[12 + row] * factors[3];
        }
    }
    std::memcpy(destination, product, sizeof product);
}

void Matrix44::multiplyInPlace(const Matrix44& other) {
    // Passing m as both m1 and destination works because multiplyArrays builds the product in a
    // local array first.
    multiplyArrays(m, other.m, m);
}

} // namespace engine
