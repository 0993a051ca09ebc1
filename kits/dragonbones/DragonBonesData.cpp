// DragonBones runtime kit: a parsed skeleton file: its armatures by name and
// its owned, aligned arrays.
#include "DragonBonesData.h"

#include <cstdio>

#include "ArmatureData.h"
#include "UserData.h"

namespace dragonBones {

// Both the filed armatures and the replaced ones are owned, so all go back to the pool before the
// map is cleared. setArrays with empty vectors then frees the arrays and sets every view to null
// and every length to zero.
void DragonBonesData::_onClear() {
    for (auto& pair : armatures) pair.second->returnToPool();
    for (ArmatureData* replaced : _replaced) replaced->returnToPool();
    _replaced.clear();
    if (userData != nullptr) userData->returnToPool();
    autoSearch = false;
    frameRate = 0;
    version.clear();
    name.clear();
    frameIndices.clear();
    cachedFrames.clear();
    armatureNames.clear();
    armatures.clear();
    userData = nullptr;
    setArrays({}, {}, {}, {}, {}, {});
}

void DragonBonesData::addArmature(ArmatureData* value) {
    // Null or pooled data is ignored. Adding the object already filed under its name changes
    // nothing, so a repeated add is harmless.
    if (value == nullptr || value->isInPool()) return;
    auto it = armatures.find(value->name);
    if (it != armatures.end() && it->second == value) return;
    // Filed twice (elsewhere, or here under an earlier name), it would be
    // returned to the pool twice.
    if (value->_owner != nullptr) {
        std::fprintf(stderr, "[dragonBones] Armature data %s already belongs to skeleton data: not added\n",
                     value->name.c_str());
        return;
    }
    // A different armature under the same name is parked in _replaced rather than returned, and
    // armatureNames keeps one entry per name. A new name is appended, so the list keeps the order
    // of adding.
    if (it != armatures.end()) {
        _replaced.push_back(it->second);
    } else {
        armatureNames.push_back(value->name);
    }
    armatures[value->name] = value;
    value->parent = this;
    // _owner is what makes the check above refuse this data if any skeleton data tries to file it
    // again.
    value->_owner = this;
}

ArmatureData* DragonBonesData::getArmature(const std::string& armatureName) const {
    auto it = armatures.find(armatureName);
    return it != armatures.end() ? it->second : nullptr;
}

// The vectors are taken by value and moved in, so a caller that moves its buffers avoids a copy.
// Each view points into an owned vector and stays valid only until the next setArrays or _onClear.
// An empty array gives a null view, so readers check the length first.
void DragonBonesData::setArrays(std::vector<std::int16_t> ints, std::vector<float> floats,
                                std::vector<std::int16_t> frameInts,
                                std::vector<float> frameFloats, std::vector<std::int16_t> frames,
                                std::vector<std::uint16_t> timelines) {
    _ints = std::move(ints);
    _floats = std::move(floats);
    _frameInts = std::move(frameInts);
    _frameFloats = std::move(frameFloats);
    _frames = std::move(frames);
    _timelines = std::move(timelines);
    intArray = _ints.empty() ? nullptr : _ints.data();
    floatArray = _floats.empty() ? nullptr : _floats.data();
    frameIntArray = _frameInts.empty() ? nullptr : _frameInts.data();
    frameFloatArray = _frameFloats.empty() ? nullptr : _frameFloats.data();
    frameArray = _frames.empty() ? nullptr : _frames.data();
    timelineArray = _timelines.empty() ? nullptr : _timelines.data();
    intArrayLength = _ints.size();
    floatArrayLength = _floats.size();
    frameIntArrayLength = _frameInts.size();
    frameFloatArrayLength = _frameFloats.size();
    frameArrayLength = _frames.size();
    timelineArrayLength = _timelines.size();
}

}  // namespace dragonBones
