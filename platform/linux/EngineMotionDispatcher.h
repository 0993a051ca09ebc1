// Motion sensors for the scripts. CMMotionManager stands for the platform's
// motion manager: a headless host has no sensors, so the default manager
// offers accelerometer updates whose samples the host (or a test) injects;
// a replacement manager can offer full device motion. EngineMotionDispatcher
// turns updates on and off and converts the latest sample into the
// MotionValue record the Device queries return. Main thread only.
#pragma once

#include "platform/Device.h"

#include <memory>

struct CMAcceleration {
    double x = 0, y = 0, z = 0;  // in g
};

struct CMRotationRate {
    double x = 0, y = 0, z = 0;  // radians per second
};

struct CMDeviceMotion {
    CMAcceleration userAcceleration;
    CMAcceleration gravity;
    CMRotationRate rotationRate;
};

class CMMotionManager {
public:
    virtual ~CMMotionManager() = default;

    virtual bool isDeviceMotionAvailable() const { return _deviceMotionAvailable; }
    virtual void startDeviceMotionUpdates() { _deviceMotionActive = true; }
    virtual void stopDeviceMotionUpdates() { _deviceMotionActive = false; }
    virtual void setDeviceMotionUpdateInterval(double seconds) { _deviceMotionInterval = seconds; }
    virtual void startAccelerometerUpdates() { _accelerometerActive = true; }
    virtual void stopAccelerometerUpdates() { _accelerometerActive = false; }
    virtual void setAccelerometerUpdateInterval(double seconds) { _accelerometerInterval = seconds; }

    // The latest samples.
    virtual CMDeviceMotion deviceMotion() const { return _deviceMotion; }
    virtual CMAcceleration accelerometerData() const { return _acceleration; }

    // The injectable source: what the next reads answer.
    void setDeviceMotionAvailable(bool available) { _deviceMotionAvailable = available; }
    void setDeviceMotion(const CMDeviceMotion& motion) { _deviceMotion = motion; }
    void setAccelerometerData(const CMAcceleration& acceleration) { _acceleration = acceleration; }

    bool isDeviceMotionActive() const { return _deviceMotionActive; }
    bool isAccelerometerActive() const { return _accelerometerActive; }
    double deviceMotionUpdateInterval() const { return _deviceMotionInterval; }
    double accelerometerUpdateInterval() const { return _accelerometerInterval; }

private:
    bool _deviceMotionAvailable = false;
    bool _deviceMotionActive = false;
    bool _accelerometerActive = false;
    double _deviceMotionInterval = 0.01;
    double _accelerometerInterval = 0.01;
    CMDeviceMotion _deviceMotion;
    CMAcceleration _acceleration;
};

class EngineMotionDispatcher {
public:
    // Made on first call and kept.
    static EngineMotionDispatcher* sharedMotionDispatcher();

    EngineMotionDispatcher();
    ~EngineMotionDispatcher();
    EngineMotionDispatcher(const EngineMotionDispatcher&) = delete;
    EngineMotionDispatcher& operator=(const EngineMotionDispatcher&) = delete;

    void setMotionEnabled(bool enabled);
    void setMotionInterval(float seconds);
    // Takes a fresh sample into the kept record and answers it.
    const engine::MotionValue* getMotionValue();

    CMMotionManager* motionManager() const { return _motionManager.get(); }
    // Replaces the motion manager (the host's or a test's source); updates are
    // off afterwards.
    void setMotionManager(std::unique_ptr<CMMotionManager> manager);
    bool isEnabled() const { return _enabled; }
    float interval() const { return _interval; }

private:
    std::unique_ptr<CMMotionManager> _motionManager;
    engine::MotionValue _motionValue;
    float _interval = 1.0f / 60.0f;
    bool _enabled = false;
};
