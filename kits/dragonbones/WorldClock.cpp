// DragonBones runtime kit: the world clock: advancing its armatures and
// clocks, adding and removing them, and the destroy callback.
#include "WorldClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace dragonBones {

WorldClock WorldClock::clock;
void (*WorldClock::_destroyCallback)(WorldClock*) = nullptr;

namespace {
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

WorldClock::WorldClock(float timeValue) : time(timeValue) {}

WorldClock::~WorldClock() {
    if (_destroyCallback != nullptr && this != &clock) _destroyCallback(this);
    // Leave nothing pointing at this clock.
    clear();
    setClock(nullptr);
}

void WorldClock::setDestroyCallback(void (*callback)(WorldClock*)) { _destroyCallback = callback; }

void WorldClock::advanceTime(float passedTime) {
    if (std::isnan(passedTime)) passedTime = 0.0f;
    const double now = steadySeconds();
    if (passedTime < 0.0f) {
        passedTime = _systemTime < 0.0 ? 0.0f : static_cast<float>(now - _systemTime);
    }
    _systemTime = now;
    if (timeScale != 1.0f) passedTime *= timeScale;
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    time += passedTime;

    // Entries added while advancing wait for the next advance; removed ones
    // are left as holes and compacted afterwards.
    const std::size_t count = _animatebles.size();
    for (std::size_t i = 0; i < count && i < _animatebles.size(); ++i) {
        IAnimatable* animatable = _animatebles[i];
        if (animatable != nullptr) animatable->advanceTime(passedTime);
    }
    if (_hasHoles) {
        _animatebles.erase(std::remove(_animatebles.begin(), _animatebles.end(), nullptr),
                           _animatebles.end());
        _hasHoles = false;
    }
}

bool WorldClock::contains(const IAnimatable* value) const {
    if (value == nullptr) return false;
    if (value == this) return false;
    return std::find(_animatebles.begin(), _animatebles.end(), value) != _animatebles.end();
}

void WorldClock::add(IAnimatable* value) {
    if (value == nullptr || contains(value)) return;
    value->setClock(this);
}

void WorldClock::remove(IAnimatable* value) {
    if (value == nullptr || !contains(value)) return;
    value->setClock(nullptr);
}

void WorldClock::clear() {
    // Copy: each setClock(nullptr) unfiles its entry.
    std::vector<IAnimatable*> entries = _animatebles;
    for (IAnimatable* entry : entries) {
        if (entry != nullptr) entry->setClock(nullptr);
    }
    _animatebles.clear();
    _hasHoles = false;
}

void WorldClock::setClock(WorldClock* value) {
    if (value == _clock) return;
    // A clock may not run itself, directly or through its parents.
    for (WorldClock* c = value; c != nullptr; c = c->_clock) {
        if (c == this) return;
    }
    if (_clock != nullptr) _clock->_removeEntry(this);
    _clock = value;
    if (_clock != nullptr) _clock->_addEntry(this);
}

void WorldClock::_addEntry(IAnimatable* value) {
    if (value != nullptr && !contains(value)) _animatebles.push_back(value);
}

void WorldClock::_removeEntry(IAnimatable* value) {
    auto it = std::find(_animatebles.begin(), _animatebles.end(), value);
    if (it != _animatebles.end()) {
        *it = nullptr;
        _hasHoles = true;
    }
}

}  // namespace dragonBones
