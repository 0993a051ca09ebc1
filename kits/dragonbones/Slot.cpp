// DragonBones runtime kit: a slot: choosing and updating its display, colour,
// z order and transform, its display list and child armature, and hit tests.
#include "Slot.h"

#include <algorithm>
#include <cmath>

#include "Animation.h"
#include "Armature.h"
#include "ArmatureData.h"
#include "Bone.h"
#include "DeformVertices.h"
#include "DisplayData.h"
#include "TextureAtlasData.h"

namespace dragonBones {
namespace {
// Display lists longer than this are refused (scripts can set them).
constexpr std::size_t MAX_DISPLAYS = 1024;
}  // namespace

// Every entry of the display list is read before TransformObject::_onClear and the field resets
// below, because the resets drop the list and the raw and mesh pointers this disposal needs.
void Slot::_onClear() {
    // Child armatures listed by this slot go with it (once each, however
    // often listed); other host displays are handed back through the
    // dispose hook.
    for (auto& entry : _displayList) {
        if (entry.first == nullptr) continue;
        if (entry.second == DisplayType::Armature) {
            auto* child = static_cast<Armature*>(entry.first);
            // The inner loop empties every entry of this child, the current one included, so later
            // entries for it are skipped by the null test above.
            for (auto& other : _displayList) {
                if (other.first == child) other.first = nullptr;
            }
            // The child's links are cut only where they point at this slot, so a child whose
            // _parent is a different slot keeps that link.
            if (child->_parent == this) child->_parent = nullptr;
            if (child->_listedIn == this) child->_listedIn = nullptr;
            child->dispose();
        } else if (entry.first != _rawDisplay && entry.first != _meshDisplay) {
            _disposeDisplay(entry.first, true);
        }
    }
    if (_deformVertices != nullptr) _deformVertices->returnToPool();
    // When the mesh display is the raw display, it is disposed only through the next line.
    if (_meshDisplay != nullptr && _meshDisplay != _rawDisplay) _disposeDisplay(_meshDisplay, false);
    if (_rawDisplay != nullptr) _disposeDisplay(_rawDisplay, false);

    TransformObject::_onClear();
    displayController.clear();
    _displayDirty = false;
    _zOrderDirty = false;
    _visibleDirty = false;
    _blendModeDirty = false;
    _colorDirty = false;
    _transformDirty = false;
    _visible = true;
    _blendMode = BlendMode::Normal;
    _displayIndex = -1;
    _animationDisplayIndex = -1;
    _zOrder = 0;
    _cachedFrameIndex = -1;
    _pivotX = 0.0f;
    _pivotY = 0.0f;
    _localMatrix.identity();
    _colorTransform.identity();
    _displayList.clear();
    _displayDatas.clear();
    _textureDatas.clear();
    _slotData = nullptr;
    _rawDisplayDatas = nullptr;
    _displayData = nullptr;
    _boundingBoxData = nullptr;
    _textureData = nullptr;
    _deformVertices = nullptr;
    _rawDisplay = nullptr;
    _meshDisplay = nullptr;
    _display = nullptr;
    _childArmature = nullptr;
    _parent = nullptr;
}

void Slot::init(const SlotData* slotData, Armature* armature, void* rawDisplay, void* meshDisplay) {
    // A second init, or one with a null slot data or armature, does nothing; slotData->color is
    // dereferenced, so it must be set.
    if (_slotData != nullptr || slotData == nullptr || armature == nullptr) return;
    _slotData = slotData;
    _armature = armature;
    // Visibility, blend mode and colour are marked dirty so the first update() pushes the data's
    // values to the host display.
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
    _blendMode = slotData->blendMode;
    _zOrder = slotData->zOrder;
    _colorTransform = *slotData->color;
    _rawDisplay = rawDisplay;
    _meshDisplay = meshDisplay;
    // The parent bone is found by name and stays null if the armature has no bone of that name;
    // update() then skips mesh and transform work.
    if (slotData->parent != nullptr) _parent = armature->getBone(slotData->parent->name);

    // _displayIndex is still -1 here, so the raw display is what _addDisplay shows until an index
    // is chosen.
    if (_rawDisplay != nullptr) _initDisplay(_rawDisplay, false);
    if (_meshDisplay != nullptr && _meshDisplay != _rawDisplay) _initDisplay(_meshDisplay, false);
    _onUpdateDisplay();
    _addDisplay();
    armature->_addSlot(this);
}

// Chooses the data at _displayIndex: a replacement from _displayDatas wins over the skin's raw
// entry. A texture resolved at build time wins over the data's own texture for images and meshes.
// A negative or out-of-range index leaves no data, texture or bounding box.
void Slot::_updateDisplayData() {
    const int index = _displayIndex;
    DisplayData* raw = nullptr;
    if (_rawDisplayDatas != nullptr && index >= 0 &&
        static_cast<std::size_t>(index) < _rawDisplayDatas->size()) {
        raw = (*_rawDisplayDatas)[index];
    }
    DisplayData* replaced = index >= 0 && static_cast<std::size_t>(index) < _displayDatas.size()
                                ? _displayDatas[index]
                                : nullptr;
    DisplayData* current = replaced != nullptr ? replaced : raw;
    TextureData* resolved = index >= 0 && static_cast<std::size_t>(index) < _textureDatas.size()
                                ? _textureDatas[index]
                                : nullptr;

    TextureData* texture = nullptr;
    BoundingBoxData* boundingBox = nullptr;
    const VerticesData* vertices = nullptr;
    if (current != nullptr) {
        switch (current->type) {
            case DisplayType::Image:
                texture = resolved != nullptr ? resolved
                                              : static_cast<ImageDisplayData*>(current)->texture;
                break;
            case DisplayType::Mesh: {
                auto* mesh = static_cast<MeshDisplayData*>(current);
                texture = resolved != nullptr ? resolved : mesh->texture;
                if (mesh->vertices.data != nullptr) vertices = &mesh->vertices;
                break;
            }
            case DisplayType::BoundingBox:
                boundingBox = static_cast<BoundingBoxDisplayData*>(current)->boundingBox;
                break;
            default:
                break;
        }
    }

    const DisplayData* previous = _displayData;
    const TextureData* previousTexture = _textureData;
    _displayData = current;
    _textureData = texture;
    _boundingBoxData = boundingBox;

    // The deform object is borrowed on the first mesh with vertices and re-initialised only when
    // the vertices data changes. For any other display it is kept but detached, so update() skips
    // the mesh path.
    if (vertices != nullptr) {
        if (_deformVertices == nullptr) _deformVertices = BaseObject::borrowObject<DeformVertices>();
        if (_deformVertices != nullptr && _deformVertices->verticesData != vertices) {
            _deformVertices->init(vertices, _armature);
        }
    } else if (_deformVertices != nullptr) {
        _deformVertices->verticesData = nullptr;
    }

    // The pivot is recomputed only when the data or the texture changed. Example: pivot (0.5,
    // 0.5), frame 100×50 at (-10, -4), scale 1 gives (40, 21); at scale 0.5 it gives (20, 10.5).
    if (current != previous || texture != previousTexture) {
        _pivotX = 0.0f;
        _pivotY = 0.0f;
        if (current != nullptr && current->type == DisplayType::Image && texture != nullptr) {
            const Point& pivot = static_cast<ImageDisplayData*>(current)->pivot;
            // _textureScale reads _textureData, which must already hold the new texture.
            const float scale = _textureScale();
            if (texture->frame != nullptr) {
                _pivotX = (pivot.x * texture->frame->width + texture->frame->x) * scale;
                _pivotY = (pivot.y * texture->frame->height + texture->frame->y) * scale;
            } else {
                // A rotated region lies turned in the page: upright, its
                // height is the image's width.
                const Rectangle& region = texture->region;
                // Example: a rotated region 30 wide and 60 high with pivot (0.5, 0.5) at scale 1
                // gives pivot (30, 15).
                _pivotX = pivot.x * (texture->rotated ? region.height : region.width) * scale;
                _pivotY = pivot.y * (texture->rotated ? region.width : region.height) * scale;
            }
        }
        _transformDirty = true;
    }
}

float Slot::_textureScale() const {
    float scale = 1.0f;
    if (_textureData != nullptr && _textureData->parent != nullptr) scale = _textureData->parent->scale;
    if (_armature != nullptr && _armature->_armatureData != nullptr) scale *= _armature->_armatureData->scale;
    return scale;
}

void Slot::_updateDisplay() {
    // The shown display is _display, or the raw display when no entry is selected. Hooks run only
    // when that shown object actually changes.
    void* previousShown = _display != nullptr ? _display : _rawDisplay;
    Armature* previousChild = _childArmature;

    _display = nullptr;
    _childArmature = nullptr;
    if (_displayIndex >= 0 && static_cast<std::size_t>(_displayIndex) < _displayList.size()) {
        const auto& entry = _displayList[_displayIndex];
        _display = entry.first;
        if (_display != nullptr && entry.second == DisplayType::Armature) {
            _childArmature = static_cast<Armature*>(_display);
        }
    }
    void* shown = _display != nullptr ? _display : _rawDisplay;

    if (shown != previousShown) {
        // _onUpdateDisplay runs before _replaceDisplay, so the hook already sees the new _display.
        // The four dirty flags set here are handled later in the same update() call.
        _onUpdateDisplay();
        _replaceDisplay(previousShown, previousChild != nullptr);
        _transformDirty = true;
        _visibleDirty = true;
        _blendModeDirty = true;
        _colorDirty = true;
    }
    // The frame is refreshed on every display update for raw and mesh displays, even when the
    // shown object did not change, e.g. after invalidUpdate().
    if (_display != nullptr && (_display == _rawDisplay || _display == _meshDisplay) &&
        _childArmature == nullptr) {
        _updateFrame();
    }

    if (_childArmature != previousChild) {
        if (previousChild != nullptr) {
            // The hidden child keeps its _listedIn link because it is still listed; only its
            // _parent link to this slot is cut.
            if (previousChild->_parent == this) previousChild->_parent = nullptr;
            // A hidden child that follows its parent's animation starts
            // afresh when it is shown again.
            if (previousChild->inheritAnimation && previousChild->_animation != nullptr) {
                previousChild->_animation->reset();
            }
        }
        if (_childArmature != nullptr) {
            _childArmature->_parent = this;
            _startChildArmature();
        }
    }
}

void Slot::_startChildArmature() {
    // This is called only once _childArmature has been set. Running any actions suppresses play()
    // entirely.
    Animation* animation = _childArmature->_animation;
    if (animation == nullptr) return;
    if (_displayData != nullptr && _displayData->type == DisplayType::Armature) {
        const auto* display = static_cast<const ArmatureDisplayData*>(_displayData);
        if (!display->actions.empty()) {
            for (const ActionData* action : display->actions) animation->_runAction(action, true);
            return;
        }
    }
    if (_childArmature->inheritAnimation) animation->play();
}

void Slot::_updateGlobalTransformMatrix() {
    Transform local;
    // Without display data, the local transform is the slot's offset alone. The parent's matrix is
    // concatenated after it, so the bone's transform applies outside the slot's own.
    if (_displayData != nullptr) local = _displayData->transform;
    local.add(offset);
    local.toMatrix(globalTransformMatrix);
    if (_parent != nullptr) globalTransformMatrix.concat(_parent->globalTransformMatrix);
    _globalDirty = true;
}

void Slot::update(int cacheFrameIndex) {
    // Setters pass -1 here.
    _cachedFrameIndex = cacheFrameIndex;
    // The display step goes first because _updateDisplay can set the other four flags. Each flag
    // is cleared before its hook, so a hook that sets it again defers it to the next update.
    if (_displayDirty) {
        _displayDirty = false;
        _updateDisplay();
    }
    if (_zOrderDirty) {
        _zOrderDirty = false;
        _updateZOrder();
    }
    if (_visibleDirty) {
        _visibleDirty = false;
        _updateVisible();
    }
    if (_blendModeDirty) {
        _blendModeDirty = false;
        _updateBlendMode();
    }
    if (_colorDirty) {
        _colorDirty = false;
        _updateColor();
    }
    // A slot without a parent bone gets appearance updates only, never mesh or transform updates.
    if (_parent == nullptr) return;

    if (_deformVertices != nullptr && _deformVertices->verticesData != nullptr &&
        _display != nullptr && _display == _meshDisplay) {
        const bool weighted = _deformVertices->verticesData->weight != nullptr;
        // A weighted mesh is also rebuilt whenever its bones moved, even if its vertices were not
        // touched.
        if (_deformVertices->verticesDirty || (weighted && _deformVertices->isBonesUpdate())) {
            _deformVertices->verticesDirty = false;
            _updateMesh();
        }
        // A weighted mesh is placed by its bones, not by the slot.
        if (weighted) return;
    }

    // The transform is recomputed when either the slot or its parent bone asks for it.
    if (_transformDirty || _parent->_childrenTransformDirty) {
        _transformDirty = false;
        _updateGlobalTransformMatrix();
        _updateTransform();
    }
}

// Unlike update(), this works without a parent bone and calls no host hook, so hit tests see the
// current matrix before the next update.
void Slot::updateTransformAndMatrix() {
    if (_transformDirty || (_parent != nullptr && _parent->_childrenTransformDirty)) {
        _transformDirty = false;
        _updateGlobalTransformMatrix();
    }
    updateGlobalTransform();
}

// The forced _updateDisplay re-runs _updateFrame for raw and mesh displays, but calls the replace
// hooks only if the shown object differs.
void Slot::invalidUpdate() {
    _displayDirty = true;
    _transformDirty = true;
}

bool Slot::_setDisplayIndex(int value, bool isAnimation) {
    if (isAnimation) {
        // The animation is compared with the index it last set, not with the current one. Example:
        // the animation sets 2, the user sets 0, a keyframe asks for 2 again and is refused, so
        // the slot stays at 0.
        if (_animationDisplayIndex == value) return false;
        _animationDisplayIndex = value;
    }
    if (_displayIndex == value) return false;
    _displayIndex = value;
    _displayDirty = true;
    _updateDisplayData();
    return true;
}

bool Slot::_setZorder(int value) {
    if (_zOrder != value) {
        _zOrder = value;
        _zOrderDirty = true;
    }
    // This returns true even when the order is unchanged.
    return true;
}

bool Slot::_setColor(const ColorTransform& value) {
    if (_colorTransform == value) return false;
    _colorTransform = value;
    _colorDirty = true;
    return true;
}

bool Slot::_setDisplayList(const std::vector<std::pair<void*, DisplayType>>& requested) {
    if (requested.size() > MAX_DISPLAYS) return false;
    // An armature cannot be its own child, directly or through the slots
    // that list its ancestors; nor can another slot's child be listed here.
    std::vector<std::pair<void*, DisplayType>> value = requested;
    // Refused armatures become empty entries, so the remaining indexes keep their meaning.
    // Example: armature A's slot s lists B, and B's slot t tries to list A; the walk visits B,
    // then s's armature A, which matches, so the entry is emptied.
    for (auto& entry : value) {
        if (entry.first == nullptr || entry.second != DisplayType::Armature) continue;
        auto* child = static_cast<Armature*>(entry.first);
        if (child->isInPool() || (child->_listedIn != nullptr && child->_listedIn != this)) {
            entry.first = nullptr;
            continue;
        }
        for (Armature* a = _armature; a != nullptr; a = a->_listedIn != nullptr ? a->_listedIn->_armature : nullptr) {
            if (a == child) {
                entry.first = nullptr;
                break;
            }
        }
    }
    // Child armatures dropped from the list belong to nobody any more.
    for (const auto& entry : _displayList) {
        if (entry.first == nullptr || entry.second != DisplayType::Armature) continue;
        // An armature counts as dropped only if no entry of the new list holds the same pointer
        // with the same kind.
        if (std::find(value.begin(), value.end(), entry) != value.end()) continue;
        auto* child = static_cast<Armature*>(entry.first);
        // _forgetChildArmature empties all of this child's entries in _displayList, so the null
        // test above skips its later entries and it is disposed once.
        _forgetChildArmature(child);
        child->dispose();
    }
    for (const auto& entry : value) {
        if (entry.first != nullptr && entry.second == DisplayType::Armature) {
            static_cast<Armature*>(entry.first)->_listedIn = this;
        }
    }
    _displayList = value;
    // The per-index data vectors only grow: a shorter list leaves the replaced data and textures
    // beyond its end in place.
    if (_displayDatas.size() < value.size()) _displayDatas.resize(value.size(), nullptr);
    if (_textureDatas.size() < value.size()) _textureDatas.resize(value.size(), nullptr);
    _displayDirty = true;
    _updateDisplayData();
    return true;
}

void Slot::_forgetChildArmature(Armature* child) {
    for (auto& entry : _displayList) {
        if (entry.first == child && entry.second == DisplayType::Armature) entry.first = nullptr;
    }
    if (_childArmature == child) {
        _childArmature = nullptr;
        _display = nullptr;
        _displayDirty = true;
    }
    if (child->_parent == this) child->_parent = nullptr;
    if (child->_listedIn == this) child->_listedIn = nullptr;
}

void Slot::replaceDisplayData(DisplayData* displayData, int displayIndex) {
    // A negative index means the current one, or 0 when none is selected.
    if (displayIndex < 0) displayIndex = _displayIndex < 0 ? 0 : _displayIndex;
    if (static_cast<std::size_t>(displayIndex) >= MAX_DISPLAYS) return;
    const auto index = static_cast<std::size_t>(displayIndex);
    if (_displayDatas.size() <= index) _displayDatas.resize(index + 1, nullptr);
    if (_textureDatas.size() <= index) _textureDatas.resize(index + 1, nullptr);
    _displayDatas[index] = displayData;
    // The resolved texture is cleared so the new data's own texture is used.
    _textureDatas[index] = nullptr;
    // A replacement at another index takes effect when that index is next selected.
    if (displayIndex == _displayIndex) {
        _displayDirty = true;
        _updateDisplayData();
    }
}

bool Slot::containsPoint(float x, float y) {
    // Only a bounding-box display has bounding box data, so any other display reports no hit.
    if (_boundingBoxData == nullptr) return false;
    updateTransformAndMatrix();
    // The world point is carried into the slot's local space, where the bounding box is tested.
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point local;
    inverse.transformPoint(x, y, local);
    return _boundingBoxData->containsPoint(local.x, local.y);
}

int Slot::intersectsSegment(float xA, float yA, float xB, float yB, Point* pointA,
                            Point* pointB, Point* normalRadians) {
    if (_boundingBoxData == nullptr) return 0;
    updateTransformAndMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point a, b;
    inverse.transformPoint(xA, yA, a);
    inverse.transformPoint(xB, yB, b);
    const int count = _boundingBoxData->intersectsSegment(a.x, a.y, b.x, b.y, pointA, pointB,
                                                          normalRadians);
    // Hit points and normals are carried back into world space.
    if (count > 0) {
        const Matrix& m = globalTransformMatrix;
        if (pointA != nullptr) m.transformPoint(pointA->x, pointA->y, *pointA);
        if (pointB != nullptr) m.transformPoint(pointB->x, pointB->y, *pointB);
        if (normalRadians != nullptr) {
            // Each normal angle becomes a unit vector, is passed through the matrix with the final
            // true argument, and is read back with atan2. Example: a pure 90° rotation turns angle
            // 0 into (0, 1), which gives π/2.
            Point n;
            m.transformPoint(std::cos(normalRadians->x), std::sin(normalRadians->x), n, true);
            normalRadians->x = std::atan2(n.y, n.x);
            m.transformPoint(std::cos(normalRadians->y), std::sin(normalRadians->y), n, true);
            normalRadians->y = std::atan2(n.y, n.x);
        }
    }
    return count;
}

void Slot::setVisible(bool value) {
    // The change reaches the host display only at the next update().
    if (_visible == value) return;
    _visible = value;
    _visibleDirty = true;
}

void Slot::setDisplayIndex(int value) {
    // Unlike the animation path, this applies the change at once.
    if (_setDisplayIndex(value)) update(-1);
}

const std::string& Slot::getName() const {
    // A static empty string keeps the returned reference valid before init and after a clear.
    static const std::string empty;
    return _slotData != nullptr ? _slotData->name : empty;
}

void Slot::setDisplayList(const std::vector<std::pair<void*, DisplayType>>& value) {
    if (_setDisplayList(value)) update(-1);
}

void Slot::setRawDisplayDatas(const std::vector<DisplayData*>* value) {
    // Only the pointer is compared, so a changed vector behind the same pointer is not picked up.
    if (_rawDisplayDatas == value) return;
    _rawDisplayDatas = value;
    _displayDirty = true;
    _updateDisplayData();
}

void Slot::setDisplay(void* value, DisplayType displayType) {
    if (_display == value) return;
    // With no index selected, the display is placed at index 0, but only when the list is empty;
    // otherwise the call does nothing.
    if (_displayIndex < 0) {
        if (!_displayList.empty()) return;
        _displayIndex = 0;
    }
    auto list = _displayList;
    const auto index = static_cast<std::size_t>(_displayIndex);
    if (index >= MAX_DISPLAYS) return;
    // Example: index 3 with a list of size 1 pads entries 1 and 2 with empty Image entries.
    if (list.size() <= index) list.resize(index + 1, {nullptr, DisplayType::Image});
    list[index] = {value, displayType};
    // This goes through setDisplayList, so the armature checks apply. A child armature replaced
    // here is disposed unless it is still listed at another index.
    setDisplayList(list);
}

void Slot::setChildArmature(Armature* value) {
    if (_childArmature == value) return;
    // The early return compares with the child armature; setDisplay then compares with the shown
    // display.
    setDisplay(value, DisplayType::Armature);
}

}  // namespace dragonBones
