// Motion sampling (see EngineMotionDispatcher.h). Accelerations come in g and
// rotation rates in radians per second; the scripts get metres per second
// squared and degrees per second.
#include "platform/linux/EngineMotionDispatcher.h"

namespace {

// The instance sharedMotionDispatcher hands out; the destructor resets it to null when that very
// instance is destroyed, so a later call builds a new one instead of returning a dangling pointer.
EngineMotionDispatcher* gShared = nullptr;

constexpr double kGravity = static_cast<double>(9.80665f);
// Degrees per radian, applied to each rotation axis: 1 rad/s becomes about 57.3 deg/s.
constexpr double kRadiansToDegrees = static_cast<double>(57.29578f);

}  // namespace

EngineMotionDispatcher* EngineMotionDispatcher::sharedMotionDispatcher() {
    // Built on first use and not deleted here; there is no lock, in keeping with the header's
    // main-thread-only rule.
    if (!gShared) gShared = new EngineMotionDispatcher();
    return gShared;
}

EngineMotionDispatcher::EngineMotionDispatcher() : _motionManager(new CMMotionManager()) {}

EngineMotionDispatcher::~EngineMotionDispatcher() {
    if (gShared == this) gShared = nullptr;
}

void EngineMotionDispatcher::setMotionManager(std::unique_ptr<CMMotionManager> manager) {
    // Updates are stopped on the outgoing manager before it is dropped; a null argument keeps the
    // current manager, still with updates off.
    setMotionEnabled(false);
    if (manager) _motionManager = std::move(manager);
}

void EngineMotionDispatcher::setMotionEnabled(bool enabled) {
    // Same-state calls return early, so start and stop are never issued twice in a row.
    if (enabled == _enabled) return;
    // Device motion is used whenever the manager offers it, else the raw accelerometer; disabling
    // reads availability again and stops the stream of that kind.
    const bool deviceMotion = _motionManager->isDeviceMotionAvailable();
    if (enabled) {
        if (deviceMotion) {
            _motionManager->startDeviceMotionUpdates();
            _motionManager->setDeviceMotionUpdateInterval(_interval);
        } else {
            _motionManager->startAccelerometerUpdates();
            _motionManager->setAccelerometerUpdateInterval(_interval);
        }
    } else if (deviceMotion) {
        _motionManager->stopDeviceMotionUpdates();
    } else {
        _motionManager->stopAccelerometerUpdates();
    }
    _enabled = enabled;
}

void EngineMotionDispatcher::setMotionInterval(float seconds) {
    // Stored even while disabled so that the next setMotionEnabled(true) applies it; widened from
    // float to double for the manager.
    _interval = seconds;
    if (!_enabled) return;
    if (_motionManager->isDeviceMotionAvailable())
        _motionManager->setDeviceMotionUpdateInterval(_interval);
    else
        _motionManager->setAccelerometerUpdateInterval(_interval);
}

// Answers a pointer to the member record, which stays valid for the dispatcher's lifetime and is
// overwritten by the next call.
const engine::MotionValue* EngineMotionDispatcher::getMotionValue() {
    engine::MotionValue& v = _motionValue;
    if (_motionManager->isDeviceMotionAvailable()) {
        const CMDeviceMotion m = _motionManager->deviceMotion();
        v.accelerationX = static_cast<float>(m.userAcceleration.x * kGravity);
        v.accelerationY = static_cast<float>(m.userAcceleration.y * kGravity);
        v.accelerationZ = static_cast<float>(m.userAcceleration.z * kGravity);
        // Total acceleration is user plus gravity before scaling: user Z 0.1 g with gravity Z -1 g
        // gives -0.9 g, about -8.83 m/s².
        v.accelerationIncludingGravityX =
            static_cast<float>((m.userAcceleration.x + m.gravity.x) * kGravity);
        v.accelerationIncludingGravityY =
            static_cast<float>((m.userAcceleration.y + m.gravity.y) * kGravity);
        v.accelerationIncludingGravityZ =
            static_cast<float>((m.userAcceleration.z + m.gravity.z) * kGravity);
        v.rotationRateAlpha = static_cast<float>(m.rotationRate.x * kRadiansToDegrees);
        v.rotationRateBeta = static_cast<float>(m.rotationRate.y * kRadiansToDegrees);
        v.rotationRateGamma = static_cast<float>(m.rotationRate.z * kRadiansToDegrees);
    } else {
        // Only the including-gravity fields are written on this path; the user-acceleration and
        // rotation fields keep whatever they last held.
        const CMAcceleration a = _motionManager->accelerometerData();
        v.accelerationIncludingGravityX = static_cast<float>(a.x * kGravity);
        v.accelerationIncludingGravityY = static_cast<float>(a.y * kGravity);
        v.accelerationIncludingGravityZ = static_cast<float>(a.z * kGravity);
    }
    return &_motionValue;
}
