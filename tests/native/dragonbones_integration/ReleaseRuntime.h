// What the script engine's clean-up does with the DragonBones runtime, for
// tests and benchmarks that end without one: the factory unscheduled, the
// factories' maps emptied, every live runtime object back to the pool, the pools emptied, the factory and
// the shared runtime instance destroyed.
#pragma once

#include "editor-support/dragonbones/EngineFactory.h"
#include "kits/dragonbones/BaseObject.h"

namespace dbint {

inline void releaseRuntime()
{
    using dragonBones::BaseObject;
    if (dragonBones::EngineFactory::isInit())
        dragonBones::EngineFactory::getFactory()->stopSchedule();
    BaseObject::setPoolLimitEnabled(false);
    dragonBones::EngineFactory::clearAllFactories();
    BaseObject::_returnAllToPool();
    BaseObject::clearPool();
    dragonBones::EngineFactory::destroyFactory();
    BaseObject::setPoolLimitEnabled(true);
}

} // namespace dbint
