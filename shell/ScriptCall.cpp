// Calls into the scripts with values.
#include "shell/ScriptCall.h"

#include "platform/linux/NSLog.h"
#include "scripting/script-engine/SeApi.h"

bool callScriptFunction(const std::string& path, const std::string& argument)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine->isValid() || !engine->globalObject())
        return false;
    se::ScriptScope scope;

    se::Value holder(engine->globalObject(), true);
    se::Value current = holder;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!current.isObject()) {
            NSLog("script function %s is not defined", path.c_str());
            return false;
        }
        holder = current;
        se::Value next;
        if (!current.asObject()->readProperty(name.c_str(), &next))
            return false;
        current = next;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (!current.isObject() || !current.asObject()->isCallable()) {
        NSLog("script function %s is not defined", path.c_str());
        return false;
    }
    se::ValueList args{se::Value(argument)};
    return current.asObject()->invoke(args, holder.asObject());
}
