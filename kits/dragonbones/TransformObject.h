// Common base of bones and slots: the global transform (decomposed and as a
// matrix), the user offset and the origin taken from the data.
#pragma once

#include "BaseObject.h"
#include "Geometry.h"

namespace dragonBones {

class Armature;
class UserData;

class TransformObject : public BaseObject {
public:
    Matrix globalTransformMatrix;
    Transform global;
    Transform offset;
    const Transform* origin = nullptr;
    UserData* userData = nullptr;

    // Internal state, read by the runtime's other classes.
    bool _globalDirty = false;
    Armature* _armature = nullptr;

    void _onClear() override;
    // Brings `global` up to date from the matrix when it is stale.
    void updateGlobalTransform();

    Transform* getOffset() { return &offset; }
    Transform* getGlobal() { return &global; }
    const Transform* getOrigin() const { return origin; }
    Matrix* getGlobalTransformMatrix() { return &globalTransformMatrix; }
    Armature* getArmature() const { return _armature; }

protected:
    TransformObject() = default;
};

}  // namespace dragonBones
