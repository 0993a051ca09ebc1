// Spine runtime kit: path constraints.
//
// A path attachment is a chain of cubic bezier curves given as triples of
// vertices (in handle, point, out handle). The constraint spaces its bones
// along the path, moves them there and turns them along it.
#include "kits/spine/Internal.h"

using spkit::kDegRad;
using spkit::wrapRadians;

namespace {

// Setup bone lengths below this count as zero.
constexpr float kEpsilon = 0.00001f;

// temp[i..i+3] holds two points. The result lies on the line from the first through the second, at
// signed distance p from the first; a negative p lands before the path's start. The line's angle
// is stored as the rotation.
void addBeforePosition(float p, const float* temp, int i, float* out, int o) {
    float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1;
    float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// The line runs from temp[i] through temp[i+2] and is extended p past the second point.
void addAfterPosition(float p, const float* temp, int i, float* out, int o) {
    float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1];
    float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

void addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, int o, bool tangents) {
    // At t = 0 the curve point equals the quadratic blend, so the tangent would be atan2(0, 0); a
    // tiny t avoids that, and NaN is replaced too.
    if (p == 0 || std::isnan(p)) p = 0.0001f;
    // Cubic Bernstein weights: uuu, 3u²t, 3ut² and t³.
    float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents) {
        // The tangent points from the quadratic blend of the first three
        // control points to the curve point.
        out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// Length of the polyline through the curve's points at chords + 1 equal
// steps of t from 0 to 1 (w holds the eight coordinates of the curve); the
// cumulative lengths go to cumulative when given.
float polylineLength(const float* w, int chords, float* cumulative) {
    // Example: with 4 chords the curve is sampled at t 0.25, 0.5, 0.75 and 1, each chord's length
    // joining the running total.
    float px = w[0], py = w[1], total = 0;
    for (int i = 1; i <= chords; ++i) {
        float t = float(i) / float(chords), u = 1 - t;
        float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        float x = w[0] * a + w[2] * b + w[4] * c + w[6] * d;
        float y = w[1] * a + w[3] * b + w[5] * c + w[7] * d;
        total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
        if (cumulative) cumulative[i - 1] = total;
        px = x;
        py = y;
    }
    return total;
}

// Percent modes measure in fractions of the path.
void scaleByLength(float* position, float* spaces, int spacesCount, float pathLength, bool percentPosition,
                   bool percentSpacing) {
    if (percentPosition) *position *= pathLength;
    if (percentSpacing) {
        for (int i = 0; i < spacesCount; ++i) spaces[i] *= pathLength;
    }
}

// A closed path goes round: positions wrap into [0, pathLength).
float wrapAround(float p, float pathLength) {
    // A length that is not positive, NaN included, puts every position at 0. Example: length 10, p
    // -3: fmod gives -3, the answer is 7.
    if (!(pathLength > 0)) return 0;
    p = std::fmod(p, pathLength);
    return p < 0 ? p + pathLength : p;
}

// Position of p within the piece of cumulative lengths whose index it falls
// in: answers the piece index and sets *fraction.
int locate(const float* lengths, int count, float p, float* fraction) {
    // Takes the first piece whose cumulative length reaches p, at most the last one. Example:
    // lengths {4, 10, 12}, p 7: piece 1, start 4, span 6, fraction 0.5. A zero-length piece gives
    // fraction 0.
    int i = 0;
    while (i < count - 1 && p > lengths[i]) ++i;
    float start = i == 0 ? 0 : lengths[i - 1];
    float span = lengths[i] - start;
    float f = span > 0 ? (p - start) / span : 0;
    *fraction = f < 0 ? 0 : (f > 1 ? 1 : f);
    return i;
}

float* computeWorldPositions(spPathConstraint* self, spPathAttachment* path, int spacesCount, bool tangents,
                             bool percentPosition, bool percentSpacing) {
    spSlot* target = self->target;
    float position = self->position;
    float* spaces = self->spaces;
    // Three floats per space: x, y and rotation.
    if (!spkit::ensureCapacity(&self->positions, &self->positionsCapacity, spacesCount * 3 + 2)) return nullptr;
    float* out = self->positions;
    bool closed = path->closed != 0;
    int verticesLength = path->super.worldVerticesLength;
    // Six floats (three vertices: in handle, point, out handle) make one point of the path.
    int curveCount = verticesLength / 6;
    int prevCurve = -1;
    auto* vertexPath = &path->super;

    if (!path->constantSpeed) {
        const float* lengths = path->lengths;
        // An open path has one curve fewer than it has points and a closed one as many. curveCount
        // becomes the index of the last curve, and its cumulative length is the whole path's.
        curveCount -= closed ? 1 : 2;
        float pathLength = lengths[curveCount];
        scaleByLength(&position, spaces, spacesCount, pathLength, percentPosition, percentSpacing);
        if (!spkit::ensureCapacity(&self->world, &self->worldCapacity, 8)) return nullptr;
        float* world = self->world;
        for (int i = 0, o = 0; i < spacesCount; ++i, o += 3) {
            float space = spaces[i];
            position += space;
            float p = position;
            if (closed) {
                p = wrapAround(p, pathLength);
            } else if (p < 0) {
                // The sentinel -2 keeps the start's vertices in world between positions. Floats
                // 2..5 are the first point and its out handle, so the line runs backwards from the
                // first point.
                if (prevCurve != -2) {
                    prevCurve = -2;
                    spVertexAttachment_computeWorldVertices(vertexPath, target, 2, 4, world, 0, 2);
                }
                addBeforePosition(p, world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != -3) {
                    prevCurve = -3;
                    // The last in handle and the last point; positions past the end continue along
                    // that direction.
                    spVertexAttachment_computeWorldVertices(vertexPath, target, verticesLength - 6, 4, world, 0, 2);
                }
                addAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }
            float fraction;
            int curve = locate(lengths, curveCount + 1, p, &fraction);
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve starts at the last point and its out handle (the last four
                // floats) and ends at the first in handle and first point (floats 0..3).
                if (closed && curve == curveCount) {
                    spVertexAttachment_computeWorldVertices(vertexPath, target, verticesLength - 4, 4, world, 0, 2);
                    spVertexAttachment_computeWorldVertices(vertexPath, target, 0, 4, world, 4, 2);
                } else {
                    // Point, out handle, next in handle and next point: the eight control values
                    // of one curve.
                    spVertexAttachment_computeWorldVertices(vertexPath, target, curve * 6 + 2, 8, world, 0, 2);
                }
            }
            addCurvePosition(fraction, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7],
                             out, o, tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the curves in world space. As the editor does,
    // a curve's length (which places it along the path) is that of the
    // polyline through four equal steps of t; within the curve holding a
    // position, a polyline of ten steps turns the distance into t.
    float* world;
    if (closed) {
        // world becomes first point, out handle, ..., last point, last out handle, first in
        // handle, first point: each curve starts 6 floats after the last, and the two extra floats
        // repeat the first point to close the loop.
        verticesLength += 2;
        if (!spkit::ensureCapacity(&self->world, &self->worldCapacity, verticesLength)) return nullptr;
        world = self->world;
        spVertexAttachment_computeWorldVertices(vertexPath, target, 2, verticesLength - 4, world, 0, 2);
        spVertexAttachment_computeWorldVertices(vertexPath, target, 0, 2, world, verticesLength - 4, 2);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        // An open path drops its first in handle and its last out handle, which leaves one curve
        // fewer than its points.
        --curveCount;
        verticesLength -= 4;
        if (!spkit::ensureCapacity(&self->world, &self->worldCapacity, verticesLength)) return nullptr;
        world = self->world;
        spVertexAttachment_computeWorldVertices(vertexPath, target, 2, verticesLength, world, 0, 2);
    }
    if (!spkit::ensureCapacity(&self->curves, &self->curvesCapacity, curveCount)) return nullptr;
    float* curves = self->curves;
    float pathLength = 0;
    // Cumulative curve lengths measured with four chords each.
    for (int i = 0, w = 0; i < curveCount; ++i, w += 6) {
        pathLength += polylineLength(world + w, 4, nullptr);
        curves[i] = pathLength;
    }
    scaleByLength(&position, spaces, spacesCount, pathLength, percentPosition, percentSpacing);
    float* segments = self->segments;
    float curveLength = 0;
    for (int i = 0, o = 0; i < spacesCount; ++i, o += 3) {
        float space = spaces[i];
        position += space;
        float p = position;
        if (closed) {
            p = wrapAround(p, pathLength);
        } else if (p < 0) {
            addBeforePosition(p, world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            // Floats verticesLength - 4 onward are the last in handle and the last point.
            addAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }
        float fraction;
        int curve = locate(curves, curveCount, p, &fraction);
        int w = curve * 6;
        if (curve != prevCurve) {
            prevCurve = curve;
            // The ten cumulative chord lengths are only measured again when the position moves to
            // another curve.
            curveLength = polylineLength(world + w, 10, segments);
        }
        // The same share of the ten-step polyline: find its chord and the
        // fraction along it.
        float segmentFraction;
        // Example: curveLength 10, fraction 0.35, so distance 3.5; with chords 1 long each, chord
        // 3 at half gives t = 0.35.
        int segment = locate(segments, 10, fraction * curveLength, &segmentFraction);
        addCurvePosition((segment + segmentFraction) * 0.1f, world[w], world[w + 1], world[w + 2], world[w + 3],
                         world[w + 4], world[w + 5], world[w + 6], world[w + 7], out, o,
                         tangents || (i > 0 && space == 0));
    }
    return out;
}

// A path the constraint can follow: whole curves and, for paths without
// constant speed, a length per curve.
bool usablePath(const spPathAttachment* path) {
    // Example: an open path with 18 floats has 3 points and needs at least 2 lengths; a closed
    // path needs one length per point.
    int length = path->super.worldVerticesLength;
    if (length % 6 != 0) return false;
    int points = length / 6;
    if (points < (path->closed ? 1 : 2)) return false;
    return path->constantSpeed || path->lengthsLength >= points - (path->closed ? 0 : 1);
}

}  // namespace

extern "C" {

void spPathConstraint_apply(spPathConstraint* self) {
    spAttachment* attachment = self->target->attachment;
    // Only a path attachment on the target slot gives the constraint anything to follow.
    if (!attachment || attachment->type != SP_ATTACHMENT_PATH) return;
    auto* path = reinterpret_cast<spPathAttachment*>(attachment);
    if (!usablePath(path)) return;
    float rotateMix = self->rotateMix, translateMix = self->translateMix;
    bool translate = translateMix > 0, rotate = rotateMix > 0;
    if (!translate && !rotate) return;

    const spPathConstraintData* data = self->data;
    spSpacingMode spacingMode = data->spacingMode;
    bool lengthSpacing = spacingMode == SP_SPACING_MODE_LENGTH;
    spRotateMode rotateMode = data->rotateMode;
    bool tangents = rotateMode == SP_ROTATE_MODE_TANGENT, scale = rotateMode == SP_ROTATE_MODE_CHAIN_SCALE;
    int boneCount = self->bonesCount;
    // Tangent mode needs one position per bone; the other modes need one more, the end of the last
    // bone, to aim it.
    int spacesCount = tangents ? boneCount : boneCount + 1;
    if (boneCount == 0) return;
    if (!spkit::ensureCapacity(&self->spaces, &self->spacesCapacity, spacesCount)) return;
    if (scale && !spkit::ensureCapacity(&self->lengths, &self->lengthsCapacity, boneCount)) return;
    float* spaces = self->spaces;
    float* lengths = self->lengths;
    self->spacesCount = spacesCount;
    float spacing = self->spacing;
    // The first bone goes at the position itself.
    spaces[0] = 0;
    if (scale || lengthSpacing) {
        for (int i = 0; i < spacesCount - 1; ++i) {
            spBone* bone = self->bones[i];
            float setupLength = bone->data->length;
            // Zero-length bones get zero space, so the next bone shares their spot and takes the
            // tangent for its rotation.
            if (setupLength < kEpsilon) {
                if (scale) lengths[i] = 0;
                spaces[i + 1] = 0;
            } else {
                float x = setupLength * bone->m00, y = setupLength * bone->m10;
                float length = std::sqrt(x * x + y * y);
                if (scale) lengths[i] = length;
                // Spacing is scaled by the world-to-setup length ratio. Example: setup length 10,
                // world length 20, spacing 5 in length mode: (10 + 5) * 20 / 10 = 30.
                spaces[i + 1] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    } else {
        for (int i = 1; i < spacesCount; ++i) spaces[i] = spacing;
    }

    float* positions = computeWorldPositions(self, path, spacesCount, tangents,
                                             data->positionMode == SP_POSITION_MODE_PERCENT,
                                             spacingMode == SP_SPACING_MODE_PERCENT);
    if (!positions) return;
    float boneX = positions[0], boneY = positions[1];
    float offsetRotation = data->offsetRotation;
    bool tip;
    // Tips chain only in chain mode with no offset rotation. A nonzero offset becomes radians,
    // with its sign flipped when the target's bone is mirrored.
    if (offsetRotation == 0) {
        tip = rotateMode == SP_ROTATE_MODE_CHAIN;
    } else {
        tip = false;
        const spBone* p = self->target->bone;
        offsetRotation *= p->m00 * p->m11 - p->m01 * p->m10 > 0 ? kDegRad : -kDegRad;
    }
    // Bone i is moved to position i (boneX, boneY); p indexes position i + 1, toward which it is
    // aimed.
    for (int i = 0, p = 3; i < boneCount; ++i, p += 3) {
        spBone* bone = self->bones[i];
        bone->worldX += (boneX - bone->worldX) * translateMix;
        bone->worldY += (boneY - bone->worldY) * translateMix;
        float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            float length = lengths[i];
            if (length != 0) {
                // Stretches the x axis so the bone spans the distance to the next position.
                // Example: length 10, distance 15, mix 1 gives s 1.5.
                float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone->m00 *= s;
                bone->m10 *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            float a = bone->m00, b = bone->m01, c = bone->m10, d = bone->m11, r;
            // In tangent mode positions[p - 1] is the rotation stored for bone i's own position.
            if (tangents) r = positions[p - 1];
            else if (spaces[i + 1] == 0) r = positions[p + 2];
            else r = std::atan2(dy, dx);
            // Subtracting the bone's current x-axis angle leaves the turn to make.
            r -= std::atan2(c, a);
            if (tip) {
                // Chained bones end where the next begins.
                float cosine = std::cos(r), sine = std::sin(r), length = bone->data->length;
                // The next bone's start moves by the mix toward where this bone's tip ends once it
                // is turned, so chained bones join end to end.
                boneX += (length * (cosine * a - sine * c) - dx) * rotateMix;
                boneY += (length * (sine * a + cosine * c) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            r = wrapRadians(r) * rotateMix;
            float cosine = std::cos(r), sine = std::sin(r);
            bone->m00 = cosine * a - sine * c;
            bone->m01 = cosine * b - sine * d;
            bone->m10 = sine * a + cosine * c;
            bone->m11 = sine * b + cosine * d;
        }
        // The world matrix was edited, so the applied values must be recomputed before they are
        // read again.
        bone->appliedValid = 0;
    }
}

}  // extern "C"
