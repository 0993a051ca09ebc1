// The integration's slot: frame, mesh, transform and colour hooks.
#include "editor-support/dragonbones/EngineSlot.h"

#include <cmath>

#include "editor-support/SpriteFrame.h"
#include "editor-support/Texture2D.h"
#include "editor-support/dragonbones/EngineTextureAtlasData.h"
#include "kits/dragonbones/Armature.h"
#include "kits/dragonbones/ArmatureData.h"
#include "kits/dragonbones/Bone.h"
#include "kits/dragonbones/DeformVertices.h"
#include "kits/dragonbones/DisplayData.h"
#include "kits/dragonbones/DragonBonesData.h"

namespace dragonBones {

namespace {

using engine::middleware::MiddlewareVertex;

// A colour multiplier times 255, truncated toward zero, as a byte (its low
// 8 bits, like every colour byte of the render data). Values that are not
// numbers give 0 instead of an undefined conversion.
uint8_t multiplierByte(float multiplier)
{
    const double value = static_cast<double>(multiplier) * 255.0;
    if (!(std::fabs(value) < 2147483647.0))
        return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(value));
}

void setTranslation(engine::Matrix44& m, float x, float y)
{
    m.m[12] = x;
    m.m[13] = y;
}

} // namespace

void EngineSlot::_onClear()
{
    Slot::_onClear();
    std::vector<MiddlewareVertex>().swap(vertices);
    std::vector<uint16_t>().swap(indices);
    std::vector<MiddlewareVertex>().swap(worldVertices);
    vertexCount = 0;
    indexCount = 0;
    worldMatrix = engine::Matrix44();
    localMatrix = engine::Matrix44();
    worldMatrixDirty = true;
    color = engine::ByteColor4();
    imageHeight = 0.0f;
}

engine::middleware::Texture2D* EngineSlot::getTexture() const
{
    EngineTextureData* texture = EngineTextureData::from(_textureData);
    return texture && texture->spriteFrame ? texture->spriteFrame->texture() : nullptr;
}

void EngineSlot::resizeFrameArrays(uint32_t vertexTotal, uint32_t indexTotal)
{
    if (vertices.size() < vertexTotal) {
        vertices.resize(vertexTotal, MiddlewareVertex{});
        worldVertices.resize(vertexTotal, MiddlewareVertex{});
    }
    vertexCount = vertexTotal;
    if (indices.size() < indexTotal)
        indices.resize(indexTotal, 0);
    indexCount = indexTotal;
}

void EngineSlot::_updateFrame()
{
    // The slot is its own raw and mesh display; the runtime keeps vertices
    // data only while a mesh is shown.
    const VerticesData* mesh =
        _deformVertices != nullptr && _display == _meshDisplay ? _deformVertices->verticesData : nullptr;
    if (_displayIndex < 0 || _display == nullptr || _textureData == nullptr)
        return;
    EngineTextureData* texture = EngineTextureData::from(_textureData);
    if (!texture || !texture->spriteFrame || !texture->spriteFrame->texture())
        return;

    const engine::middleware::Texture2D* page = texture->spriteFrame->texture();
    // A page of unknown size maps every coordinate to 0 rather than to an
    // infinity.
    const float invW = page->getPixelsWide() > 0 ? 1.0f / static_cast<float>(page->getPixelsWide()) : 0.0f;
    const float invH = page->getPixelsHigh() > 0 ? 1.0f / static_cast<float>(page->getPixelsHigh()) : 0.0f;
    const Rectangle& region = texture->region;

    if (mesh != nullptr && mesh->data != nullptr && mesh->data->intArray != nullptr) {
        // The parsers checked every offset, count and index of the mesh
        // against the arrays.
        const DragonBonesData* data = mesh->data;
        const int16_t* ints = data->intArray + mesh->offset;
        const uint32_t n = static_cast<uint16_t>(ints[BinaryOffset::MeshVertexCount]);
        const uint32_t t = static_cast<uint16_t>(ints[BinaryOffset::MeshTriangleCount]);
        const float* floats = data->floatArray + mesh->floatOffset;
        resizeFrameArrays(n, 3 * t);
        for (uint32_t i = 0; i < n; ++i) {
            float u = floats[2 * n + 2 * i];
            float v = floats[2 * n + 2 * i + 1];
            if (texture->rotated) {
                const float turned = 1.0f - v;
                v = u;
                u = turned;
            }
            vertices[i] = MiddlewareVertex{floats[2 * i],
                                           -floats[2 * i + 1],
                                           (region.x + u * region.width) * invW,
                                           (region.y + v * region.height) * invH,
                                           255,
                                           255,
                                           255,
                                           255};
        }
        for (uint32_t j = 0; j < 3 * t; ++j)
            indices[j] = static_cast<uint16_t>(ints[BinaryOffset::MeshVertexIndices + j]);
        imageHeight = 0.0f;
        if (mesh->weight != nullptr)
            _identityTransform();
    } else {
        resizeFrameArrays(4, 6);
        const float left = region.x * invW;
        const float right = (region.x + region.width) * invW;
        const float top = region.y * invH;
        const float bottom = (region.y + region.height) * invH;
        // The region's pixels in display units (an atlas exported at another
        // size than the art, skeleton data parsed at a scale). A rotated
        // region holds the image turned a quarter clockwise: upright, it is
        // the region's height wide, its top edge down the region's right side.
        const float scale = _textureScale();
        const bool rotated = texture->rotated;
        const float width = (rotated ? region.height : region.width) * scale;
        const float height = (rotated ? region.width : region.height) * scale;
        // Lower left, lower right, upper left, upper right of the image.
        const float upright[4][4] = {
            {0, 0, left, bottom}, {width, 0, right, bottom}, {0, height, left, top}, {width, height, right, top}};
        const float turned[4][4] = {
            {0, 0, left, top}, {width, 0, left, bottom}, {0, height, right, top}, {width, height, right, bottom}};
        const auto& corners = rotated ? turned : upright;
        for (int i = 0; i < 4; ++i) {
            vertices[i].x = corners[i][0];
            vertices[i].y = corners[i][1];
            vertices[i].u = corners[i][2];
            vertices[i].v = corners[i][3];
        }
        static const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        for (int j = 0; j < 6; ++j)
            indices[j] = quad[j];
        if (imageHeight != height)
            _transformDirty = true;
        imageHeight = height;
    }

    for (uint32_t i = 0; i < vertexCount; ++i)
        worldVertices[i] = vertices[i];

    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
}

