// The static data of an armature: its bones, slots, skins, constraints,
// animations and actions, as parsed from the skeleton data.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"
#include "Geometry.h"

namespace dragonBones {

class ActionData;
class AnimationData;
class BoneData;
class ConstraintData;
class DisplayData;
class DragonBonesData;
class MeshDisplayData;
class SkinData;
class SlotData;
class UserData;

// Pooled record of one armature's setup data. _onClear returns every record in bones, slots,
// constraints, skins, animations, both action lists and userData to the pool. defaultSkin,
// defaultAnimation and parent are only references.
class ArmatureData : public BaseObject {
    BIND_CLASS_TYPE_B(ArmatureData);

public:
    ArmatureType type = ArmatureType::Armature;
    unsigned frameRate = 0;
    // Set by cacheFrames. frameRate is kept separately and is not changed there.
    unsigned cacheFrameRate = 0;
    float scale = 1.0f;
    std::string name;
    Rectangle aabb;
    // Names in the order they were first added. A replaced animation keeps its entry.
    std::vector<std::string> animationNames;
    std::vector<BoneData*> sortedBones;  // update order: parents and constraint targets first
    std::vector<SlotData*> sortedSlots;  // draw order of the setup pose
    std::vector<ActionData*> defaultActions;  // owned
    std::vector<ActionData*> actions;         // owned; referred to by action frames
    std::map<std::string, BoneData*> bones;               // owned
    std::map<std::string, SlotData*> slots;               // owned
    std::map<std::string, ConstraintData*> constraints;   // owned
    std::map<std::string, SkinData*> skins;               // owned
    std::map<std::string, AnimationData*> animations;     // owned
    // Points into skins: the first skin added, unless a setter changed it. setDefaultSkin only
    // stores the pointer.
    SkinData* defaultSkin = nullptr;
    AnimationData* defaultAnimation = nullptr;
    UserData* userData = nullptr;  // owned
    // Not owned. When a display is swapped in without a build package, the factory reads this
    // data's name to find the atlas.
    DragonBonesData* parent = nullptr;

    void _onClear() override;
    // Orders sortedBones so that a bone follows its parent and the bones of
    // a constraint follow its target. Bones caught in a cycle keep their
    // declared order at the end.
    void sortBones();
    void cacheFrames(unsigned value);

    void addBone(BoneData* value);
    void addSlot(SlotData* value);
    void addConstraint(ConstraintData* value);
    void addSkin(SkinData* value);
    void addAnimation(AnimationData* value);
    void addAction(ActionData* value, bool isDefault);

    BoneData* getBone(const std::string& boneName) const;
    SlotData* getSlot(const std::string& slotName) const;
    ConstraintData* getConstraint(const std::string& constraintName) const;
    SkinData* getSkin(const std::string& skinName) const;
    MeshDisplayData* getMesh(const std::string& skinName, const std::string& slotName,
                             const std::string& meshName) const;
    AnimationData* getAnimation(const std::string& animationName) const;

    int getType() const { return static_cast<int>(type); }
    void setType(int value) { type = static_cast<ArmatureType>(value); }
    // Returns the address of the member, which lives as long as this record.
    Rectangle* getAABB() { return &aabb; }
    const std::vector<std::string>& getAnimationNames() const { return animationNames; }
    const std::vector<BoneData*>& getSortedBones() const { return sortedBones; }
    const std::vector<SlotData*>& getSortedSlots() const { return sortedSlots; }
    const std::vector<ActionData*>& getDefaultActions() const { return defaultActions; }
    const std::vector<ActionData*>& getActions() const { return actions; }
    SkinData* getDefaultSkin() const { return defaultSkin; }
    void setDefaultSkin(SkinData* value) { defaultSkin = value; }
    AnimationData* getDefaultAnimation() const { return defaultAnimation; }
    void setDefaultAnimation(AnimationData* value) { defaultAnimation = value; }
    const UserData* getUserData() const { return userData; }
    void setUserData(UserData* value) { userData = value; }
    const DragonBonesData* getParent() const { return parent; }
    void setParent(DragonBonesData* value) { parent = value; }

protected:
    ArmatureData() = default;
};

// Pooled setup data of one bone. parent is another bone of the same armature and is not owned;
// ArmatureData::sortBones uses it to place parents first.
class BoneData : public BaseObject {
    BIND_CLASS_TYPE_B(BoneData);

public:
    bool inheritTranslation = true;
    bool inheritRotation = true;
    bool inheritScale = true;
    bool inheritReflection = true;
    float length = 0.0f;
    std::string name;
    Transform transform;
    UserData* userData = nullptr;  // owned
    BoneData* parent = nullptr;

