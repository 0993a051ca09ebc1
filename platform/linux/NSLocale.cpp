// Preferred languages of the headless host (see NSLocale.h). The locale is
// chosen as gettext chooses the message locale: LC_ALL, then LC_MESSAGES,
// then LANG; when that is a real locale, the first entry of LANGUAGE (the
// user's priority list) goes before it.
#include "platform/linux/NSLocale.h"

#include <cstdlib>

namespace {

std::vector<std::string>& overrideLanguages() {
    static std::vector<std::string> languages;
    return languages;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string NSLocale::tagFromPosixLocale(const std::string& locale) {
    std::string text = locale.substr(0, locale.find_first_of(".@"));
    if (text.empty() || text == "C" || text == "POSIX") return std::string();
    for (char& c : text)
        if (c == '_') c = '-';
    return text;
}

std::string NSLocale::languageCode(const std::string& tag) {
    return tag.substr(0, tag.find_first_of("-_"));
}

std::vector<std::string> NSLocale::preferredLanguages() {
    if (!overrideLanguages().empty()) return overrideLanguages();
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(name);
        if (!locale.empty()) break;
    }
    const std::string tag = tagFromPosixLocale(locale);
    if (tag.empty()) return {"en"};
    const std::string priority = environment("LANGUAGE");
    const std::string first = tagFromPosixLocale(priority.substr(0, priority.find(':')));
    if (!first.empty() && first != tag) return {first, tag};
    return {tag};
}

void NSLocale::setPreferredLanguages(std::vector<std::string> languages) {
    overrideLanguages() = std::move(languages);
}