void EngineSlot::_updateMesh()
{
    if (_textureData == nullptr || _deformVertices == nullptr || _armature == nullptr)
        return;
    const VerticesData* mesh = _deformVertices->verticesData;
    if (mesh == nullptr || mesh->data == nullptr || mesh->data->intArray == nullptr)
        return;
    const DragonBonesData* data = mesh->data;
    const float scale = _armature->getArmatureData() != nullptr ? _armature->getArmatureData()->scale : 1.0f;
    const std::vector<float>& deform = _deformVertices->vertices;
    const int16_t* meshInts = data->intArray + mesh->offset;
    const uint32_t n = static_cast<uint16_t>(meshInts[BinaryOffset::MeshVertexCount]);

    if (mesh->weight != nullptr) {
        if (vertexCount < n)
            return;
        if (n == 0) {
            _identityTransform();
            return;
        }
        const std::vector<Bone*>& bones = _deformVertices->bones;
        const int16_t* weightInts = data->intArray + mesh->weight->offset;
        size_t q = mesh->weight->floatOffset;
        size_t p = BinaryOffset::WeightBoneIndices + bones.size();
        size_t k = 0;
        // Every pair of the block is read in turn, whether or not its bone
        // is present, so that the pairs after it stay in step.
        for (uint32_t i = 0; i < n; ++i) {
            const int count = weightInts[p++];
            float x = 0.0f;
            float y = 0.0f;
            for (int j = 0; j < count; ++j) {
                const size_t boneIndex = static_cast<uint16_t>(weightInts[p++]);
                float lx = data->floatArray[q + 1] * scale;
                float ly = data->floatArray[q + 2] * scale;
                if (k + 1 < deform.size()) {
                    lx += deform[k];
                    ly += deform[k + 1];
                }
                k += 2;
                const float weight = data->floatArray[q];
                q += 3;
                const Bone* bone = boneIndex < bones.size() ? bones[boneIndex] : nullptr;
                if (bone == nullptr)
                    continue;
                const Matrix& m = bone->globalTransformMatrix;
                x += weight * (m.a * lx + m.c * ly + m.tx);
                y += weight * (m.b * lx + m.d * ly + m.ty);
            }
            vertices[i].x = x;
            vertices[i].y = -y;
        }
        _identityTransform();
        return;
    }

    if (deform.empty() || vertexCount < n || n == 0 || deform.size() < 2 * static_cast<size_t>(n))
        return;
    const float* floats = data->floatArray + mesh->floatOffset;
    for (uint32_t i = 0; i < n; ++i) {
        vertices[i].x = scale * floats[2 * i] + deform[2 * i];
        vertices[i].y = -(scale * floats[2 * i + 1] + deform[2 * i + 1]);
    }
}

void EngineSlot::_updateTransform()
{
    const Matrix& m = globalTransformMatrix;
    localMatrix.m[0] = m.a;
    localMatrix.m[1] = -m.b;
    localMatrix.m[4] = -m.c;
    localMatrix.m[5] = m.d;
    if (_childArmature != nullptr) {
        setTranslation(localMatrix, m.tx, -m.ty);
    } else {
        // The runtime's pivot is measured from the region's top-left corner
        // with y downward; the quad's origin is its lower left corner, which
        // lies (imageHeight - pivotY) below the pivot.
        const float px = _pivotX;
        const float py = imageHeight - _pivotY;
        setTranslation(localMatrix, m.tx - (m.a * px - m.c * py), -(m.ty - (m.b * px - m.d * py)));
    }
    worldMatrixDirty = true;
}

void EngineSlot::_identityTransform()
{
    localMatrix = engine::Matrix44();
    worldMatrixDirty = true;
}

void EngineSlot::updateWorldMatrix()
{
    if (_armature == nullptr)
        return;
    EngineSlot* parent = EngineSlot::from(_armature->getParent());
    if (parent != nullptr)
        parent->updateWorldMatrix();
    if (!worldMatrixDirty)
        return;
    if (parent != nullptr)
        engine::Matrix44::multiplyArrays(parent->worldMatrix.m, localMatrix.m, worldMatrix.m);
    else
        worldMatrix = localMatrix;
    worldMatrixDirty = false;
    if (_childArmature != nullptr) {
        for (Slot* slot : _childArmature->getSlots()) {
            if (EngineSlot* child = EngineSlot::from(slot))
                child->worldMatrixDirty = true;
        }
    }
}

void EngineSlot::_updateBlendMode()
{
    if (_childArmature == nullptr)
        return;
    for (Slot* slot : _childArmature->getSlots()) {
        slot->_blendMode = _blendMode;
        slot->_updateBlendMode();
    }
}

void EngineSlot::_updateColor()
{
    color.r = multiplierByte(_colorTransform.redMultiplier);
    color.g = multiplierByte(_colorTransform.greenMultiplier);
    color.b = multiplierByte(_colorTransform.blueMultiplier);
    color.a = multiplierByte(_colorTransform.alphaMultiplier);
}

} // namespace dragonBones
