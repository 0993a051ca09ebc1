// DragonBones runtime kit: a bone's pose: the blended animation poses, what it
// inherits from its parent, and the constraints' update.
#include "Bone.h"

#include "Armature.h"
#include "ArmatureData.h"
#include "Constraint.h"

namespace dragonBones {

// Puts each of Bone's own fields back to its declared default after the base class clears its
// part, so a pooled bone can be initialized again. _rootConstraints is only emptied; the
// constraints themselves are left alone.
void Bone::_onClear() {
    TransformObject::_onClear();
    offsetMode = OffsetMode::Additive;
    animationPose.identity();
    _transformDirty = false;
    _childrenTransformDirty = false;
    _updatedByConstraint = false;
    _visible = true;
    _cachedFrameIndex = -1;
    _lastPose.identity();
    _blendDirty = false;
    _blendLayer = 0;
    _blendLeftWeight = 1.0f;
    _blendLayerWeight = 0.0f;
    _boneData = nullptr;
    _parent = nullptr;
    _rootConstraints.clear();
}

// Runs at most once per clear: a bone that already has data, or a null argument, leaves it
// unchanged. The parent is looked up by name in the armature at this moment, so the parent bone is
// expected to be there already.
void Bone::init(const BoneData* boneData, Armature* armature) {
    if (_boneData != nullptr || boneData == nullptr || armature == nullptr) return;
    _boneData = boneData;
    _armature = armature;
    origin = &boneData->transform;
    if (boneData->parent != nullptr) _parent = armature->getBone(boneData->parent->name);
    // Marks the transform dirty so the first update builds the global matrix.
    _transformDirty = true;
    armature->_addBone(this);
}

float Bone::_blendWeight(int layer, float weight) {
    if (!_blendDirty) {
        _blendDirty = true;
        _blendLayer = layer;
        _blendLeftWeight = 1.0f;
        _blendLayerWeight = 0.0f;
    } else if (layer != _blendLayer) {
        // A lower layer gets what the higher layers left.
        _blendLeftWeight -= _blendLayerWeight;
        if (_blendLeftWeight < 0.0f) _blendLeftWeight = 0.0f;
        _blendLayerWeight = 0.0f;
        _blendLayer = layer;
    }
    if (_blendLeftWeight <= 0.0f) return 0.0f;
    // Caps the layer's running total at what the higher layers left.
    if (_blendLayerWeight + weight > _blendLeftWeight) weight = _blendLeftWeight - _blendLayerWeight;
    // A negative requested weight is returned as 0 and adds nothing.
    if (weight < 0.0f) weight = 0.0f;
    _blendLayerWeight += weight;
    return weight;
}

// Builds the local pose from the origin. Additive adds both the animation pose and the offset,
// Override skips the animation pose and adds only the offset, and None keeps the animation pose
// without the offset. Root bones and fully inheriting bones go through the matrix and leave global
// to be derived later; partly inheriting bones compose global field by field.
void Bone::_updateGlobalTransformMatrix() {
    Transform local;
    if (origin != nullptr) local = *origin;
    if (offsetMode != OffsetMode::Override) {
        local.x += animationPose.x;
        local.y += animationPose.y;
        local.rotation += animationPose.rotation;
        local.skew += animationPose.skew;
        local.scaleX *= animationPose.scaleX;
        local.scaleY *= animationPose.scaleY;
    }
    if (offsetMode != OffsetMode::None) local.add(offset);

    if (_parent == nullptr) {
        local.toMatrix(globalTransformMatrix);
        // Flipping negates the matrix's x-output row (a, c, tx) or y-output row (b, d, ty),
        // mirroring the whole root across the armature's axes.
        if (_armature != nullptr && (_armature->_flipX || _armature->_flipY)) {
            const float fx = _armature->_flipX ? -1.0f : 1.0f;
            const float fy = _armature->_flipY ? -1.0f : 1.0f;
            Matrix& m = globalTransformMatrix;
            m.a *= fx; m.c *= fx; m.tx *= fx;
            m.b *= fy; m.d *= fy; m.ty *= fy;
        }
        // The decomposed global is now stale; the flag lets it be derived from the matrix when
        // asked.
        _globalDirty = true;
        return;
    }

    const Matrix& parentMatrix = _parent->globalTransformMatrix;
    const BoneData* data = _boneData;
    // A bone without data inherits everything.
    const bool inheritAll = data == nullptr || (data->inheritTranslation && data->inheritRotation &&
                                                data->inheritScale && data->inheritReflection);
    if (inheritAll) {
        local.toMatrix(globalTransformMatrix);
        globalTransformMatrix.concat(parentMatrix);
        _globalDirty = true;
        return;
    }

    // The partial case reads the parent's decomposed global, so that is brought up to date first.
    _parent->updateGlobalTransform();
    const Transform& parentGlobal = _parent->global;
    Transform g = local;
    // Without inherited translation, the local x and y are used as global coordinates unchanged.
    if (data->inheritTranslation) {
        Point p;
        parentMatrix.transformPoint(local.x, local.y, p);
        g.x = p.x;
        g.y = p.y;
    }
    if (data->inheritRotation && !data->inheritScale) {
        // Only the parent's rotation carries over, not its skew. A parent
        // whose x axis is scaled negatively turns the bone half round; under
        // a reflecting parent the bone's own rotation runs the other way,
        // and its skew turns half round where the bone keeps the reflection
        // (or the armature is flipped on one axis only).
        g.rotation = local.rotation + parentGlobal.rotation;
        if (parentGlobal.scaleX < 0.0f) g.rotation += PI;
        if (parentMatrix.determinant() < 0.0f) {
            // Example: a local rotation of 0.3 under a parent rotation of 1.0 gives 1.3, then 1.3
            // - 0.6 = 0.7, which is the parent's angle minus the bone's.
            g.rotation -= 2.0f * local.rotation;
            const bool flippedOnce = _armature != nullptr && _armature->_flipX != _armature->_flipY;
            if (flippedOnce || data->inheritReflection) g.skew += PI;
        }
    } else if (data->inheritRotation) {
        // With both rotation and scale inherited, the parent's skew is taken too.
        g.rotation += parentGlobal.rotation;
        g.skew += parentGlobal.skew;
    }
    if (data->inheritScale) {
        g.scaleX *= parentGlobal.scaleX;
        g.scaleY *= parentGlobal.scaleY;
        // Without inherited reflection, a negative y scale is made positive, so the product drops
        // the parent's mirroring.
        if (!data->inheritReflection && g.scaleY < 0.0f) g.scaleY = -g.scaleY;
    }
    g.rotation = Transform::normalizeRadian(g.rotation);
    g.skew = Transform::normalizeRadian(g.skew);
    global = g;
    global.toMatrix(globalTransformMatrix);
    // Here global was set directly and the matrix made from it, so the two already agree.
    _globalDirty = false;
}

// Gives the bone a fresh matrix and a matching global before a constraint edits global.
void Bone::updateByConstraint() {
    _updateGlobalTransformMatrix();
    updateGlobalTransform();
}

void Bone::update(int cacheFrameIndex) {
    _cachedFrameIndex = cacheFrameIndex;
    // Constraints rooted here run first. They mark their root and end bones as updated by
    // constraint, which the branch below and the end bone's own update then honour.
    for (Constraint* constraint : _rootConstraints) constraint->update();
    if (_updatedByConstraint) {
        // The constraint set this bone's global transform this pass.
        _updatedByConstraint = false;
        _transformDirty = false;
        // Children still recompute, from the constrained matrix.
        _childrenTransformDirty = true;
        return;
    }
    // Relies on the parent updating earlier in the same pass, since its _childrenTransformDirty is
    // read here.
    if (_transformDirty || (_parent != nullptr && _parent->_childrenTransformDirty)) {
        _transformDirty = false;
        _childrenTransformDirty = true;
        _updateGlobalTransformMatrix();
    } else {
        _childrenTransformDirty = false;
    }
}

bool Bone::contains(const Bone* value) const {
    if (value == nullptr || value == this) return false;
    // Scripts can give bone data parents that loop; an armature's chain is
    // never longer than its bones.
    const std::size_t limit = _armature != nullptr ? _armature->getBones().size() : 0;
    std::size_t steps = 0;
    for (const Bone* ancestor = value->_parent; ancestor != nullptr && steps <= limit;
         ancestor = ancestor->_parent, ++steps) {
        if (ancestor == this) return true;
    }
    return false;
}

void Bone::setVisible(bool value) { _visible = value; }

const std::string& Bone::getName() const {
    // A static empty string keeps the returned reference valid when the bone has no data.
    static const std::string empty;
    return _boneData != nullptr ? _boneData->name : empty;
}

}  // namespace dragonBones
