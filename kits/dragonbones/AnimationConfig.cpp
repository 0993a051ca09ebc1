// DragonBones runtime kit: play settings: copying them and the bone mask.
#include "AnimationConfig.h"

#include <algorithm>

#include "Armature.h"
#include "Bone.h"

namespace dragonBones {

// Negative times and a timeScale of -100 are "take it from the animation data" markers, resolved
// in Animation::playConfig and AnimationState::init. fadeOutMode All fades every existing state.
void AnimationConfig::_onClear() {
    pauseFadeOut = true;
    fadeOutMode = AnimationFadeOutMode::All;
    fadeOutTweenType = TweenType::Line;
    fadeOutTime = -1.0f;
    actionEnabled = true;
    additiveBlending = false;
    displayControl = true;
    pauseFadeIn = true;
    resetToPose = true;
    fadeInTweenType = TweenType::Line;
    playTimes = -1;
    layer = 0;
    position = 0.0f;
    duration = -1.0f;
    timeScale = -100.0f;
    weight = 1.0f;
    fadeInTime = -1.0f;
    autoFadeOutTime = -1.0f;
    name.clear();
    animation.clear();
    group.clear();
    boneMask.clear();
}

// A field-by-field copy that also copies the bone mask, so later mask edits on either config do
// not affect the other.
void AnimationConfig::copyFrom(const AnimationConfig& v) {
    pauseFadeOut = v.pauseFadeOut;
    fadeOutMode = v.fadeOutMode;
    fadeOutTweenType = v.fadeOutTweenType;
    fadeOutTime = v.fadeOutTime;
    actionEnabled = v.actionEnabled;
    additiveBlending = v.additiveBlending;
    displayControl = v.displayControl;
    pauseFadeIn = v.pauseFadeIn;
    resetToPose = v.resetToPose;
    fadeInTweenType = v.fadeInTweenType;
    playTimes = v.playTimes;
    layer = v.layer;
    position = v.position;
    duration = v.duration;
    timeScale = v.timeScale;
    weight = v.weight;
    fadeInTime = v.fadeInTime;
    autoFadeOutTime = v.autoFadeOutTime;
    name = v.name;
    animation = v.animation;
    group = v.group;
    boneMask = v.boneMask;
}

bool AnimationConfig::containsBoneMask(const std::string& boneName) const {
    // An empty mask includes every bone.
    return boneMask.empty() || std::find(boneMask.begin(), boneMask.end(), boneName) != boneMask.end();
}

// Adds nothing unless the armature has the named bone, and skips names already present. With
// recursive set, every bone the root contains is added as well, in getBones order.
void AnimationConfig::addBoneMask(Armature* armature, const std::string& boneName, bool recursive) {
    if (armature == nullptr) return;
    Bone* root = armature->getBone(boneName);
    if (root == nullptr) return;
    if (std::find(boneMask.begin(), boneMask.end(), boneName) == boneMask.end()) {
        boneMask.push_back(boneName);
    }
    if (!recursive) return;
    for (Bone* bone : armature->getBones()) {
        if (root->contains(bone) &&
            std::find(boneMask.begin(), boneMask.end(), bone->getName()) == boneMask.end()) {
            boneMask.push_back(bone->getName());
        }
    }
}

void AnimationConfig::removeBoneMask(Armature* armature, const std::string& boneName,
                                     bool recursive) {
    // The name is removed even when the armature is null or lacks the bone; only the recursive
    // pass needs the armature.
    boneMask.erase(std::remove(boneMask.begin(), boneMask.end(), boneName), boneMask.end());
    if (!recursive || armature == nullptr) return;
    Bone* root = armature->getBone(boneName);
    if (root == nullptr) return;
    for (Bone* bone : armature->getBones()) {
        if (root->contains(bone)) {
            boneMask.erase(std::remove(boneMask.begin(), boneMask.end(), bone->getName()),
                           boneMask.end());
        }
    }
}

}  // namespace dragonBones
