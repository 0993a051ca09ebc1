// DragonBones runtime kit: display records (image, mesh, child armature,
// bounding box), mesh geometry shared by linked meshes, and the bounding
// boxes' hit tests.
#include "DisplayData.h"

#include <cmath>
#include <limits>

#include "UserData.h"

namespace dragonBones {

void WeightData::_onClear() {
    count = 0;
    offset = 0;
    floatOffset = 0;
    bones.clear();
}

// The weight data goes back to the pool only when this reference owns it. A shared reference, made
// by shareFrom, leaves the weight to its source.
void VerticesData::clear() {
    if (!isShared && weight != nullptr) weight->returnToPool();
    isShared = false;
    inheritDeform = false;
    offset = 0;
    floatOffset = 0;
    data = nullptr;
    weight = nullptr;
}

// clear drops any weight this reference owned. After that the source's weight pointer is only
// borrowed, so clearing the source returns that weight to the pool while this copy still points at
// it.
void VerticesData::shareFrom(const VerticesData& value) {
    clear();
    isShared = true;
    offset = value.offset;
    floatOffset = value.floatOffset;
    data = value.data;
    weight = value.weight;
}

void DisplayData::_onClear() {
    type = DisplayType::Image;
    name.clear();
    path.clear();
    transform.identity();
    parent = nullptr;
}

void ImageDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Image;
    pivot.clear();
    texture = nullptr;
}

void ArmatureDisplayData::_onClear() {
    DisplayData::_onClear();
    // The actions are owned: each goes back to the pool before the list is emptied.
    for (ActionData* action : actions) action->returnToPool();
    actions.clear();
    type = DisplayType::Armature;
    inheritAnimation = true;
    armature = nullptr;
}

void MeshDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Mesh;
    vertices.clear();
    texture = nullptr;
}

void BoundingBoxDisplayData::_onClear() {
    DisplayData::_onClear();
    // The box is owned; it is returned here and the pointer is reset below.
    if (boundingBox != nullptr) boundingBox->returnToPool();
    type = DisplayType::BoundingBox;
    boundingBox = nullptr;
}

void BoundingBoxData::_onClear() {
    color = 0;
    width = 0.0f;
    height = 0.0f;
}

void PolygonBoundingBoxData::_onClear() {
    BoundingBoxData::_onClear();
    vertices.clear();
}

namespace {

// Crossings of segment A-B with a closed outline given as a vertex list;
// keeps the crossing nearest to A and the one nearest to B.
int segmentAgainstOutline(const float* v, std::size_t pointCount, float xA, float yA, float xB,
                          float yB, Point* pa, Point* pb, Point* normal) {
    // The segment is A + t(B - A) and each edge is P1 + u(P2 - P1); a crossing needs both t and u
    // in [0, 1]. Example: A(-2,0), B(2,0) against the edge (1,-1)-(1,1) gives denom = 4*2 = 8, t =
    // 3*2/8 = 0.75 and u = 4/8 = 0.5, so the crossing is at x = -2 + 4*0.75 = 1.
    const float dx = xB - xA;
    const float dy = yB - yA;
    float tMin = std::numeric_limits<float>::max();
    float tMax = -std::numeric_limits<float>::max();
    float nMin = 0.0f;
    float nMax = 0.0f;
    int hits = 0;
    for (std::size_t i = 0; i < pointCount; ++i) {
        const float x1 = v[i * 2];
        const float y1 = v[i * 2 + 1];
        // The modulo pairs the last vertex with the first, which closes the outline.
        const float x2 = v[((i + 1) % pointCount) * 2];
        const float y2 = v[((i + 1) % pointCount) * 2 + 1];
        const float ex = x2 - x1;
        const float ey = y2 - y1;
        const float denom = dx * ey - dy * ex;
        // Parallel or zero-length edges give a zero denominator and never count as crossings, even
        // where they overlap the segment.
        if (denom == 0.0f) continue;
        const float t = ((x1 - xA) * ey - (y1 - yA) * ex) / denom;
        const float u = ((x1 - xA) * dy - (y1 - yA) * dx) / denom;
        if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) continue;
        ++hits;
        // This is the angle of the vector (-ey, ex). For the edge (1,-1)-(1,1), ex = 0 and ey = 2,
        // so the angle is atan2(0, -2) = pi.
        const float edgeNormal = std::atan2(ex, -ey);
        if (t < tMin) {
            tMin = t;
            nMin = edgeNormal;
        }
        if (t > tMax) {
            tMax = t;
            nMax = edgeNormal;
        }
    }
    if (hits == 0) return 0;
    // A segment through a vertex crosses two edges at the same t. Then tMin equals tMax, so the
    // result is 1 even though hits is 2.
    const int count = tMin == tMax ? 1 : 2;
    if (pa != nullptr) {
        pa->x = xA + dx * tMin;
        pa->y = yA + dy * tMin;
    }
    if (pb != nullptr) {
        pb->x = xA + dx * tMax;
        pb->y = yA + dy * tMax;
    }
    // x holds the angle at the crossing nearest A and y the angle at the one nearest B. When the
    // crossings share a t, both come from the first edge found at that t.
    if (normal != nullptr) {
        normal->x = nMin;
        normal->y = nMax;
    }
    return count;
}

}  // namespace

