// Spine runtime kit: IK, transform and path constraints.
#include "kits/spine/Internal.h"

using spkit::atan2Deg;
using spkit::cosDeg;
using spkit::kDegRad;
using spkit::kPi;
using spkit::kRadDeg;
using spkit::sinDeg;
using spkit::wrapDegrees;
using spkit::wrapRadians;

namespace {

// The frame a bone's local values are expressed in: its parent's world
// transform, or for the root the skeleton's position and flips.
struct Frame {
    // The frame's matrix has rows (a, b) and (c, d): a local point (lx, ly) lands at world (a*lx +
    // b*ly + x, c*lx + d*ly + y), as the child position in spIkConstraint_apply2 is computed.
    float a, b, c, d, x, y;
};

// A root bone's frame has no rotation: each axis is scaled by -1 when the skeleton flips it, and
// the origin is the skeleton's position.
Frame parentFrame(const spBone* bone) {
    if (const spBone* p = bone->parent) return Frame{p->m00, p->m01, p->m10, p->m11, p->worldX, p->worldY};
    const spSkeleton* s = bone->skeleton;
    return Frame{s->flipX ? -1.0f : 1.0f, 0, 0, s->flipY ? -1.0f : 1.0f, s->x, s->y};
}

// World point into the frame's local space.
void toLocal(const Frame& f, float worldX, float worldY, float* x, float* y) {
    // Inverting the 2x2 matrix; a singular frame gives inv 0, so every point maps to (0, 0)
    // instead of dividing by zero. Example: a = d = 2, b = c = 0, origin (1, 1), world (5, 3): dx
    // 4, dy 2, det 4, inv 0.25, local (2, 1).
    float det = f.a * f.d - f.b * f.c;
    float inv = det != 0 ? 1 / det : 0;
    float dx = worldX - f.x, dy = worldY - f.y;
    *x = (dx * f.d - dy * f.b) * inv;
    *y = (dy * f.a - dx * f.c) * inv;
}

// Left-multiplies the bone's world matrix by a rotation, so both axes turn together and their
// lengths and the angle between them (scale and shear) stay as they were. Only the matrix changes;
// worldX and worldY are not touched.
void rotateWorld(spBone* bone, float radians) {
    float c = std::cos(radians), s = std::sin(radians);
    float a = bone->m00, b = bone->m01, cc = bone->m10, d = bone->m11;
    bone->m00 = c * a - s * cc;
    bone->m01 = c * b - s * d;
    bone->m10 = s * a + c * cc;
    bone->m11 = s * b + c * d;
}

}  // namespace

extern "C" {

// Only one- and two-bone constraints do anything; other counts leave the bones as they are. The
// target's world position is read as it stands, so the target must be updated before this runs.
void spIkConstraint_apply(spIkConstraint* self) {
    spBone* target = self->target;
    if (self->bonesCount == 1) {
        spIkConstraint_apply1(self->bones[0], target->worldX, target->worldY, self->mix);
    } else if (self->bonesCount == 2) {
        spIkConstraint_apply2(self->bones[0], self->bones[1], target->worldX, target->worldY, self->bendDirection,
                              self->mix);
    }
}

void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, float alpha) {
    // The applied values (ax, ay, arotation and the rest) must describe the current world
    // transform before they are read; a constraint that ran earlier may have changed the world
    // matrix and cleared appliedValid.
    if (!bone->appliedValid) spBone_updateAppliedTransform(bone);
    float tx, ty;
    // Moves the target into the same space as ax and ay, so both points can be compared directly.
    toLocal(parentFrame(bone), targetX, targetY, &tx, &ty);
    // Turn the bone's x axis (with its shear) toward the target.
    float rotationIK = atan2Deg(ty - bone->ay, tx - bone->ax) - bone->ashearX - bone->arotation;
    // A negative x scale points the bone's axis backwards, so half a turn more brings its tip, not
    // its tail, toward the target.
    if (bone->ascaleX < 0) rotationIK += 180;
    // Wrapping picks the shorter way round before the mix scales it. Example: arotation 170 and a
    // target angle of -170 give -340, which wraps to 20; alpha 0.5 then sets the rotation to 180.
    rotationIK = wrapDegrees(rotationIK);
    spBone_updateWorldTransformWith(bone, bone->ax, bone->ay, bone->arotation + rotationIK * alpha, bone->ascaleX,
                                    bone->ascaleY, bone->ashearX, bone->ashearY);
}

