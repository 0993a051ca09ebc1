// Device queries over the Linux layer: density, orientation, safe area,
// battery from a power-supply folder, motion from an injected source, the
// network type through the reachability hook, and the small switches.
#include "AppTestSupport.h"

#include "platform/Device.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/EngineMotionDispatcher.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIDevice.h"
#include "platform/linux/UIView.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using apptest::AppTest;
using apptest::TestApplication;

// Scale 3 gives 489, and moving to scale 2 still gives 489, so the density is worked out on the
// first query and then kept. The old scale is put back for later tests.
TEST(Device, DensityIsComputedOnceFromScaleAndIdiom) {
    UIScreen& screen = UIScreen::mainScreen();
    const float scale = screen.scale();
    screen.setScale(3);
    EXPECT_EQ(engine::Device::getDPI(), 489);
    screen.setScale(2);
    EXPECT_EQ(engine::Device::getDPI(), 489);
    screen.setScale(scale);
}

// Each status-bar orientation maps to a rotation index; Unknown and the out-of-range value 9 both
// fall back to 0.
TEST(Device, RotationFollowsTheStatusBarOrientation) {
    const struct {
        UIInterfaceOrientation orientation;
        int rotation;
    } cases[] = {
        {UIInterfaceOrientation::Portrait, 0},       {UIInterfaceOrientation::PortraitUpsideDown, 2},
        {UIInterfaceOrientation::LandscapeRight, 1}, {UIInterfaceOrientation::LandscapeLeft, 3},
        {UIInterfaceOrientation::Unknown, 0},        {static_cast<UIInterfaceOrientation>(9), 0},
    };
    UIApplication& application = UIApplication::sharedApplication();
    for (const auto& c : cases) {
        application.setStatusBarOrientation(c.orientation);
        EXPECT_EQ(engine::Device::getDeviceRotation(), c.rotation) << static_cast<int>(c.orientation);
    }
    // Portrait is set again, so later tests start from rotation 0.
    application.setStatusBarOrientation(UIInterfaceOrientation::Portrait);
}

TEST_F(AppTest, SafeAreaInPixelsFromTheViewInsets) {
    // Without an application there is no view to read insets from, so the edge is 0.
    EXPECT_EQ(engine::Device::getSafeAreaEdge().x, 0.0f);  // no application yet
    app = new TestApplication();
    // The insets are in points. At content scale 3 the first, 44, becomes 132 pixels in x, and the
    // third, 34, becomes 102 in z.
    app->view()->setSafeAreaInsets({44, 0, 34, 0});
    ASSERT_EQ(app->view()->contentScaleFactor(), 3.0f);
    engine::Float4 edge = engine::Device::getSafeAreaEdge();
    EXPECT_EQ(edge.x, 132.0f);
    EXPECT_EQ(edge.y, 0.0f);
    EXPECT_EQ(edge.z, 102.0f);
    EXPECT_EQ(edge.w, 0.0f);

    // On system version 10.3 the insets are not used and the edge is 0; the default version is put
    // back afterwards.
    UIDevice::currentDevice().setSystemVersion("10.3");
    edge = engine::Device::getSafeAreaEdge();
    EXPECT_EQ(edge.x, 0.0f);
    EXPECT_EQ(edge.z, 0.0f);
    UIDevice::currentDevice().setSystemVersion(UIDevice::kDefaultSystemVersion);
}

// Each test points the device's battery lookup at a fresh temporary folder, and the system path is
// restored afterwards.
class PowerSupplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's name.
        char pattern[] = "/tmp/power-supply-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        UIDevice::currentDevice().setPowerSupplyRoot(root);
    }
    void TearDown() override {
        UIDevice::currentDevice().setPowerSupplyRoot("/sys/class/power_supply");
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    // Makes one supply folder with one file per pair, each value followed by a newline.
    void supply(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string folder = root + "/" + name;
        mkdir(folder.c_str(), 0700);
        for (const auto& file : files) std::ofstream(folder + "/" + file.first) << file.second << "\n";
    }
    std::string root;
};

