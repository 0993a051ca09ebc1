// DragonBones runtime kit: user data and action records, cleared for their
// pool.
#include "UserData.h"

namespace dragonBones {

void UserData::_onClear() {
    ints.clear();
    floats.clear();
    strings.clear();
}

void ActionData::_onClear() {
    if (data != nullptr) data->returnToPool();
    type = ActionType::Play;
    name.clear();
    bone = nullptr;
    slot = nullptr;
    data = nullptr;
    stopAtStart = false;
}

}  // namespace dragonBones
