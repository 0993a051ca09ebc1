// jsb.Device: the kept motion array, the generated static functions and
// their reports; and the classes module 3 and module 4 put in place.
#include "EngineBindingTestSupport.h"
#include "platform/linux/EngineMotionDispatcher.h"

namespace {

class DeviceBindingTest : public EngineBindingTest {
protected:
    void setAcceleration(double xInG)
    {
        CMAcceleration a;
        a.x = xInG;
        EngineMotionDispatcher::sharedMotionDispatcher()->motionManager()->setAccelerometerData(a);
    }
};

// Each name missing from jsb stays in the filtered list, so the empty join means all five classes
// are published; the second check confirms that a few members of each are functions.
TEST_F(DeviceBindingTest, EngineClassesArePublished)
{
    EXPECT_EQ(js("['FileUtils', 'Device', 'CanvasGradient', 'CanvasRenderingContext2D', 'PlistParser']"
                 ".filter(function (name) { return jsb[name] === undefined; }).join()"),
              "");
    EXPECT_EQ(js("[typeof jsb.PlistParser.getInstance, typeof jsb.Device.getDeviceMotionValue,"
                 " typeof jsb.PlistParser.prototype.parse, typeof jsb.loadFont,"
                 " typeof jsb.CanvasRenderingContext2D.prototype._setCanvasBufferUpdatedCallback,"
                 " typeof sys.localStorage.getItem].join()"),
              "function,function,function,function,function,function");
}

// The accelerometer is switched on first so that the motion array carries the fed values.
TEST_F(DeviceBindingTest, MotionArrayIsKeptAndRefreshed)
{
    js("jsb.Device.setAccelerometerEnabled(true)");
    setAcceleration(1.0);
    js("var first = jsb.Device.getDeviceMotionValue()");
    EXPECT_EQ(js("first.length"), "9");
    // Index 3 holds the x acceleration in metres per second squared: 1 g times 9.80665 gives
    // 9.80665.
    EXPECT_EQ(js("Math.abs(first[3] - 9.80665) < 1e-4"), "true");
    setAcceleration(-2.0);
    // Extra arguments are accepted, and the call returns the very array read before, refreshed in
    // place: -2 g becomes -19.6133 in the same object.
    EXPECT_EQ(js("jsb.Device.getDeviceMotionValue(1, 2, 3) === first"), "true");
    EXPECT_EQ(js("Math.abs(first[3] + 19.6133) < 1e-3"), "true");

    // The marker shows whether the array outlives a restart: after it, a fresh array of nine
    // values comes back without the marker.
    js("first.marker = 'run 1'");
    restart();
    EXPECT_EQ(js("var again = jsb.Device.getDeviceMotionValue(); typeof again.marker + again.length"), "undefined9");
    // Switched off again so later tests start with the accelerometer disabled.
    js("jsb.Device.setAccelerometerEnabled(false)");
}

TEST_F(DeviceBindingTest, StaticFunctions)
{
    EXPECT_EQ(js("typeof jsb.Device.getDPI()"), "number");
    EXPECT_EQ(js("typeof jsb.Device.getDeviceModel()"), "string");
    // Each call builds a new edge object, so two calls never compare identical.
    EXPECT_EQ(js("var e = jsb.Device.getSafeAreaEdge(); [typeof e.x, typeof e.w, e === jsb.Device.getSafeAreaEdge()].join()"),
              "number,number,false");
    // Static functions do not look at their this object.
    EXPECT_EQ(js("jsb.Device.getDPI.call({}) === jsb.Device.getDPI()"), "true");
}

TEST_F(DeviceBindingTest, WrongCallsReport)
{
    std::string err;
    // A string where vibrate wants a number fails argument conversion: undefined comes back, and
    // the log gives the file and line, then the failure.
    EXPECT_EQ(jsErr("jsb.Device.vibrate('1')", &err), "undefined");
    EXPECT_NE(err.find("jsb: ERROR: File scripting/js-bindings/auto/jsb_engine_auto.cpp: Line: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("Function: js_engine_Device_vibrate\njs_engine_Device_vibrate : Error processing arguments"
                       "[ERROR] Failed to invoke js_engine_Device_vibrate, location: "
                       "scripting/js-bindings/auto/jsb_engine_auto.cpp:"),
              std::string::npos)
        << err;

    EXPECT_EQ(jsErr("jsb.Device.getDPI(1)", &err), "undefined");
    EXPECT_NE(err.find("): wrong number of arguments: 1, was expecting 0\n[ERROR] Failed to invoke js_engine_Device_getDPI"),
              std::string::npos)
        << err;

    // NaN, a boolean and a missing argument are each refused by the interval setter.
    for (const char* call : {"jsb.Device.setAccelerometerInterval(NaN)", "jsb.Device.setAccelerometerInterval(true)",
                             "jsb.Device.setAccelerometerInterval()"}) {
        EXPECT_EQ(jsErr(call, &err), "undefined") << call;
        EXPECT_NE(err.find("Failed to invoke js_engine_Device_setAccelerometerInterval"), std::string::npos) << call;
    }
}

} // namespace