// A mains supply alone still gives -1. BAT1 gives energy_now / energy_full = 30000 / 40000 = 0.75.
// BAT0, added later, then wins with capacity 57 read as a percentage, so the first battery goes by
// name, not by when it appeared.
TEST_F(PowerSupplyTest, BatteryLevelFromTheFirstBattery) {
    EXPECT_EQ(engine::Device::getBatteryLevel(), -1.0f);
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    EXPECT_EQ(engine::Device::getBatteryLevel(), -1.0f);
    supply("BAT1", {{"type", "Battery"}, {"energy_now", "30000"}, {"energy_full", "40000"}});
    EXPECT_FLOAT_EQ(engine::Device::getBatteryLevel(), 0.75f);
    supply("BAT0", {{"type", "Battery"}, {"capacity", "57"}});
    EXPECT_FLOAT_EQ(engine::Device::getBatteryLevel(), 0.57f);
}

// A missing root gives -1 rather than failing; the system path is put back.
TEST(Device, MissingPowerSupplyFolderGivesMinusOne) {
    UIDevice::currentDevice().setPowerSupplyRoot("/nonexistent/power_supply");
    EXPECT_EQ(engine::Device::getBatteryLevel(), -1.0f);
    UIDevice::currentDevice().setPowerSupplyRoot("/sys/class/power_supply");
}

// A motion manager that counts what the dispatcher asks of it.
struct CountingMotionManager : CMMotionManager {
    int starts = 0;
    int stops = 0;
    std::vector<double> intervals;
    void startDeviceMotionUpdates() override { ++starts; }
    void stopDeviceMotionUpdates() override { ++stops; }
    void startAccelerometerUpdates() override { ++starts; }
    void stopAccelerometerUpdates() override { ++stops; }
    void setDeviceMotionUpdateInterval(double s) override { intervals.push_back(s); }
    void setAccelerometerUpdateInterval(double s) override { intervals.push_back(s); }
};

TEST(Device, MotionUpdatesStartOnceAndTakeTheStoredInterval) {
    // The dispatcher takes ownership through the unique_ptr; the raw pointer is kept for reading
    // the counts.
    auto* manager = new CountingMotionManager();
    manager->setDeviceMotionAvailable(true);
    EngineMotionDispatcher::sharedMotionDispatcher()->setMotionManager(std::unique_ptr<CMMotionManager>(manager));

    // An interval set while updates are off is only stored.
    engine::Device::setAccelerometerInterval(0.1f);
    EXPECT_TRUE(manager->intervals.empty());
    engine::Device::setAccelerometerEnabled(true);
    engine::Device::setAccelerometerEnabled(true);
    EXPECT_EQ(manager->starts, 1);
    // The stored interval passed through float, so the expected value is 0.1f widened to double.
    EXPECT_EQ(manager->intervals, std::vector<double>{0.1f});
    engine::Device::setAccelerometerInterval(0.05f);
    // While updates are on, a new interval goes to the manager at once.
    EXPECT_EQ(manager->intervals.back(), 0.05f);
    engine::Device::setAccelerometerEnabled(false);
    EXPECT_EQ(manager->stops, 1);
}

