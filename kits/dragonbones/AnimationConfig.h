// How an animation is to be played: fades, layer, group, play count, start
// position, speed, weight and bone mask.
#pragma once

#include <string>
#include <vector>

#include "BaseObject.h"
#include "DragonBonesEnums.h"

namespace dragonBones {

class Armature;

class AnimationConfig : public BaseObject {
    BIND_CLASS_TYPE_B(AnimationConfig);

public:
    bool pauseFadeOut = true;
    AnimationFadeOutMode fadeOutMode = AnimationFadeOutMode::All;
    TweenType fadeOutTweenType = TweenType::Line;
    float fadeOutTime = -1.0f;
    bool actionEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    bool pauseFadeIn = true;
    bool resetToPose = true;
    TweenType fadeInTweenType = TweenType::Line;
    int playTimes = -1;  // -1: the animation's own count
    int layer = 0;
    float position = 0.0f;
    float duration = -1.0f;
    float timeScale = -100.0f;  // -100 or less: from the animation data
    float weight = 1.0f;
    float fadeInTime = -1.0f;  // negative: the animation's own fade-in time
    float autoFadeOutTime = -1.0f;
    std::string name;
    std::string animation;
    std::string group;
    std::vector<std::string> boneMask;

    void _onClear() override;
    void clear() { _onClear(); }
    void copyFrom(const AnimationConfig& value);
    bool containsBoneMask(const std::string& boneName) const;
    void addBoneMask(Armature* armature, const std::string& boneName, bool recursive);
    void removeBoneMask(Armature* armature, const std::string& boneName, bool recursive);

protected:
    AnimationConfig() = default;
};

}  // namespace dragonBones
