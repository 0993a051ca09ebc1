// DragonBones runtime kit: the global transform of bones and slots, decomposed
// from their matrix when it changed.
#include "TransformObject.h"

namespace dragonBones {

void TransformObject::_onClear() {
    globalTransformMatrix.identity();
    global.identity();
    offset.identity();
    origin = nullptr;
    userData = nullptr;
    _globalDirty = false;
    _armature = nullptr;
}

void TransformObject::updateGlobalTransform() {
    if (_globalDirty) {
        _globalDirty = false;
        global.fromMatrix(globalTransformMatrix);
    }
}

}  // namespace dragonBones