// Values in g become m/s² by a factor of 9.80665, and rotation rates in radians per second become
// degrees.
TEST(Device, MotionSamplesInMetresPerSecondSquaredAndDegrees) {
    // A dispatcher of its own: the shared one keeps the samples of other tests.
    EngineMotionDispatcher dispatcher;
    auto* manager = new CMMotionManager();
    dispatcher.setMotionManager(std::unique_ptr<CMMotionManager>(manager));

    // Accelerometer only: the six other values keep what they held.
    manager->setAccelerometerData({0.5, -1, 0});
    // 0.5 g x 9.80665 = 4.903325, and -1 g gives -9.80665.
    const engine::MotionValue* v = dispatcher.getMotionValue();
    EXPECT_FLOAT_EQ(v->accelerationIncludingGravityX, 4.903325f);
    EXPECT_FLOAT_EQ(v->accelerationIncludingGravityY, -9.80665f);
    EXPECT_EQ(v->accelerationX, 0.0f);
    EXPECT_EQ(v->rotationRateAlpha, 0.0f);

    manager->setDeviceMotionAvailable(true);
    CMDeviceMotion motion;
    motion.userAcceleration = {0.1, 0, 0};
    motion.gravity = {0, -1, 0};
    motion.rotationRate = {1, 0, -0.5};
    // Trace: including-gravity values are user acceleration plus gravity, so x is 0.1 g = 0.980665
    // and y is -1 g. A rotation of 1 rad/s gives 57.29578 in alpha, and -0.5 gives -28.64789 in
    // gamma.
    manager->setDeviceMotion(motion);
    EXPECT_EQ(dispatcher.getMotionValue(), v);  // the same record, overwritten
    EXPECT_FLOAT_EQ(v->accelerationX, 0.980665f);
    EXPECT_FLOAT_EQ(v->accelerationIncludingGravityX, 0.980665f);
    EXPECT_FLOAT_EQ(v->accelerationIncludingGravityY, -9.80665f);
    EXPECT_FLOAT_EQ(v->rotationRateAlpha, 57.29578f);
    EXPECT_FLOAT_EQ(v->rotationRateGamma, -28.64789f);

    // The Device query samples through the shared dispatcher.
    auto* sharedManager = new CMMotionManager();
    sharedManager->setAccelerometerData({0, 0, 1});
    EngineMotionDispatcher::sharedMotionDispatcher()->setMotionManager(
        std::unique_ptr<CMMotionManager>(sharedManager));
    // 1 g along z gives 9.80665.
    EXPECT_FLOAT_EQ(engine::Device::getDeviceMotionValue()->accelerationIncludingGravityZ, 9.80665f);
    // A plain manager replaces the one holding data, so later tests read nothing left from here.
    EngineMotionDispatcher::sharedMotionDispatcher()->setMotionManager(std::make_unique<CMMotionManager>());
}

TEST(Device, NetworkTypeThroughTheReachabilityHook) {
    EXPECT_EQ(engine::Device::getNetworkType(), 0);  // no networking layer
    int made = 0;
    int link = 1;
    // The factory is asked once, on the first query, and its function is kept for later ones.
    engine::Device::setReachabilityFactory([&] {
        ++made;
        return std::function<int()>([&] { return link; });
    });
    EXPECT_EQ(engine::Device::getNetworkType(), 1);
    link = 2;
    // Only a link value of 1 comes through; 2 and 0 both give 0.
    EXPECT_EQ(engine::Device::getNetworkType(), 0);
    link = 0;
    EXPECT_EQ(engine::Device::getNetworkType(), 0);
    EXPECT_EQ(made, 1);

    // A factory that returns an empty function also yields 0.
    engine::Device::setReachabilityFactory([] { return std::function<int()>(); });
    EXPECT_EQ(engine::Device::getNetworkType(), 0);  // the platform refused
    engine::Device::setReachabilityFactory(nullptr);
}

TEST(Device, SwitchesModelAndVibration) {
    engine::Device::setKeepScreenOn(true);
    EXPECT_TRUE(UIApplication::sharedApplication().isIdleTimerDisabled());
    engine::Device::setKeepScreenOn(false);
    EXPECT_FALSE(UIApplication::sharedApplication().isIdleTimerDisabled());

    struct utsname info;
    ASSERT_EQ(uname(&info), 0);
    // The model is the machine field that uname reports.
    EXPECT_EQ(engine::Device::getDeviceModel(), info.machine);

    testing::internal::CaptureStdout();
    engine::Device::vibrate(3.5f);
    // Vibration only prints a line, and the requested duration does not appear in it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Device::vibrate: system sound 4095\n");
}

// openURL passes the https address to the opener and returns its answer, while --help and the
// empty string are refused without reaching it.
TEST(Device, OpenUrlHandsOnlyUrlsToTheOpener) {
    std::vector<std::string> opened;
    UIApplication::sharedApplication().setUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(UIApplication::sharedApplication().openURL("https://example.com/a?b=c"));
    EXPECT_FALSE(UIApplication::sharedApplication().openURL("--help"));
    EXPECT_FALSE(UIApplication::sharedApplication().openURL(""));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a?b=c"});
    UIApplication::sharedApplication().setUrlOpener(nullptr);
}

}  // namespace
