// Generated-pattern binding of the script class "PlistParser" of the "jsb"
// object, whose instances carry an engine::SAXParser. Only init is
// generated; getInstance and parse, which do the work, are hand-written and
// added with the manual engine bindings. Messages name the engine module's
// binding file (the build maps this file's name onto it).
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"

#include <string>
#include <typeinfo>

#include "platform/SAXParser.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Object* __jsb_engine_SAXParser_proto = nullptr;
se::Class* __jsb_engine_SAXParser_class = nullptr;

static bool js_engine_SAXParser_init(se::State& s)
{
    auto* cobj = static_cast<engine::SAXParser*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 1) {
        std::string encoding;
        bool ok = jsb_unpack_string(args[0], &encoding);
        SE_CHECK_ARGS(ok);
        bool result = cobj->init(encoding.c_str());
        ok = jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_SAXParser_init)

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
