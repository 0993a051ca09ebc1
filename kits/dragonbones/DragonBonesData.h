// One parsed skeleton file: its armatures and the arrays that hold mesh
// vertices, weights and every timeline (layout in DragonBonesEnums.h). The
// arrays are owned copies, aligned for their element types, whichever parser
// made them; the caller keeps the bytes it handed to the parser.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BaseObject.h"

namespace dragonBones {

class ArmatureData;
class UserData;

class DragonBonesData : public BaseObject {
    BIND_CLASS_TYPE_B(DragonBonesData);

public:
    bool autoSearch = false;
    unsigned frameRate = 0;
    std::string version;
    std::string name;
    std::vector<unsigned> frameIndices;
    std::vector<float> cachedFrames;
    std::vector<std::string> armatureNames;
    std::map<std::string, ArmatureData*> armatures;  // owned

    // Views of the owned arrays (null when empty) and their element counts.
    const std::int16_t* intArray = nullptr;
    const float* floatArray = nullptr;
    const std::int16_t* frameIntArray = nullptr;
    const float* frameFloatArray = nullptr;
    const std::int16_t* frameArray = nullptr;
    const std::uint16_t* timelineArray = nullptr;
    std::size_t intArrayLength = 0;
    std::size_t floatArrayLength = 0;
    std::size_t frameIntArrayLength = 0;
    std::size_t frameFloatArrayLength = 0;
    std::size_t frameArrayLength = 0;
    std::size_t timelineArrayLength = 0;

    UserData* userData = nullptr;  // owned

    void _onClear() override;
    // Files the armature data under its name and becomes its owner. Armature
    // data that other data owns is refused (with a log line); one that takes
    // the name of another keeps that other one alive until this data goes,
    // as armatures built from it may still read it.
    void addArmature(ArmatureData* value);
    ArmatureData* getArmature(const std::string& armatureName) const;

    void setArrays(std::vector<std::int16_t> ints, std::vector<float> floats,
                   std::vector<std::int16_t> frameInts, std::vector<float> frameFloats,
                   std::vector<std::int16_t> frames, std::vector<std::uint16_t> timelines);

    std::vector<unsigned>* getFrameIndices() { return &frameIndices; }
    const std::vector<std::string>& getArmatureNames() const { return armatureNames; }
    const UserData* getUserData() const { return userData; }
    void setUserData(UserData* value) { userData = value; }

protected:
    DragonBonesData() = default;

private:
    std::vector<ArmatureData*> _replaced;  // owned
    std::vector<std::int16_t> _ints;
    std::vector<float> _floats;
    std::vector<std::int16_t> _frameInts;
    std::vector<float> _frameFloats;
    std::vector<std::int16_t> _frames;
    std::vector<std::uint16_t> _timelines;
};

}  // namespace dragonBones
