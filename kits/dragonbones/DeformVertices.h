// The per-slot deformation of a mesh: offsets added to its vertices (for a
// weighted mesh, to each bone-vertex pair) and the live bones that carry a
// weighted mesh.
#pragma once

#include <vector>

#include "BaseObject.h"

namespace dragonBones {

class Armature;
class Bone;
class VerticesData;

class DeformVertices : public BaseObject {
    BIND_CLASS_TYPE_B(DeformVertices);

public:
    bool verticesDirty = false;
    std::vector<float> vertices;
    std::vector<Bone*> bones;
    const VerticesData* verticesData = nullptr;

    // Deform timelines of one animation pass: the first write of a pass
    // clears the offsets; offsets nobody wrote are cleared after the pass.
    bool _written = false;
    bool _hasValues = false;

    void _onClear() override;
    void init(const VerticesData* value, Armature* armature);
    // Whether a bone of a weighted mesh moved since the last update.
    bool isBonesUpdate() const;

protected:
    DeformVertices() = default;
};

}  // namespace dragonBones
