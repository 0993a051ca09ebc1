// The script class "JavaScriptObjCBridge": scripts call class methods of the
// application shell by class and selector name through callStaticMethod.
// Names resolve through the explicit method registry (objc::Runtime), so a
// script reaches only what the shell registered there.
#pragma once

#include "platform/linux/ObjcRuntime.h"
#include "scripting/script-engine/Value.h"

#include <string>

namespace se {
class Object;
}

// Native object of a script instance: nothing to hold.
class JavaScriptObjCBridge {
public:
    // One call from a script: whole argument list (class and method names
    // included) in, result out.
    class StaticCall {
    public:
        StaticCall(std::string className, std::string methodName)
            : _className(std::move(className)), _methodName(std::move(methodName)) {}

        // True on success; false with the error code set: -2 argument count,
        // -5 no such class, -3 no such method, -1 unsupported argument or
        // return type, -4 the method threw.
        bool invoke(const se::ValueList& args, se::Value& result);

        int errorCode() const { return _errorCode; }
        const std::string& className() const { return _className; }
        const std::string& methodName() const { return _methodName; }

    private:
        int _errorCode = 0;
        std::string _className;
        std::string _methodName;
    };
};

bool register_objc_bridge_script_class(se::Object* global);

se::Value jsb_objc_to_value(const objc::Id& object);
