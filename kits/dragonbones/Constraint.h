// Constraints of a live armature. An IK constraint turns one bone (chain 0)
// or a bone and its parent (chain 1) so that the bone points at a target
// bone, blended by its weight.
#pragma once

#include "BaseObject.h"

namespace dragonBones {

class Armature;
class Bone;
class ConstraintData;

class Constraint : public BaseObject {
public:
    const ConstraintData* _constraintData = nullptr;
    Armature* _armature = nullptr;
    Bone* _target = nullptr;
    Bone* _root = nullptr;
    Bone* _bone = nullptr;

    void _onClear() override;
    virtual void init(const ConstraintData* constraintData, Armature* armature) = 0;
    virtual void update() = 0;
    virtual void invalidUpdate() = 0;
    const ConstraintData* getConstraintData() const { return _constraintData; }

protected:
    Constraint() = default;
};

class IKConstraint : public Constraint {
    BIND_CLASS_TYPE_B(IKConstraint);

public:
    bool _scaleEnabled = false;
    bool _bendPositive = true;
    float _weight = 1.0f;

    void _onClear() override;
    void init(const ConstraintData* constraintData, Armature* armature) override;
    void update() override;
    void invalidUpdate() override;

protected:
    IKConstraint() = default;

private:
    void _solveOne();
    void _solveTwo();
};

}  // namespace dragonBones
