// Settings file loading (see Settings.h).
#include "shell/Settings.h"
#include "base/JsonParse.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "shell/SettingsFields.h"

namespace {

Settings& currentSettings()
{
    static Settings* settings = new Settings();
    return *settings;
}

bool isHex(const std::string& text)
{
    for (unsigned char c : text) {
        if (!std::isxdigit(c))
            return false;
    }
    return true;
}

// A positive whole number of bytes, when present.
bool readByteCount(const rapidjson::Value& object, const char* key, uint64_t* out, std::string* error)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd())
        return true;
    if (!member->value.IsUint64() || member->value.GetUint64() == 0) {
        *error = std::string("settings: \"") + key + "\" must be a positive whole number of bytes";
        return false;
    }
    *out = member->value.GetUint64();
    return true;
}

} // namespace

bool parseSettings(const std::string& text, Settings* out, std::string* error)
{
    rapidjson::Document doc;
    std::string why;
    if (!engine::parseJsonBounded(doc, text, &why)) {
        *error = "settings: not valid JSON: " + why;
        return false;
    }
    if (!doc.IsObject()) {
        *error = "settings: the file must hold one JSON object";
        return false;
    }
    Settings settings;
    std::string egzp;
    if (!readSettingsString(doc, "scriptCipherKey", &settings.scriptCipherKey, error) ||
        !readSettingsString(doc, "egzpKey", &egzp, error) ||
        !readSettingsString(doc, "crashReportAppId", &settings.crashReportAppId, error))
        return false;
    if (!settings.scriptCipherKey.empty() && settings.scriptCipherKey.size() != 16) {
        *error = "settings: \"scriptCipherKey\" must be 16 characters";
        return false;
    }
    if (!egzp.empty()) {
        if (egzp.size() != 32 || !isHex(egzp)) {
            *error = "settings: \"egzpKey\" must be 32 hexadecimal digits";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            settings.egzpKey[i] = static_cast<uint32_t>(std::stoul(egzp.substr(i * 8, 8), nullptr, 16));
        settings.hasEgzpKey = true;
    }
    if (!readByteCount(doc, "maxInflatedBytes", &settings.maxInflatedBytes, error) ||
        !readByteCount(doc, "imageDecodeBudgetBytes", &settings.imageDecodeBudgetBytes, error))
        return false;
    if (!settings.crashReportAppId.empty() &&
        (settings.crashReportAppId.size() != 10 || !isHex(settings.crashReportAppId))) {
        *error = "settings: \"crashReportAppId\" must be 10 hexadecimal digits";
        return false;
    }
    *out = settings;
    return true;
}

bool loadSettingsFile(const std::string& path, Settings* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "settings: cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseSettings(text.str(), out, error);
}

const Settings& buildSettings()
{
    return currentSettings();
}

void setBuildSettings(const Settings& settings)
{
    currentSettings() = settings;
}
