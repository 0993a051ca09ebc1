// Generated binding of the script class "PlistParser" of the "jsb"
// object, whose instances carry an engine::SAXParser. Only init is
// generated; getInstance and parse, which do the work, are hand-written and
// added with the manual engine bindings. Messages name the engine module's
// binding file (the build maps this file's name onto it).
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <string>
#include <typeinfo>

#include "platform/SAXParser.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Object* __jsb_engine_SAXParser_proto = nullptr;
se::Class* __jsb_engine_SAXParser_class = nullptr;

JSB_AUTO_METHOD(js_engine_SAXParser_init, engine::SAXParser, init)

bool js_register_engine_SAXParser(se::Object* ns)
{
    auto* cls = se::Class::make("PlistParser", ns, nullptr, nullptr);
    cls->addMethod("init", SE_ENTRY(js_engine_SAXParser_init));
    cls->publish();
    jsb_class_registry_insert(typeid(engine::SAXParser).name(), cls);
    __jsb_engine_SAXParser_proto = cls->prototypeObject();
    __jsb_engine_SAXParser_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
