// Custom data attached to armatures, bones, slots and events, and the
// actions (play an animation, raise a frame or sound event) of the data.
#pragma once

#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"

namespace dragonBones {

class BoneData;
class SlotData;

class UserData : public BaseObject {
    BIND_CLASS_TYPE_B(UserData);

public:
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;

    void _onClear() override;
    void addInt(int value) { ints.push_back(value); }
    void addFloat(float value) { floats.push_back(value); }
    void addString(const std::string& value) { strings.push_back(value); }
    int getInt(unsigned index = 0) const { return index < ints.size() ? ints[index] : 0; }
    float getFloat(unsigned index = 0) const { return index < floats.size() ? floats[index] : 0.0f; }
    std::string getString(unsigned index = 0) const {
        return index < strings.size() ? strings[index] : std::string();
    }
    const std::vector<int>& getInts() const { return ints; }
    const std::vector<float>& getFloats() const { return floats; }
    const std::vector<std::string>& getStrings() const { return strings; }

protected:
    UserData() = default;
};

class ActionData : public BaseObject {
    BIND_CLASS_TYPE_B(ActionData);

public:
    ActionType type = ActionType::Play;
    std::string name;
    const BoneData* bone = nullptr;
    const SlotData* slot = nullptr;
    UserData* data = nullptr;  // owned
    // A play action that shows the animation's first pose and holds it.
    bool stopAtStart = false;

    void _onClear() override;
    int getType() const { return static_cast<int>(type); }
    void setType(int value) { type = static_cast<ActionType>(value); }
    const BoneData* getBone() const { return bone; }
    const SlotData* getSlot() const { return slot; }
    const UserData* getData() const { return data; }

protected:
    ActionData() = default;
};

}  // namespace dragonBones
