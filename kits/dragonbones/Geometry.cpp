// DragonBones runtime kit: the matrix product, inverse and point transform,
// and transforms added, subtracted and converted to and from matrices.
#include "Geometry.h"

namespace dragonBones {

// Every new value is computed from the old ones before any is written back. A point goes through
// this matrix first, then through m. For example, this as a translation tx=5 and m as a scale
// a=d=2 give tx=10: the translation is scaled too.
void Matrix::concat(const Matrix& m) {
    const float na = a * m.a + b * m.c;
    const float nb = a * m.b + b * m.d;
    const float nc = c * m.a + d * m.c;
    const float nd = c * m.b + d * m.d;
    const float ntx = tx * m.a + ty * m.c + m.tx;
    const float nty = tx * m.b + ty * m.d + m.ty;
    a = na; b = nb; c = nc; d = nd; tx = ntx; ty = nty;
}

void Matrix::invert() {
    const float det = a * d - b * c;
    // A singular or non-finite matrix has no inverse, so it becomes the identity and no division
    // by zero happens.
    if (det == 0.0f || !std::isfinite(det)) {
        identity();
        return;
    }
    // Example: a scale of 2 (a=d=2, det 4) inverts to a=d=0.5. The translation is run back through
    // the inverted linear part and negated.
    const float inv = 1.0f / det;
    const float na = d * inv;
    const float nb = -b * inv;
    const float nc = -c * inv;
    const float nd = a * inv;
    const float ntx = -(na * tx + nc * ty);
    const float nty = -(nb * tx + nd * ty);
    a = na; b = nb; c = nc; d = nd; tx = ntx; ty = nty;
}

void Matrix::transformPoint(float x, float y, Point& result, bool delta) const {
    result.x = a * x + c * y;
    result.y = b * x + d * y;
    // With delta set, only the linear part applies, as for a direction or an offset that must not
    // pick up the translation.
    if (!delta) {
        result.x += tx;
        result.y += ty;
    }
}

float Transform::normalizeRadian(float value) {
    // A non-finite angle becomes 0.
    if (!std::isfinite(value)) return 0.0f;
    // std::fmod keeps the sign of its first argument, so this lies in (-2PI, 2PI). Shifting by PI
    // the other way brings it back. Example: 3PI/2 gives fmod(5PI/2, 2PI) = PI/2, which is
    // positive, so the result is -PI/2, the same direction.
    value = std::fmod(value + PI, PI_D);
    value += value > 0.0f ? -PI : PI;
    return value;
}

Transform& Transform::add(const Transform& v) {
    x += v.x;
    y += v.y;
    skew += v.skew;
    rotation += v.rotation;
    scaleX *= v.scaleX;
    scaleY *= v.scaleY;
    return *this;
}

Transform& Transform::minus(const Transform& v) {
    x -= v.x;
    y -= v.y;
    skew -= v.skew;
    rotation -= v.rotation;
    // A zero divisor gives a scale of 0 instead of an infinity.
    scaleX = v.scaleX != 0.0f ? scaleX / v.scaleX : 0.0f;
    scaleY = v.scaleY != 0.0f ? scaleY / v.scaleY : 0.0f;
    return *this;
}

void Transform::toMatrix(Matrix& m) const {
    // The trig calls are skipped for zero angles. The y axis lies at skew+rotation, and its column
    // is (-sin, cos) of that angle. Example: rotation PI/2 with no skew and unit scale gives a≈0,
    // b=1, c=-1, d≈0.
    if (rotation == 0.0f) {
        m.a = 1.0f;
        m.b = 0.0f;
    } else {
        m.a = std::cos(rotation);
        m.b = std::sin(rotation);
    }
    if (skew == 0.0f) {
        m.c = -m.b;
        m.d = m.a;
    } else {
        m.c = -std::sin(skew + rotation);
        m.d = std::cos(skew + rotation);
    }
    if (scaleX != 1.0f) {
        m.a *= scaleX;
        m.b *= scaleX;
    }
    if (scaleY != 1.0f) {
        m.c *= scaleY;
        m.d *= scaleY;
    }
    m.tx = x;
    m.ty = y;
}

void Transform::fromMatrix(const Matrix& m) {
    x = m.tx;
    y = m.ty;
    // The x axis gives rotation and scaleX; the y axis, measured from the
    // rotated x axis, gives the skew and scaleY. A reflected matrix
    // (negative determinant) is kept as a negative scaleY.
    scaleX = std::sqrt(m.a * m.a + m.b * m.b);
    // A collapsed x axis has no direction, so its rotation is taken as 0.
    rotation = scaleX > 0.0f ? std::atan2(m.b, m.a) : 0.0f;
    const float yAxis = std::atan2(-m.c, m.d);
    scaleY = std::sqrt(m.c * m.c + m.d * m.d);
    // Example: a=1, d=-1 is a reflection with determinant -1. It gives scaleY = -1 and yAxis = PI,
    // so skew = normalizeRadian(2PI) = 0: a flip rather than a half-turn skew.
    if (m.a * m.d - m.b * m.c < 0.0f) {
        scaleY = -scaleY;
        skew = normalizeRadian(yAxis + PI - rotation);
    } else {
        skew = normalizeRadian(yAxis - rotation);
    }
}

}  // namespace dragonBones
