// The user's preferred languages as language tags ("zh-CN", "en-US"), taken
// from the POSIX locale environment unless the host's settings name them.
// Main thread only.
#pragma once

#include <string>
#include <vector>

class NSLocale {
public:
    // The override when set, else the one language of the environment. Never
    // empty: a "C" or missing locale gives "en".
    static std::vector<std::string> preferredLanguages();
    // Languages from the settings; an empty list returns to the environment.
    static void setPreferredLanguages(std::vector<std::string> languages);

    // "zh_CN.UTF-8", "sr_RS@latin" -> "zh-CN", "sr-RS"; "C", "POSIX" and ""
    // give "" (no language).
    static std::string tagFromPosixLocale(const std::string& locale);
    // The language code of a tag or locale identifier: the text before the
    // first "-" or "_" ("zh" for "zh-Hans-CN").
    static std::string languageCode(const std::string& tag);
};
