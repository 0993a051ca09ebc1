// Generated-pattern bindings of the script class "Device" of the "jsb"
// object: static functions over engine::Device. Their messages name the
// engine module's binding file (the build maps this file's name onto it).
// The motion query is hand-written and added with the manual engine
// bindings.
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"

#include <string>
#include <typeinfo>

#include "platform/Device.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Object* __jsb_engine_Device_proto = nullptr;
se::Class* __jsb_engine_Device_class = nullptr;

static bool js_engine_Device_getNetworkType(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_int32(engine::Device::getNetworkType(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getNetworkType)

static bool js_engine_Device_setAccelerometerEnabled(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() == 1) {
        bool enabled = false;
        bool ok = jsb_unpack_bool(args[0], &enabled);
        SE_CHECK_ARGS(ok);
        engine::Device::setAccelerometerEnabled(enabled);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_Device_setAccelerometerEnabled)

static bool js_engine_Device_setAccelerometerInterval(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() == 1) {
        float interval = 0;
        bool ok = jsb_unpack_float(args[0], &interval);
        SE_CHECK_ARGS(ok);
        engine::Device::setAccelerometerInterval(interval);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_Device_setAccelerometerInterval)

static bool js_engine_Device_vibrate(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() == 1) {
        float duration = 0;
        bool ok = jsb_unpack_float(args[0], &duration);
        SE_CHECK_ARGS(ok);
        engine::Device::vibrate(duration);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_Device_vibrate)

static bool js_engine_Device_setKeepScreenOn(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() == 1) {
        bool keepOn = false;
        bool ok = jsb_unpack_bool(args[0], &keepOn);
        SE_CHECK_ARGS(ok);
        engine::Device::setKeepScreenOn(keepOn);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_Device_setKeepScreenOn)

static bool js_engine_Device_getBatteryLevel(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_float(engine::Device::getBatteryLevel(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getBatteryLevel)

static bool js_engine_Device_getDeviceRotation(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_int32(engine::Device::getDeviceRotation(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getDeviceRotation)

static bool js_engine_Device_getDPI(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_int32(engine::Device::getDPI(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getDPI)

static bool js_engine_Device_getSafeAreaEdge(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_vec4(engine::Device::getSafeAreaEdge(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getSafeAreaEdge)

static bool js_engine_Device_getDeviceModel(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        bool ok = jsb_pack_string(engine::Device::getDeviceModel(), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 0);
    return false;
}
SE_FUNCTION(js_engine_Device_getDeviceModel)

bool js_register_engine_Device(se::Object* ns)
{
    auto* cls = se::Class::make("Device", ns, nullptr, nullptr);
    cls->addStaticMethod("getNetworkType", SE_ENTRY(js_engine_Device_getNetworkType));
    cls->addStaticMethod("setAccelerometerEnabled", SE_ENTRY(js_engine_Device_setAccelerometerEnabled));
    cls->addStaticMethod("setAccelerometerInterval", SE_ENTRY(js_engine_Device_setAccelerometerInterval));
    cls->addStaticMethod("vibrate", SE_ENTRY(js_engine_Device_vibrate));
    cls->addStaticMethod("setKeepScreenOn", SE_ENTRY(js_engine_Device_setKeepScreenOn));
    cls->addStaticMethod("getBatteryLevel", SE_ENTRY(js_engine_Device_getBatteryLevel));
    cls->addStaticMethod("getDeviceRotation", SE_ENTRY(js_engine_Device_getDeviceRotation));
    cls->addStaticMethod("getDPI", SE_ENTRY(js_engine_Device_getDPI));
    cls->addStaticMethod("getSafeAreaEdge", SE_ENTRY(js_engine_Device_getSafeAreaEdge));
    cls->addStaticMethod("getDeviceModel", SE_ENTRY(js_engine_Device_getDeviceModel));
    cls->publish();
    jsb_class_registry_insert(typeid(engine::Device).name(), cls);
    __jsb_engine_Device_proto = cls->prototypeObject();
    __jsb_engine_Device_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
