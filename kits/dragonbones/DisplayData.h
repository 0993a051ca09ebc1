// What a slot can show: an image, a mesh, a child armature or a bounding box,
// with the vertex and weight references of meshes and the bounding-box
// shapes used for hit tests.
#pragma once

#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"
#include "Geometry.h"

namespace dragonBones {

class ActionData;
class ArmatureData;
class BoneData;
class DragonBonesData;
class SkinData;
class TextureData;

// Bones that deform a weighted mesh, in the order of the mesh's weight block.
class WeightData : public BaseObject {
    BIND_CLASS_TYPE_B(WeightData);

public:
    unsigned count = 0;        // bone-vertex pairs
    unsigned offset = 0;       // of the weight block in the int array
    unsigned floatOffset = 0;  // of its (weight, x, y) triples in the float array
    std::vector<BoneData*> bones;

    void _onClear() override;
    void addBone(BoneData* value) { bones.push_back(value); }

protected:
    WeightData() = default;
};

// Reference to a vertex block of the parsed arrays (see BinaryOffset). The
// block's first float sits at `floatOffset` (and its weights' at the weight
// data's): the binary form stores both in 16 bits, JSON data may place them
// further on, and readers take them from here.
class VerticesData {
public:
    bool isShared = false;
    bool inheritDeform = false;
    unsigned offset = 0;       // of the mesh block in the int array
    unsigned floatOffset = 0;  // of its positions, then uvs, in the float array
    DragonBonesData* data = nullptr;
    WeightData* weight = nullptr;  // owned unless shared

    VerticesData() = default;
    ~VerticesData() { clear(); }
    void clear();
    void shareFrom(const VerticesData& value);

    VerticesData(const VerticesData&) = delete;
    VerticesData& operator=(const VerticesData&) = delete;
};

class DisplayData : public BaseObject {
public:
    DisplayType type = DisplayType::Image;
    std::string name;
    std::string path;
    Transform transform;
    SkinData* parent = nullptr;

    void _onClear() override;
    int getType() const { return static_cast<int>(type); }
    void setType(int value) { type = static_cast<DisplayType>(value); }
    Transform* getTransform() { return &transform; }
    const SkinData* getParent() const { return parent; }
    void setParent(SkinData* value) { parent = value; }

protected:
    DisplayData() = default;
};

class ImageDisplayData : public DisplayData {
    BIND_CLASS_TYPE_B(ImageDisplayData);

public:
    Point pivot;
    TextureData* texture = nullptr;

    void _onClear() override;
    Point* getPivot() { return &pivot; }

protected:
    ImageDisplayData() { type = DisplayType::Image; }
};

class ArmatureDisplayData : public DisplayData {
    BIND_CLASS_TYPE_B(ArmatureDisplayData);

public:
    bool inheritAnimation = true;
    std::vector<ActionData*> actions;  // owned
    ArmatureData* armature = nullptr;

    void _onClear() override;
    void addAction(ActionData* value) { actions.push_back(value); }
    const ArmatureData* getArmature() const { return armature; }
    void setArmature(ArmatureData* value) { armature = value; }

protected:
    ArmatureDisplayData() { type = DisplayType::Armature; }
};

class MeshDisplayData : public DisplayData {
    BIND_CLASS_TYPE_B(MeshDisplayData);

public:
    VerticesData vertices;
    TextureData* texture = nullptr;

    void _onClear() override;

protected:
    MeshDisplayData() { type = DisplayType::Mesh; }
};

class BoundingBoxData : public BaseObject {
public:
    BoundingBoxType type = BoundingBoxType::Rectangle;
    std::uint32_t color = 0;
    float width = 0.0f;
    float height = 0.0f;

    void _onClear() override;
    virtual bool containsPoint(float pX, float pY) const = 0;
    // Crossings of the segment A-B with the outline, in the box's space:
    // 0 none, 1 one crossing, 2 two crossings. The points and the normal
    // angles (x for the first, y for the second) are filled when given.
    virtual int intersectsSegment(float xA, float yA, float xB, float yB,
                                  Point* intersectionPointA = nullptr,
                                  Point* intersectionPointB = nullptr,
                                  Point* normalRadians = nullptr) const = 0;
    int getType() const { return static_cast<int>(type); }

protected:
    BoundingBoxData() = default;
};

class RectangleBoundingBoxData : public BoundingBoxData {
    BIND_CLASS_TYPE_B(RectangleBoundingBoxData);

public:
    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                          Point* n) const override;

protected:
    RectangleBoundingBoxData() { type = BoundingBoxType::Rectangle; }
};

class EllipseBoundingBoxData : public BoundingBoxData {
    BIND_CLASS_TYPE_B(EllipseBoundingBoxData);

public:
    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                          Point* n) const override;

protected:
    EllipseBoundingBoxData() { type = BoundingBoxType::Ellipse; }
};

class PolygonBoundingBoxData : public BoundingBoxData {
    BIND_CLASS_TYPE_B(PolygonBoundingBoxData);

public:
    std::vector<float> vertices;  // x, y pairs

    void _onClear() override;
    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                          Point* n) const override;

protected:
    PolygonBoundingBoxData() { type = BoundingBoxType::Polygon; }
};

class BoundingBoxDisplayData : public DisplayData {
    BIND_CLASS_TYPE_B(BoundingBoxDisplayData);

public:
    BoundingBoxData* boundingBox = nullptr;  // owned

    void _onClear() override;

protected:
    BoundingBoxDisplayData() { type = DisplayType::BoundingBox; }
};

}  // namespace dragonBones