// Two-bone IK: the parent turns and the child bends so that the child's tip
// reaches the target (or comes as close as it can). Solved in the space of
// the parent's parent. With equal parent scales the child's reach is a circle
// (law of cosines); otherwise an ellipse, whose nearest or farthest point
// stands in when the target is out of reach.
void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDirection,
                           float alpha) {
    // At zero mix the parent is left untouched and only the child's world transform is recomputed.
    if (alpha == 0) {
        spBone_updateWorldTransform(child);
        return;
    }
    if (!parent->appliedValid) spBone_updateAppliedTransform(parent);
    if (!child->appliedValid) spBone_updateAppliedTransform(child);
    float px = parent->ax, py = parent->ay;
    float psx = parent->ascaleX, psy = parent->ascaleY, csx = child->ascaleX;
    // Negative scales mirror the solution; undo them here and restore below.
    float parentFlip = 0, childFlip = 0, bendSign = 1;
    // The mirrored solution is undone later: a parent flip adds 180 degrees to the parent's turn,
    // and each axis flip reverses bendSign, which flips the signs of the child's offset angle and
    // of its turn.
    if (psx < 0) {
        psx = -psx;
        parentFlip = 180;
        bendSign = -1;
    }
    if (psy < 0) {
        psy = -psy;
        bendSign = -bendSign;
    }
    if (csx < 0) {
        csx = -csx;
        childFlip = 180;
    }
    float cx = child->ax, cy, cwx, cwy;
    float a = parent->m00, b = parent->m01, c = parent->m10, d = parent->m11;
    // Parent scales that differ by no more than 0.0001 count as equal and take the circle
    // solution.
    bool uniform = std::fabs(psx - psy) <= 0.0001f;
    if (!uniform) {
        // With unequal scales the child's y offset cannot be kept.
        cy = 0;
        cwx = a * cx + parent->worldX;
        cwy = c * cx + parent->worldY;
    } else {
        cy = child->ay;
        cwx = a * cx + b * cy + parent->worldX;
        cwy = c * cx + d * cy + parent->worldY;
    }
    // Target and child are both brought into the parent's parent's space and then shifted, so that
    // the parent sits at the origin.
    Frame pp = parentFrame(parent);
    float tx, ty, dx, dy;
    toLocal(pp, targetX, targetY, &tx, &ty);
    toLocal(pp, cwx, cwy, &dx, &dy);
    tx -= px;
    ty -= py;
    dx -= px;
    dy -= py;
    // l1 is the distance from the parent to the child's origin, and l2 is the child's length after
    // its own x scale; in the uniform case it is also scaled by the parent.
    float l1 = std::sqrt(dx * dx + dy * dy);
    float l2 = child->data->length * csx;
    float a1, a2;
    if (uniform) {
        l2 *= psx;
        float denominator = 2 * l1 * l2;
        // Law of cosines for the bend at the child. A zero-length bone gives cosine 1, a straight
        // chain. When the target is out of reach the value leaves [-1, 1], and clamping turns the
        // chain straight toward the target or folds it fully. Example: l1 3, l2 4, target at
        // distance 5: (25 - 9 - 16) / 24 = 0, a bend of 90 degrees.
        float cosine = denominator > 0 ? (tx * tx + ty * ty - l1 * l1 - l2 * l2) / denominator : 1;
        if (cosine < -1) cosine = -1;
        else if (cosine > 1) cosine = 1;
        a2 = std::acos(cosine) * bendDirection;
        float along = l1 + l2 * cosine, across = l2 * std::sin(a2);
        // The child's tip sits at (along, across) in the parent's frame; this is the angle from
        // that tip to the target. Continuing the example with the target at (5, 0): along 3,
        // across 4, a1 = atan2(-20, 15), about -53.13 degrees, which turns (3, 4) onto (5, 0).
        a1 = std::atan2(ty * along - tx * across, tx * along + ty * across);
    } else {
        // The child's tip moves on the ellipse x = l1 + ea cos t, y = eb sin t
        // around the child's origin (semi-axes scaled by the parent).
        float ea = psx * l2, eb = psy * l2;
        float aa = ea * ea, bb = eb * eb, dd = tx * tx + ty * ty, ta = std::atan2(ty, tx);
        bool solved = false;
        // Points at distance sqrt(dd) from the parent: a quadratic in their x.
        float q0 = bb * l1 * l1 + aa * dd - aa * bb, q1 = -2 * bb * l1, q2 = bb - aa;
        float discriminant = q1 * q1 - 4 * q2 * q0;
        if (discriminant >= 0 && q2 != 0) {
            float q = std::sqrt(discriminant);
            // Stable form of the quadratic formula: q takes the sign of q1, so no nearly equal
            // values are subtracted, and the roots are q / q2 and q0 / q.
            if (q1 < 0) q = -q;
            q = -(q1 + q) / 2;
            float r0 = q / q2, r1 = q != 0 ? q0 / q : r0;
            // The root of smaller magnitude is tried. It only gives a point on the circle of
            // radius sqrt(dd) when r * r <= dd; otherwise the fallback below runs.
            float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            if (r * r <= dd) {
                float y = std::sqrt(dd - r * r) * bendDirection;
                a1 = ta - std::atan2(y, r);
                // Dividing by the parent scales turns the point back into the child's unscaled
                // angle.
                a2 = std::atan2(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            // Out of reach: the nearest or farthest point of the ellipse.
            float minAngle = kPi, minX = l1 - ea, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + ea, maxDist = maxX * maxX, maxY = 0;
            // t is the cosine at which the distance from the parent has an interior extreme. Equal
            // axes (aa == bb) give 2, which is outside [-1, 1], so only the two axis ends are
            // compared.
            float t = aa != bb ? -ea * l1 / (aa - bb) : 2;
            if (t >= -1 && t <= 1) {
                t = std::acos(t);
                float x = ea * std::cos(t) + l1, y = eb * std::sin(t), dist = x * x + y * y;
                if (dist < minDist) {
                    minAngle = t;
                    minDist = dist;
                    minX = x;
                    minY = y;
                }
                if (dist > maxDist) {
                    maxAngle = t;
                    maxDist = dist;
                    maxX = x;
                    maxY = y;
                }
            }
            // A target nearer than the midpoint of the two squared distances takes the nearest
            // point; any other target takes the farthest.
            if (dd <= (minDist + maxDist) / 2) {
                a1 = ta - std::atan2(minY * bendDirection, minX);
                a2 = minAngle * bendDirection;
            } else {
                a1 = ta - std::atan2(maxY * bendDirection, maxX);
                a2 = maxAngle * bendDirection;
            }
        }
    }
    // The child's origin may sit off the parent's x axis. Its angle is taken off the parent's turn
    // and given back to the child's, so the solved angles line up with the real bones.
    float childOffset = std::atan2(cy, cx) * bendSign;
    float rotation = parent->arotation;
    float turn = wrapDegrees((a1 - childOffset) * kRadDeg + parentFlip - rotation);
    // The parent's shears are written as 0; its scales are kept as they were.
    spBone_updateWorldTransformWith(parent, px, py, rotation + turn * alpha, parent->ascaleX, parent->ascaleY, 0, 0);
    rotation = child->arotation;
    // The child's shearX is taken off before the turn is mixed, so the shear is kept and not added
    // twice.
    turn = wrapDegrees(((a2 + childOffset) * kRadDeg - child->ashearX) * bendSign + childFlip - rotation);
    spBone_updateWorldTransformWith(child, cx, cy, rotation + turn * alpha, child->ascaleX, child->ascaleY,
                                    child->ashearX, child->ashearY);
}

// Local constraints work on the applied values and rebuild each world transform from them; the
// others edit the world matrices directly and only mark the applied values stale.
void spTransformConstraint_apply(spTransformConstraint* self) {
    const spTransformConstraintData* data = self->data;
    spBone* target = self->target;
    float rotateMix = self->rotateMix, translateMix = self->translateMix;
    float scaleMix = self->scaleMix, shearMix = self->shearMix;

    if (data->local) {
        if (!target->appliedValid) spBone_updateAppliedTransform(target);
        for (int i = 0; i < self->bonesCount; ++i) {
            spBone* bone = self->bones[i];
            if (!bone->appliedValid) spBone_updateAppliedTransform(bone);
            float rotation = bone->arotation, x = bone->ax, y = bone->ay;
            float scaleX = bone->ascaleX, scaleY = bone->ascaleY, shearY = bone->ashearY;
            // Relative mode adds the target's values plus the offsets to the bone's own; the
            // absolute mode below moves the bone's values toward the target's by the mix.
            if (data->relative) {
                if (rotateMix != 0) rotation += (target->arotation + data->offsetRotation) * rotateMix;
                if (translateMix != 0) {
                    x += (target->ax + data->offsetX) * translateMix;
                    y += (target->ay + data->offsetY) * translateMix;
                }
                // Scale and shear only apply for mixes above 0, while rotate and translate apply
                // for any nonzero mix. Example: target ascaleX 2, offset 0, mix 0.5 multiplies
                // scaleX by (2 - 1) * 0.5 + 1 = 1.5.
                if (scaleMix > 0) {
                    scaleX *= (target->ascaleX - 1 + data->offsetScaleX) * scaleMix + 1;
                    scaleY *= (target->ascaleY - 1 + data->offsetScaleY) * scaleMix + 1;
                }
                if (shearMix > 0) shearY += (target->ashearY + data->offsetShearY) * shearMix;
            } else {
                if (rotateMix != 0) rotation += wrapDegrees(target->arotation - rotation + data->offsetRotation) * rotateMix;
                if (translateMix != 0) {
                    x += (target->ax - x + data->offsetX) * translateMix;
                    y += (target->ay - y + data->offsetY) * translateMix;
                }
                if (scaleMix > 0) {
                    // Scales within 0.00001 of zero are left alone.
                    if (std::fabs(scaleX) > 0.00001f) scaleX += (target->ascaleX - scaleX + data->offsetScaleX) * scaleMix;
                    if (std::fabs(scaleY) > 0.00001f) scaleY += (target->ascaleY - scaleY + data->offsetScaleY) * scaleMix;
                }
                if (shearMix > 0) shearY += wrapDegrees(target->ashearY - shearY + data->offsetShearY) * shearMix;
            }
            // The bone's own ashearX is kept; only the y shear is constrained.
            spBone_updateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
        }
        return;
    }

    float ta = target->m00, tb = target->m01, tc = target->m10, td = target->m11;
    // A reflected target turns the offsets the other way.
    float degRadReflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
    float offsetRotation = data->offsetRotation * degRadReflect;
    float offsetShearY = data->offsetShearY * degRadReflect;
    for (int i = 0; i < self->bonesCount; ++i) {
        spBone* bone = self->bones[i];
        bool modified = false;
        if (rotateMix != 0) {
            // The angle of the target's x axis plus the offset. In absolute mode the bone's own
            // x-axis angle is subtracted, which leaves the turn still needed.
            float r = std::atan2(tc, ta) + offsetRotation;
            if (!data->relative) r -= std::atan2(bone->m10, bone->m00);
            rotateWorld(bone, wrapRadians(r) * rotateMix);
            modified = true;
        }
        if (translateMix != 0) {
            float x, y;
            // The offset is a point in the target's local space, turned into world space.
            spBone_localToWorld(target, data->offsetX, data->offsetY, &x, &y);
            if (data->relative) {
                bone->worldX += x * translateMix;
                bone->worldY += y * translateMix;
            } else {
                bone->worldX += (x - bone->worldX) * translateMix;
                bone->worldY += (y - bone->worldY) * translateMix;
            }
            modified = true;
        }
        if (scaleMix > 0) {
            // Column lengths of the matrices are the world scales along each axis.
            float targetScaleX = std::sqrt(ta * ta + tc * tc), targetScaleY = std::sqrt(tb * tb + td * td);
            float sx = std::sqrt(bone->m00 * bone->m00 + bone->m10 * bone->m10);
            float sy = std::sqrt(bone->m01 * bone->m01 + bone->m11 * bone->m11);
            float fx, fy;
            if (data->relative) {
                fx = (targetScaleX - 1 + data->offsetScaleX) * scaleMix + 1;
                fy = (targetScaleY - 1 + data->offsetScaleY) * scaleMix + 1;
            } else {
                // The factor makes the column's new length sx + (targetScaleX - sx + offset) *
                // mix. Example: sx 1, target 3, mix 0.5 gives (1 + 1) / 1 = 2. Columns shorter
                // than 0.00001 are left alone.
                fx = sx > 0.00001f ? (sx + (targetScaleX - sx + data->offsetScaleX) * scaleMix) / sx : 1;
                fy = sy > 0.00001f ? (sy + (targetScaleY - sy + data->offsetScaleY) * scaleMix) / sy : 1;
            }
            bone->m00 *= fx;
            bone->m10 *= fx;
            bone->m01 *= fy;
            bone->m11 *= fy;
            modified = true;
        }
        if (shearMix > 0) {
            float b = bone->m01, d = bone->m11;
            // by is the angle of the bone's y axis.
            float by = std::atan2(d, b);
            float r;
            if (data->relative) {
                r = wrapRadians(std::atan2(td, tb) - std::atan2(tc, ta));
                // The target's shear is the angle between its axes minus a right angle; that
                // amount, with the offset, is added to the bone's y-axis angle.
                r = by + (r - kPi / 2 + offsetShearY) * shearMix;
            } else {
                // Absolute mode moves the angle between the bone's axes toward the target's.
                r = wrapRadians(std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(bone->m10, bone->m00)));
                r = by + (r + offsetShearY) * shearMix;
            }
            // The y axis keeps its length and only turns.
            float s = std::sqrt(b * b + d * d);
            bone->m01 = std::cos(r) * s;
            bone->m11 = std::sin(r) * s;
            modified = true;
        }
        // The applied values no longer match the edited matrix; clearing the flag makes later
        // readers recompute them.
        if (modified) bone->appliedValid = 0;
    }
}

}  // extern "C"
