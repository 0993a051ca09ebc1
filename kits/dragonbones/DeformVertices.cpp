// DragonBones runtime kit: a slot's mesh deformation: offsets sized to its
// mesh, and whether the bones of a weighted mesh moved.
#include "DeformVertices.h"

#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "DisplayData.h"
#include "DragonBonesData.h"

namespace dragonBones {

void DeformVertices::_onClear() {
    verticesDirty = false;
    vertices.clear();
    bones.clear();
    verticesData = nullptr;
    _written = false;
    _hasValues = false;
}

// Sizes the offsets to the mesh. A weighted mesh gets two floats per bone-vertex pair, so a weight
// count of 5 gives 10 zeros. Any other mesh gets two per vertex, with the vertex count read as
// unsigned 16 bits from the block's first int. No data, or a block offset past the int array,
// leaves the offsets empty.
void DeformVertices::init(const VerticesData* value, Armature* armature) {
    verticesData = value;
    bones.clear();
    std::size_t count = 0;
    if (value != nullptr && value->data != nullptr) {
        if (value->weight != nullptr) {
            count = static_cast<std::size_t>(value->weight->count) * 2;
            for (const BoneData* boneData : value->weight->bones) {
                // One entry per weight bone, in weight-block order. A bone the armature does not
                // have, or a missing armature, leaves a null entry, which isBonesUpdate skips.
                bones.push_back(armature != nullptr && boneData != nullptr
                                    ? armature->getBone(boneData->name)
                                    : nullptr);
            }
        } else if (value->offset < value->data->intArrayLength) {
            count = static_cast<std::size_t>(
                        static_cast<std::uint16_t>(value->data->intArray[value->offset])) * 2;
        }
    }
    vertices.assign(count, 0.0f);
    _written = false;
    _hasValues = false;
    // Set after every init, even one that leaves no offsets.
    verticesDirty = true;
}

bool DeformVertices::isBonesUpdate() const {
    for (const Bone* bone : bones) {
        // True at the first listed bone whose children's transforms are dirty.
        if (bone != nullptr && bone->_childrenTransformDirty) return true;
    }
    return false;
}

}  // namespace dragonBones
