// The script face of run-time font loading: jsb.loadFont(familyName,
// "url('path')") resolves the path through the file service, registers the
// file and answers the new family name, or null (the reason is printed by
// the font loader).
#include "scripting/js-bindings/manual/jsb_font_loading.h"

#include <optional>
#include <string>

#include "canvas/FontLoading.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_global.h"

static bool JSB_loadFont(se::State& s)
{
    const auto& args = s.arguments();
    // Both the family name and the source are needed; a call with only the
    // family name is reported like one without arguments.
    if (args.size() < 2) {
        SE_REPORT_WRONG_ARGC(args.size(), args.empty() ? 1 : 2);
        return false;
    }
    s.result().assignNull();

    std::string familyName;
    if (!jsb_unpack_string(args[0], &familyName)) {
        SE_REPORT_ERROR("Error processing argument: originalFamilyName");
        return false;
    }
    std::string source;
    if (!jsb_unpack_string(args[1], &source)) {
        SE_REPORT_ERROR("Error processing argument: source");
        return false;
    }

    std::optional<std::string> family = engine::loadFontFromSource(
        familyName, source,
        [](const std::string& path) { return engine::FileUtils::getInstance()->fullPathForFilename(path); });
    if (family)
        s.result().assignString(*family);
    return true;
}
SE_FUNCTION(JSB_loadFont)

bool register_font_loading(se::Object* global)
{
    se::Object* ns = jsbObject;
    se::Value holder;
    if (!ns && global->readProperty("jsb", &holder) && holder.isObject())
        ns = holder.asObject();
    if (ns)
        ns->addFunction("loadFont", SE_ENTRY(JSB_loadFont));
    return true;
}
