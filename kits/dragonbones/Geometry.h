// Value types of the DragonBones runtime: point, rectangle, 2D affine matrix,
// decomposed transform and colour transform. None of them is polymorphic.
// Angles are radians; the runtime's y axis points down.
#pragma once

#include <cmath>

namespace dragonBones {

constexpr float PI = 3.14159265358979323846f;
constexpr float PI_D = PI * 2.0f;
constexpr float PI_H = PI / 2.0f;
constexpr float PI_Q = PI / 4.0f;
constexpr float DEG_RAD = PI / 180.0f;
constexpr float RAD_DEG = 180.0f / PI;

class Point {
public:
    float x = 0.0f;
    float y = 0.0f;

    Point() = default;
    Point(float px, float py) : x(px), y(py) {}
    void clear() { x = y = 0.0f; }
};

class Rectangle {
public:
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    Rectangle() = default;
    Rectangle(float px, float py, float w, float h) : x(px), y(py), width(w), height(h) {}
    void clear() { x = y = width = height = 0.0f; }
};

class Matrix {
public:
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    Matrix() = default;
    Matrix(float pa, float pb, float pc, float pd, float ptx, float pty)
        : a(pa), b(pb), c(pc), d(pd), tx(ptx), ty(pty) {}

    void identity() { *this = Matrix(); }
    // this = this then other (other applied after this).
    void concat(const Matrix& other);
    void invert();
    void transformPoint(float x, float y, Point& result, bool delta = false) const;
    float determinant() const { return a * d - b * c; }
};

class Transform {
public:
    float x = 0.0f;
    float y = 0.0f;
    float skew = 0.0f;
    float rotation = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;

    // The angle in (-PI, PI].
    static float normalizeRadian(float value);

    void identity() { *this = Transform(); }
    // Adds translation, rotation and skew; multiplies the scales.
    Transform& add(const Transform& value);
    Transform& minus(const Transform& value);
    void toMatrix(Matrix& matrix) const;
    void fromMatrix(const Matrix& matrix);
};

class ColorTransform {
public:
    float alphaMultiplier = 1.0f;
    float redMultiplier = 1.0f;
    float greenMultiplier = 1.0f;
    float blueMultiplier = 1.0f;
    int alphaOffset = 0;
    int redOffset = 0;
    int greenOffset = 0;
    int blueOffset = 0;

    void identity() { *this = ColorTransform(); }
    bool operator==(const ColorTransform& o) const {
        return alphaMultiplier == o.alphaMultiplier && redMultiplier == o.redMultiplier &&
               greenMultiplier == o.greenMultiplier && blueMultiplier == o.blueMultiplier &&
               alphaOffset == o.alphaOffset && redOffset == o.redOffset &&
               greenOffset == o.greenOffset && blueOffset == o.blueOffset;
    }
    bool operator!=(const ColorTransform& o) const { return !(*this == o); }
};

}  // namespace dragonBones