    void _onClear() override;
    // Returns the address of the setup transform, which _onClear resets to identity.
    Transform* getTransfrom() { return &transform; }
    const UserData* getUserData() const { return userData; }
    void setUserData(UserData* value) { userData = value; }
    const BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }

protected:
    BoneData() = default;
};

// Pooled setup data of one slot. parent is the bone the slot hangs from and is not owned.
class SlotData : public BaseObject {
    BIND_CLASS_TYPE_B(SlotData);

public:
    // The shared default colour (identity); never modified through a slot.
    static ColorTransform DEFAULT_COLOR;
    // A new colour transform with the default values, owned by the caller.
    static ColorTransform* createColor() { return new ColorTransform(); }
    static ColorTransform* getDefaultColor() { return &DEFAULT_COLOR; }

    BlendMode blendMode = BlendMode::Normal;
    // Index into the slot's display list shown in the setup pose. The factory applies it through
    // Slot::_setDisplayIndex after the displays are in place.
    int displayIndex = 0;
    int zOrder = 0;
    std::string name;
    ColorTransform* color = &DEFAULT_COLOR;  // owned unless DEFAULT_COLOR
    UserData* userData = nullptr;            // owned
    BoneData* parent = nullptr;

    void _onClear() override;
    // Copies the value into the slot's own colour (null: back to default).
    void setColor(ColorTransform* value);
    // While no own colour has been set, this returns the shared DEFAULT_COLOR, which every slot on
    // the default also points at.
    ColorTransform* getColor() const { return color; }
    int getBlendMode() const { return static_cast<int>(blendMode); }
    void setBlendMode(int value) { blendMode = static_cast<BlendMode>(value); }
    const UserData* getUserData() const { return userData; }
    void setUserData(UserData* value) { userData = value; }
    const BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }

protected:
    SlotData() = default;
};

// Pooled map from slot name to that slot's display list. The factory hands these lists to slots,
// so a display's position in its list is its display index.
class SkinData : public BaseObject {
    BIND_CLASS_TYPE_B(SkinData);

public:
    std::string name;
    std::map<std::string, std::vector<DisplayData*>> displays;  // owned; null entries allowed

    void _onClear() override;
    void addDisplay(const std::string& slotName, DisplayData* value);
    DisplayData* getDisplay(const std::string& slotName, const std::string& displayName) const;
    std::vector<DisplayData*>* getDisplays(const std::string& slotName);
    const std::map<std::string, std::vector<DisplayData*>>& getSlotDisplays() const {
        return displays;
    }

protected:
    SkinData() = default;
};

// target, root and bone are bones of the same armature and are not owned. sortBones places target
// before root and bone.
class ConstraintData : public BaseObject {
public:
    // The factory builds constraints in ascending order; ties keep the map's name order because it
    // uses stable_sort.
    int order = 0;
    std::string name;
    const BoneData* target = nullptr;
    const BoneData* root = nullptr;
    const BoneData* bone = nullptr;

    void _onClear() override;
    const BoneData* getTarget() const { return target; }
    void setTarget(const BoneData* value) { target = value; }
    const BoneData* getBone() const { return bone; }
    void setBone(const BoneData* value) { bone = value; }
    const BoneData* getRoot() const { return root; }
    void setRoot(const BoneData* value) { root = value; }

protected:
    // Only subclasses such as IKConstraintData can construct this, and the factory builds
    // constraints only from IKConstraintData records.
    ConstraintData() = default;
};

class IKConstraintData : public ConstraintData {
    BIND_CLASS_TYPE_B(IKConstraintData);

public:
    bool scaleEnabled = false;
    bool bendPositive = true;
    float weight = 1.0f;

    void _onClear() override;

protected:
    IKConstraintData() = default;
};

}  // namespace dragonBones
