// A slot of a live armature: which display it shows (image, mesh, child
// armature or nothing), its colour, blend mode, z order and transform. The
// host derives it and implements the display hooks; update() calls them when
// something changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DragonBonesEnums.h"
#include "Geometry.h"
#include "TransformObject.h"

namespace dragonBones {

class Bone;
class BoundingBoxData;
class DeformVertices;
class DisplayData;
class SlotData;
class TextureData;

class Slot : public TransformObject {
public:
    std::string displayController;

    // Internal state, read by the runtime and the host's slot.
    bool _displayDirty = false;
    bool _zOrderDirty = false;
    bool _visibleDirty = false;
    bool _blendModeDirty = false;
    bool _colorDirty = false;
    bool _transformDirty = false;
    bool _visible = true;
    BlendMode _blendMode = BlendMode::Normal;
    int _displayIndex = -1;
    int _animationDisplayIndex = -1;
    int _zOrder = 0;
    int _cachedFrameIndex = -1;
    float _pivotX = 0.0f;
    float _pivotY = 0.0f;
    Matrix _localMatrix;
    ColorTransform _colorTransform;
    // Displays by index: the host object (or a child armature) and its kind.
    std::vector<std::pair<void*, DisplayType>> _displayList;
    // Display data replaced by replaceDisplayData, by index (null: the raw one).
    std::vector<DisplayData*> _displayDatas;
    // Textures resolved for each display index when the armature was built.
    std::vector<TextureData*> _textureDatas;
    const SlotData* _slotData = nullptr;
    const std::vector<DisplayData*>* _rawDisplayDatas = nullptr;
    DisplayData* _displayData = nullptr;
    BoundingBoxData* _boundingBoxData = nullptr;
    TextureData* _textureData = nullptr;
    DeformVertices* _deformVertices = nullptr;  // owned
    void* _rawDisplay = nullptr;
    void* _meshDisplay = nullptr;
    void* _display = nullptr;
    Armature* _childArmature = nullptr;
    Bone* _parent = nullptr;

    void _onClear() override;

    // Display hooks, called by the runtime.
    virtual void _initDisplay(void* value, bool isRetain) = 0;
    virtual void _disposeDisplay(void* value, bool isRelease) = 0;
    virtual void _onUpdateDisplay() = 0;
    virtual void _addDisplay() = 0;
    virtual void _replaceDisplay(void* value, bool isArmatureDisplay) = 0;
    virtual void _removeDisplay() = 0;
    virtual void _updateZOrder() = 0;
    virtual void _updateFrame() = 0;
    virtual void _updateMesh() = 0;
    virtual void _updateTransform() = 0;
    virtual void _identityTransform() = 0;
    virtual void _updateVisible() = 0;
    virtual void _updateBlendMode() = 0;
    virtual void _updateColor() = 0;

    void init(const SlotData* slotData, Armature* armature, void* rawDisplay, void* meshDisplay);
    void update(int cacheFrameIndex);
    void updateTransformAndMatrix();
    // Shows displayData at the index (negative: the current index) in place
    // of the skin's display.
    void replaceDisplayData(DisplayData* displayData, int displayIndex = -1);
    bool containsPoint(float x, float y);
    int intersectsSegment(float xA, float yA, float xB, float yB,
                          Point* intersectionPointA = nullptr,
                          Point* intersectionPointB = nullptr, Point* normalRadians = nullptr);
    void invalidUpdate();

    bool _setDisplayIndex(int value, bool isAnimation = false);
    bool _setZorder(int value);
    bool _setColor(const ColorTransform& value);
    bool _setDisplayList(const std::vector<std::pair<void*, DisplayType>>& requested);
    // Lets go of a child armature this slot lists: every entry of it is
    // emptied and it is no longer this slot's child. It is not disposed
    // here: it is going back to the pool already, or the caller disposes it.
    void _forgetChildArmature(Armature* child);
    void _updateDisplay();
    // What a child armature plays when this slot begins to show it: its
    // display's actions, or else, when it follows its parent's animation,
    // its default animation.
    void _startChildArmature();
    void _updateDisplayData();
    void _updateGlobalTransformMatrix();
    // Display units per pixel of the current texture's region: its atlas's
    // scale times the armature data's (1 without a texture).
    float _textureScale() const;

    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    int getDisplayIndex() const { return _displayIndex; }
    void setDisplayIndex(int value);
    const std::string& getName() const;
    const std::vector<std::pair<void*, DisplayType>>& getDisplayList() const {
        return _displayList;
    }
    void setDisplayList(const std::vector<std::pair<void*, DisplayType>>& value);
    const SlotData* getSlotData() const { return _slotData; }
    const std::vector<DisplayData*>* getRawDisplayDatas() const { return _rawDisplayDatas; }
    void setRawDisplayDatas(const std::vector<DisplayData*>* value);
    const DisplayData* getDisplayData() const { return _displayData; }
    TextureData* getTextureData() const { return _textureData; }
    BoundingBoxData* getBoundingBoxData() const { return _boundingBoxData; }
    void* getRawDisplay() const { return _rawDisplay; }
    void* getMeshDisplay() const { return _meshDisplay; }
    void* getDisplay() const { return _display; }
    void setDisplay(void* value, DisplayType displayType);
    Armature* getChildArmature() const { return _childArmature; }
    void setChildArmature(Armature* value);
    Bone* getParent() const { return _parent; }
    BlendMode getBlendMode() const { return _blendMode; }
    const ColorTransform& getColorTransform() const { return _colorTransform; }

protected:
    Slot() = default;
};

}  // namespace dragonBones
