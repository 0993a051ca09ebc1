// Device queries and services for the scripts: screen density, motion
// sensors, orientation, model, keeping the screen awake, vibration, battery,
// network type and the screen's safe-area edges. Static functions over the
// platform layer; main thread only.
#pragma once

#include "base/Types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

// The latest motion sample: accelerations in metres per second squared,
// rotation rates in degrees per second; all 0 until the first sample.
struct MotionValue {
    float accelerationX = 0;
    float accelerationY = 0;
    float accelerationZ = 0;
    float accelerationIncludingGravityX = 0;
    float accelerationIncludingGravityY = 0;
    float accelerationIncludingGravityZ = 0;
    float rotationRateAlpha = 0;
    float rotationRateBeta = 0;
    float rotationRateGamma = 0;
};

class Device {
public:
    // Made by the networking layer on the first network-type query and kept:
    // answers a function that reads the default route's link kind (0 not
    // reachable, 1 Wi-Fi or local link, 2 cellular), or an empty function
    // when no reachability object could be made.
    using ReachabilityFactory = std::function<std::function<int()>()>;

    // Dots per inch from the screen scale and the interface idiom, computed
    // on the first call and kept.
    static int32_t getDPI();
    static void setAccelerometerEnabled(bool enabled);
    static void setAccelerometerInterval(float seconds);
    // A fresh sample in a record that the next call overwrites.
    static const MotionValue* getDeviceMotionValue();
    // 0 portrait (or unknown), 1 landscape right, 2 upside down, 3 landscape left.
    static int32_t getDeviceRotation();
    static std::string getDeviceModel();
    static void setKeepScreenOn(bool keepScreenOn);
    // The platform's fixed-length vibration; the duration is ignored.
    static void vibrate(float duration);
    // 0 to 1, or -1 when the device has no battery it can report.
    static float getBatteryLevel();
    // 1 when reachable through Wi-Fi or a local link, else 0.
    static int32_t getNetworkType();
    // Safe-area insets in pixels: x top, y left, z bottom, w right.
    static Float4 getSafeAreaEdge();

    static void setReachabilityFactory(ReachabilityFactory factory);
};

}  // namespace engine
