// Device queries over the Linux platform layer (see Device.h). The screen,
// idiom, orientation and safe area come from the host's view model; the
// battery from the kernel's power-supply class; the network type from the
// reachability the networking layer installs.
#include "platform/Device.h"

#include "base/Log.h"
#include "base/Utils.h"
#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/EngineMotionDispatcher.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIDevice.h"
#include "platform/linux/UIView.h"

namespace engine {

namespace {

// The platform's vibrate alert sound.
constexpr int kSystemSoundVibrate = 4095;

// Cached device answers: dpi stays -1 until getDPI first computes it, and reachabilityMade records
// that the installed factory has already been run, so it runs only once.
struct DeviceState {
    int32_t dpi = -1;
    bool reachabilityMade = false;
    std::function<int()> linkKind;
    Device::ReachabilityFactory reachabilityFactory;
};

// A function-local static, built on first use, so every query shares one DeviceState.
DeviceState& state() {
    static DeviceState s;
    return s;
}

}  // namespace

// The screen scale times a base density for the idiom, cast down to an integer and kept for later
// calls.
int32_t Device::getDPI() {
    DeviceState& s = state();
    if (s.dpi != -1) return s.dpi;
    const float scale = UIScreen::mainScreen().scale();
    float base = 160.0f;
    switch (UIDevice::currentDevice().userInterfaceIdiom()) {
        case UIUserInterfaceIdiom::Pad: base = 132.0f; break;
        case UIUserInterfaceIdiom::Phone: base = 163.0f; break;
        default: break;
    }
    // For example, scale 2 gives 326 on a phone, 264 on a pad and 320 for any other idiom.
    s.dpi = static_cast<int32_t>(scale * base);
    return s.dpi;
}

void Device::setAccelerometerEnabled(bool enabled) {
    EngineMotionDispatcher::sharedMotionDispatcher()->setMotionEnabled(enabled);
}

void Device::setAccelerometerInterval(float seconds) {
    EngineMotionDispatcher::sharedMotionDispatcher()->setMotionInterval(seconds);
}

const MotionValue* Device::getDeviceMotionValue() {
    return EngineMotionDispatcher::sharedMotionDispatcher()->getMotionValue();
}

int32_t Device::getDeviceRotation() {
    switch (UIApplication::sharedApplication().statusBarOrientation()) {
        case UIInterfaceOrientation::PortraitUpsideDown: return 2;
        case UIInterfaceOrientation::LandscapeRight: return 1;
        case UIInterfaceOrientation::LandscapeLeft: return 3;
        default: return 0;
    }
}

std::string Device::getDeviceModel() { return UIDevice::currentDevice().machine(); }

void Device::setKeepScreenOn(bool keepScreenOn) {
    UIApplication::sharedApplication().setIdleTimerDisabled(keepScreenOn);
}

void Device::vibrate(float) {
    // A headless host has nothing to shake: the alert is logged instead.
    printLog("Device::vibrate: system sound %d", kSystemSoundVibrate);
}

float Device::getBatteryLevel() { return UIDevice::currentDevice().batteryLevel(); }

// The factory runs once per installed factory, even if it answers an empty function; after that
// every call answers 0. Link kind 2 (cellular) reports 0, the same as unreachable.
int32_t Device::getNetworkType() {
    DeviceState& s = state();
    if (!s.reachabilityMade && s.reachabilityFactory) {
        s.reachabilityMade = true;
        s.linkKind = s.reachabilityFactory();
    }
    if (!s.linkKind) return 0;
    return s.linkKind() == 1 ? 1 : 0;
}

Float4 Device::getSafeAreaEdge() {
    // A system version below 11.0 gets the default Float4 and never reads any insets.
    if (parseDecimal(UIDevice::currentDevice().systemVersion().c_str()) < 11.0) return Float4();
    Application* application = Application::shared();
    EngineGLView* view = application ? application->view() : nullptr;
    if (!view) return Float4();
    const UIEdgeInsets& insets = view->safeAreaInsets();
    // The content scale is cut down to a whole number before use: with 2.75 it is 2, so a top
    // inset of 20 becomes 40.
    const float scale = static_cast<float>(static_cast<int>(view->contentScaleFactor()));
    return Float4(insets.top * scale, insets.left * scale, insets.bottom * scale, insets.right * scale);
}

// Clearing the flag and the cached reader makes the next getNetworkType call run the new factory.
void Device::setReachabilityFactory(ReachabilityFactory factory) {
    DeviceState& s = state();
    s.reachabilityFactory = std::move(factory);
    s.reachabilityMade = false;
    s.linkKind = nullptr;
}

}  // namespace engine
