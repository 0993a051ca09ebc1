// DragonBones runtime kit: the IK constraint, solved for one bone or a bone
// and its parent.
#include "Constraint.h"

#include <cmath>

#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"

namespace dragonBones {

void Constraint::_onClear() {
    _constraintData = nullptr;
    _armature = nullptr;
    _target = nullptr;
    _root = nullptr;
    _bone = nullptr;
}

void IKConstraint::_onClear() {
    Constraint::_onClear();
    _scaleEnabled = false;
    _bendPositive = true;
    _weight = 1.0f;
}

// Runs once: returns if already initialized or if given a null argument. constraintData is taken
// as IK data without checking its kind, and the three bones are found by name in the armature.
void IKConstraint::init(const ConstraintData* constraintData, Armature* armature) {
    if (_constraintData != nullptr || constraintData == nullptr || armature == nullptr) return;
    const auto* data = static_cast<const IKConstraintData*>(constraintData);
    _constraintData = constraintData;
    _armature = armature;
    _target = data->target != nullptr ? armature->getBone(data->target->name) : nullptr;
    _root = data->root != nullptr ? armature->getBone(data->root->name) : nullptr;
    _bone = data->bone != nullptr ? armature->getBone(data->bone->name) : nullptr;
    _scaleEnabled = data->scaleEnabled;
    _bendPositive = data->bendPositive;
    _weight = data->weight;
    // Chain 1 needs the bone directly below the root.
    if (_root != _bone && (_bone == nullptr || _bone->_parent != _root)) _root = _bone;
    // Registering on the root makes the root's update run this constraint before the rest of that
    // update.
    if (_root != nullptr) _root->_rootConstraints.push_back(this);
    armature->_addConstraint(this);
}

void IKConstraint::invalidUpdate() {
    if (_root != nullptr) _root->invalidUpdate();
    if (_bone != nullptr) _bone->invalidUpdate();
}

void IKConstraint::update() {
    if (_target == nullptr || _root == nullptr || _bone == nullptr) return;
    // The root goes first, since the bone's matrix builds on the root's. A weight of 0 skips
    // solving but still marks both bones, so they keep the freshly computed pose.
    _root->updateByConstraint();
    if (_bone != _root) _bone->updateByConstraint();
    if (_weight > 0.0f) {
        if (_bone == _root) {
            _solveOne();
        } else {
            _solveTwo();
        }
    }
    _root->_updatedByConstraint = true;
    _bone->_updatedByConstraint = true;
}

void IKConstraint::_solveOne() {
    Transform& g = _bone->global;
    const Matrix& targetMatrix = _target->globalTransformMatrix;
    // Aims the bone's x axis from its origin at the target's origin; a negative x scale points
    // that axis backwards, hence the added half turn. With weight 0.5, rotation 0 and desired 1.0
    // the result is 0.5, and normalizeRadian makes the turn take the short way round.
    float desired = std::atan2(targetMatrix.ty - g.y, targetMatrix.tx - g.x);
    if (g.scaleX < 0.0f) desired += PI;
    g.rotation += Transform::normalizeRadian(desired - g.rotation) * _weight;
    g.toMatrix(_bone->globalTransformMatrix);
}

void IKConstraint::_solveTwo() {
    Transform& rootGlobal = _root->global;
    Transform& boneGlobal = _bone->global;
    const Matrix& boneMatrix = _bone->globalTransformMatrix;
    const Matrix& targetMatrix = _target->globalTransformMatrix;
    const float tx = targetMatrix.tx;
    const float ty = targetMatrix.ty;

    // Upper segment: root origin to bone origin; lower: the bone's own
    // length along its (scaled) x axis.
    const float ux = boneGlobal.x - rootGlobal.x;
    const float uy = boneGlobal.y - rootGlobal.y;
    const float upper = std::sqrt(ux * ux + uy * uy);
    // The lower segment is the data length scaled by the bone's x-axis scale, which is the length
    // of (a, b).
    const float boneLength = _bone->_boneData != nullptr ? _bone->_boneData->length : 0.0f;
    const float lower = boneLength * std::sqrt(boneMatrix.a * boneMatrix.a + boneMatrix.b * boneMatrix.b);
    const float dx = tx - rootGlobal.x;
    const float dy = ty - rootGlobal.y;
    const float reach = std::sqrt(dx * dx + dy * dy);

    const float currentAngle = std::atan2(uy, ux);
    float desiredAngle = std::atan2(dy, dx);
    // With any zero length, the root simply aims straight at the target.
    if (upper > 0.0f && lower > 0.0f && reach > 0.0f) {
        // Law of cosines: the angle at the root between the target line
        // and the upper segment; the bend direction picks its side, and a
        // reflected root mirrors it.
        float cosA = (upper * upper + reach * reach - lower * lower) / (2.0f * upper * reach);
        // Clamping handles a target out of reach or too close. With segments 3 and 4 and a reach
        // of 10, cosA is 93/60 and is clamped to 1, so the angle at the root is 0 and the chain
        // points straight at the target.
        if (cosA > 1.0f) cosA = 1.0f;
        if (cosA < -1.0f) cosA = -1.0f;
        const float angleAtRoot = std::acos(cosA);
        bool bendPositive = _bendPositive;
        if (_root->globalTransformMatrix.determinant() < 0.0f) bendPositive = !bendPositive;
        desiredAngle += bendPositive ? -angleAtRoot : angleAtRoot;
    }
    const float rootDelta = Transform::normalizeRadian(desiredAngle - currentAngle) * _weight;
    rootGlobal.rotation += rootDelta;
    rootGlobal.toMatrix(_root->globalTransformMatrix);

    // The bone turns with its root about the root's origin, then aims.
    const float cosD = std::cos(rootDelta);
    // Rotates the root-to-bone vector by the root's turn, so the bone's origin moves on a circle
    // about the root.
    const float sinD = std::sin(rootDelta);
    boneGlobal.x = rootGlobal.x + ux * cosD - uy * sinD;
    boneGlobal.y = rootGlobal.y + ux * sinD + uy * cosD;
    boneGlobal.rotation += rootDelta;
    // The bone then aims at the target as in the single-bone case, blended by the same weight.
    float aim = std::atan2(ty - boneGlobal.y, tx - boneGlobal.x);
    if (boneGlobal.scaleX < 0.0f) aim += PI;
    boneGlobal.rotation += Transform::normalizeRadian(aim - boneGlobal.rotation) * _weight;
    boneGlobal.toMatrix(_bone->globalTransformMatrix);
}

}  // namespace dragonBones
