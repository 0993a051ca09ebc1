// The integration's slot of a DragonBones armature. The runtime calls its
// hooks when the shown image or mesh, the mesh deformation, the transform,
// the blend mode or the colour changes; the slot keeps, ready for the
// armature display, the vertices and indices of its current frame in its own
// space (y upward), its local matrix, its world matrix in the space of the
// outermost armature, and its colour as bytes.
//
// An image is a quad of the region's size in display units (its pixels
// times the atlas's scale and the armature data's; a region stored rotated
// is turned back upright) with its lower left corner at the origin, placed
// by the local matrix so that the image's pivot sits on the slot's origin.
// A plain mesh keeps its vertices in the slot's space; a weighted mesh is
// computed in the armature's space and uses the identity as its local
// matrix. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Types.h"
#include "editor-support/MiddlewareRenderData.h"
#include "kits/dragonbones/Slot.h"

namespace engine {
namespace middleware {
class Texture2D;
} // namespace middleware
} // namespace engine

namespace dragonBones {

class EngineSlot : public Slot {
    BIND_CLASS_TYPE_B(EngineSlot);

public:
    // The slot as the integration's type; null for null and for any other.
    static EngineSlot* from(Slot* slot)
    {
        return slot && slot->getClassTypeIndex() == getTypeIndex() ? static_cast<EngineSlot*>(slot) : nullptr;
    }

    // In the space of the outermost armature; brought up to date by
    // updateWorldMatrix.
    engine::Matrix44 worldMatrix;
    bool worldMatrixDirty = true;
    // The current frame: vertexCount vertices and indexCount indices are in
    // use (the vectors may be longer).
    std::vector<engine::middleware::MiddlewareVertex> vertices;
    std::vector<uint16_t> indices;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    // The frame's vertices as the display last transformed and coloured them.
    std::vector<engine::middleware::MiddlewareVertex> worldVertices;
    engine::ByteColor4 color;
    // In the slot's armature, y upward.
    engine::Matrix44 localMatrix;

    void _onClear() override;

    // The page texture of the current region; null without one.
    engine::middleware::Texture2D* getTexture() const;
    // Brings the world matrices of the chain of parent slots and of this
    // slot up to date.
    void updateWorldMatrix();

    void _initDisplay(void* value, bool isRetain) override {}
    void _disposeDisplay(void* value, bool isRelease) override {}
    void _onUpdateDisplay() override {}
    void _addDisplay() override {}
    void _replaceDisplay(void* value, bool isArmatureDisplay) override {}
    void _removeDisplay() override {}
    void _updateZOrder() override {}
    void _updateFrame() override;
    void _updateMesh() override;
    void _updateTransform() override;
    void _identityTransform() override;
    void _updateVisible() override {}
    void _updateBlendMode() override;
    void _updateColor() override;

protected:
    EngineSlot() = default;

private:
    void resizeFrameArrays(uint32_t vertexTotal, uint32_t indexTotal);

    // Height of the image quad of the current frame (0 for a mesh): the
    // runtime measures the pivot from the region's top, the quad's origin
    // is its lower left corner.
    float imageHeight = 0.0f;
};

} // namespace dragonBones
