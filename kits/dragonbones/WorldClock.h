// Advances armatures and nested clocks. A negative or NaN passed time takes
// the steady time elapsed since the previous advance.
#pragma once

#include <vector>

#include "IAnimatable.h"

namespace dragonBones {

class WorldClock : public IAnimatable {
public:
    // The runtime's static clock.
    static WorldClock clock;

    float time = 0.0f;
    float timeScale = 1.0f;

    explicit WorldClock(float timeValue = 0.0f);
    ~WorldClock() override;

    void advanceTime(float passedTime) override;
    bool contains(const IAnimatable* value) const;
    // Puts the animatable on this clock (through its setClock); an armature
    // or clock already here, or a clock that would run itself, is ignored.
    void add(IAnimatable* value);
    void remove(IAnimatable* value);
    void clear();
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;

    // For setClock implementations: file or unfile without calling back.
    void _addEntry(IAnimatable* value);
    void _removeEntry(IAnimatable* value);

    // Told about every clock that is destroyed (the clock of a runtime
    // instance goes with it), except the static clock, which lives as long
    // as the program. Clocks are not pooled objects, so the pools' recycle
    // callback never hears of them.
    static void setDestroyCallback(void (*callback)(WorldClock* clock));

private:
    static void (*_destroyCallback)(WorldClock*);

    double _systemTime = -1.0;
    bool _hasHoles = false;
    std::vector<IAnimatable*> _animatebles;
    WorldClock* _clock = nullptr;

    WorldClock(const WorldClock&) = delete;
    WorldClock& operator=(const WorldClock&) = delete;
};

}  // namespace dragonBones
