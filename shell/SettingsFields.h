// What the two readers of the settings file (Settings.cpp, ShellSettings.cpp)
// share: a string field read with the file's error line for a wrong type.
#pragma once

#include <string>

#include <rapidjson/document.h>

// Reads the string member `key` of `object` into *out; an absent member
// leaves *out as it is. False, with the reason in *error, when the member is
// not a string (the reason names the field, never a value).
inline bool readSettingsString(const rapidjson::Value& object, const char* key, std::string* out, std::string* error)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd())
        return true;
    if (!it->value.IsString()) {
        *error = std::string("settings: \"") + key + "\" must be a string";
        return false;
    }
    out->assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}
