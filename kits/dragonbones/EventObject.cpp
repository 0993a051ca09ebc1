// DragonBones runtime kit: event records, and the frame and sound events that
// actions become.
#include "EventObject.h"

#include "Armature.h"
#include "ArmatureData.h"
#include "UserData.h"

namespace dragonBones {

const char* const EventObject::START = "start";
const char* const EventObject::LOOP_COMPLETE = "loopComplete";
const char* const EventObject::COMPLETE = "complete";
const char* const EventObject::FADE_IN = "fadeIn";
const char* const EventObject::FADE_IN_COMPLETE = "fadeInComplete";
const char* const EventObject::FADE_OUT = "fadeOut";
const char* const EventObject::FADE_OUT_COMPLETE = "fadeOutComplete";
const char* const EventObject::FRAME_EVENT = "frameEvent";
const char* const EventObject::SOUND_EVENT = "soundEvent";

// A Sound action becomes a SOUND_EVENT and every other action type a FRAME_EVENT. The action holds
// bone and slot data, not runtime objects, so both are looked up by name on the given armature. A
// null data or instance returns before any field is written.
void EventObject::actionDataToInstance(const ActionData* data, EventObject* instance,
                                       Armature* armature) {
    if (data == nullptr || instance == nullptr) return;
    instance->type = data->type == ActionType::Sound ? SOUND_EVENT : FRAME_EVENT;
    instance->name = data->name;
    instance->armature = armature;
    instance->actionData = data;
    instance->data = data->data;
    // Reset before the lookups, so a reused instance keeps no bone or slot from its last use when
    // there is no armature or the action names neither.
    instance->bone = nullptr;
    instance->slot = nullptr;
    if (armature != nullptr) {
        if (data->bone != nullptr) instance->bone = armature->getBone(data->bone->name);
        if (data->slot != nullptr) instance->slot = armature->getSlot(data->slot->name);
    }
}

// Returns every field to its empty value so that a reused event carries nothing over from its
// previous use.
void EventObject::_onClear() {
    time = 0.0f;
    type.clear();
    name.clear();
    armature = nullptr;
    bone = nullptr;
    slot = nullptr;
    animationState = nullptr;
    data = nullptr;
    actionData = nullptr;
}

}  // namespace dragonBones
