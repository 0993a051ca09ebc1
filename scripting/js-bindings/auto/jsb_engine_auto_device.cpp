// Generated bindings of the script class "Device" of the "jsb" object: one
// line per static function over engine::Device (jsb_auto_binding.h). Their
// messages name the engine module's binding file (the build maps this file's
// name onto it). The motion query is hand-written and added with the manual
// engine bindings.
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <string>
#include <typeinfo>

#include "platform/Device.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

// Null until js_register_engine_Device runs; afterwards they hold the published class and its
// prototype.
se::Object* __jsb_engine_Device_proto = nullptr;
se::Class* __jsb_engine_Device_class = nullptr;

using engine::Device;

// JSB_AUTO_STATIC calls the engine::Device function with no native object, so each of these is
// called on the class itself and needs no instance.
JSB_AUTO_STATIC(js_engine_Device_getNetworkType, Device, getNetworkType)
JSB_AUTO_STATIC(js_engine_Device_setAccelerometerEnabled, Device, setAccelerometerEnabled)
JSB_AUTO_STATIC(js_engine_Device_setAccelerometerInterval, Device, setAccelerometerInterval)
JSB_AUTO_STATIC(js_engine_Device_vibrate, Device, vibrate)
JSB_AUTO_STATIC(js_engine_Device_setKeepScreenOn, Device, setKeepScreenOn)
JSB_AUTO_STATIC(js_engine_Device_getBatteryLevel, Device, getBatteryLevel)
JSB_AUTO_STATIC(js_engine_Device_getDeviceRotation, Device, getDeviceRotation)
JSB_AUTO_STATIC(js_engine_Device_getDPI, Device, getDPI)
JSB_AUTO_STATIC(js_engine_Device_getSafeAreaEdge, Device, getSafeAreaEdge)
JSB_AUTO_STATIC(js_engine_Device_getDeviceModel, Device, getDeviceModel)

bool js_register_engine_Device(se::Object* ns)
{
    // Neither a parent nor a constructor is given and no finalizer is set: the class carries only
    // static methods, and no native Device is bound or freed through it.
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
    // Registered under engine::Device's type name like the other engine classes, so lookups by
    // that name find this class.
    jsb_class_registry_insert(typeid(Device).name(), cls);
    __jsb_engine_Device_proto = cls->prototypeObject();
    __jsb_engine_Device_class = cls;
    // Any exception left pending by the registration calls is flushed before the caller goes on to
    // the next class.
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
