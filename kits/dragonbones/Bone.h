// A bone of a live armature: its pose is the data's origin, plus the blended
// pose of the playing animations, plus the user offset, placed in the parent
// bone's space according to the bone's inherit flags.
#pragma once

#include <string>
#include <vector>

#include "DragonBonesEnums.h"
#include "TransformObject.h"

namespace dragonBones {

class BoneData;
class Constraint;

class Bone : public TransformObject {
    BIND_CLASS_TYPE_B(Bone);

public:
    OffsetMode offsetMode = OffsetMode::Additive;
    // The pose the animations give this frame (translation, rotation and
    // skew added, scales multiplied onto the origin).
    Transform animationPose;

    // Internal state.
    bool _transformDirty = false;
    bool _childrenTransformDirty = false;
    bool _updatedByConstraint = false;
    bool _visible = true;
    int _cachedFrameIndex = -1;
    Transform _lastPose;
    // Layer blending of the animation states for this bone in one pass.
    bool _blendDirty = false;
    int _blendLayer = 0;
    float _blendLeftWeight = 1.0f;
    float _blendLayerWeight = 0.0f;
    const BoneData* _boneData = nullptr;
    Bone* _parent = nullptr;
    std::vector<Constraint*> _rootConstraints;  // constraints applied when this bone updates

    void _onClear() override;
    void init(const BoneData* boneData, Armature* armature);
    void update(int cacheFrameIndex);
    // Computes the global transform now from the parent and local pose
    // (used by constraints, which then adjust it).
    void updateByConstraint();
    void invalidUpdate() { _transformDirty = true; }
    // Whether value lies below this bone in the parent chain.
    bool contains(const Bone* value) const;

    // The weight a state of the given layer may still apply to this bone
    // in the current pass.
    float _blendWeight(int layer, float weight);
    void _updateGlobalTransformMatrix();

    int getOffsetMode() const { return static_cast<int>(offsetMode); }
    void setOffsetMode(int value) { offsetMode = static_cast<OffsetMode>(value); }
    const BoneData* getBoneData() const { return _boneData; }
    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    const std::string& getName() const;
    Bone* getParent() const { return _parent; }

protected:
    Bone() = default;
};

}  // namespace dragonBones