bool RectangleBoundingBoxData::containsPoint(float pX, float pY) const {
    // The box is centred on the origin, and its edges count as inside.
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    return pX >= -hw && pX <= hw && pY >= -hh && pY <= hh;
}

int RectangleBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* a,
                                                Point* b, Point* n) const {
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    // The corners are listed in order around the box, so consecutive pairs form its four edges.
    const float outline[8] = {-hw, -hh, hw, -hh, hw, hh, -hw, hh};
    return segmentAgainstOutline(outline, 4, xA, yA, xB, yB, a, b, n);
}

bool EllipseBoundingBoxData::containsPoint(float pX, float pY) const {
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    // A zero or negative size contains nothing, and this check also keeps the division below away
    // from zero.
    if (rx <= 0.0f || ry <= 0.0f) return false;
    const float nx = pX / rx;
    const float ny = pY / ry;
    // Example: width 4, height 2 and point (1, 0.5) give nx = 0.5 and ny = 0.5; 0.25 + 0.25 is at
    // most 1, so the point is inside.
    return nx * nx + ny * ny <= 1.0f;
}

int EllipseBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* pa,
                                              Point* pb, Point* normal) const {
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    if (rx <= 0.0f || ry <= 0.0f) return 0;
    // Scale to the unit circle and solve |A + t(B - A)|^2 = 1.
    const float ax = xA / rx, ay = yA / ry;
    const float dx = (xB - xA) / rx, dy = (yB - yA) / ry;
    const float qa = dx * dx + dy * dy;
    const float qb = 2.0f * (ax * dx + ay * dy);
    const float qc = ax * ax + ay * ay - 1.0f;
    // A zero-length segment has no direction and cannot be solved for t.
    if (qa == 0.0f) return 0;
    const float disc = qb * qb - 4.0f * qa * qc;
    if (disc < 0.0f) return 0;
    const float root = std::sqrt(disc);
    // Here qa is above zero and root is at least zero, so t1 <= t2 and the kept roots stay in
    // order along the segment. A tangent makes them equal and is counted once. Example: a unit
    // circle with A(-2,0), B(2,0) gives qa 16, qb -16, qc 3 and disc 64, so t = 0.25 and 0.75,
    // crossing at x = -1 and x = 1.
    const float t1 = (-qb - root) / (2.0f * qa);
    const float t2 = (-qb + root) / (2.0f * qa);
    float ts[2];
    int count = 0;
    if (t1 >= 0.0f && t1 <= 1.0f) ts[count++] = t1;
    if (t2 >= 0.0f && t2 <= 1.0f && t2 != t1) ts[count++] = t2;
    if (count == 0) return 0;
    const float first = ts[0];
    const float last = ts[count - 1];
    auto at = [&](float t, Point* p, float* angle) {
        const float x = xA + (xB - xA) * t;
        const float y = yA + (yB - yA) * t;
        if (p != nullptr) {
            p->x = x;
            p->y = y;
        }
        *angle = std::atan2(y / (ry * ry), x / (rx * rx));
    };
    float n1 = 0.0f, n2 = 0.0f;
    at(first, pa, &n1);
    at(last, pb, &n2);
    if (normal != nullptr) {
        normal->x = n1;
        normal->y = n2;
    }
    return count;
}

bool PolygonBoundingBoxData::containsPoint(float pX, float pY) const {
    const std::size_t count = vertices.size() / 2;
    if (count < 3) return false;
    bool inside = false;
    // Even-odd ray test: each edge that straddles the point's height, with its crossing to the
    // right of the point, flips inside. j = i++ pairs each vertex with the one before it, starting
    // with last and first.
    for (std::size_t i = 0, j = count - 1; i < count; j = i++) {
        const float xi = vertices[i * 2], yi = vertices[i * 2 + 1];
        const float xj = vertices[j * 2], yj = vertices[j * 2 + 1];
        // The first test makes yi differ from yj, so this division never divides by zero.
        if ((yi > pY) != (yj > pY) && pX < (xj - xi) * (pY - yi) / (yj - yi) + xi) {
            inside = !inside;
        }
    }
    return inside;
}

int PolygonBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* a,
                                              Point* b, Point* n) const {
    const std::size_t count = vertices.size() / 2;
    // Fewer than two points make no edge. Two points make the same segment twice, once in each
    // direction.
    if (count < 2) return 0;
    return segmentAgainstOutline(vertices.data(), count, xA, yA, xB, yB, a, b, n);
}

}  // namespace dragonBones
