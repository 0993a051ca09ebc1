// An event the runtime raises: an animation state starting, looping,
// completing or fading, or a frame or sound event of an animation.
#pragma once

#include <string>

#include "BaseObject.h"

namespace dragonBones {

class ActionData;
class AnimationState;
class Armature;
class Bone;
class Slot;
class UserData;

class EventObject : public BaseObject {
    BIND_CLASS_TYPE_B(EventObject);

public:
    static const char* const START;
    static const char* const LOOP_COMPLETE;
    static const char* const COMPLETE;
    static const char* const FADE_IN;
    static const char* const FADE_IN_COMPLETE;
    static const char* const FADE_OUT;
    static const char* const FADE_OUT_COMPLETE;
    static const char* const FRAME_EVENT;
    static const char* const SOUND_EVENT;

    // Fills the event from a frame or sound action of the armature.
    static void actionDataToInstance(const ActionData* data, EventObject* instance,
                                     Armature* armature);

    float time = 0.0f;
    std::string type;
    std::string name;
    Armature* armature = nullptr;
    Bone* bone = nullptr;
    Slot* slot = nullptr;
    AnimationState* animationState = nullptr;
    UserData* data = nullptr;  // the action's user data, not owned
    const ActionData* actionData = nullptr;

    void _onClear() override;
    Armature* getArmature() const { return armature; }
    Bone* getBone() const { return bone; }
    Slot* getSlot() const { return slot; }
    AnimationState* getAnimationState() const { return animationState; }
    UserData* getData() const { return data; }

protected:
    EventObject() = default;
};

}  // namespace dragonBones
