// The build's fixed values that must not live in the source: the script
// cipher key, the key of keyed compressed containers and the crash-report
// application id. They come from a JSON settings file (the host's
// --settings); settings/sample-settings.json holds development values.
//
// Key material is never logged: errors name the field, never its value.
#pragma once

#include <cstdint>
#include <string>

struct Settings {
    std::string scriptCipherKey;   // "scriptCipherKey": 16 characters
    bool hasEgzpKey = false;
    uint32_t egzpKey[4] = {0, 0, 0, 0}; // "egzpKey": 32 hex digits, four words in order
    std::string crashReportAppId;  // "crashReportAppId": 10 hex digits
    // Resource limits a game may need to raise; 0 keeps the runtime's default.
    uint64_t maxInflatedBytes = 0;       // "maxInflatedBytes": largest inflated script, image or container
    uint64_t imageDecodeBudgetBytes = 0; // "imageDecodeBudgetBytes": decoded pixels of loads in flight
};

// Reads and checks a settings file. Absent fields stay empty; unknown fields
// are ignored. False with a reason in *error when the file cannot be read,
// is not a JSON object, or a field has the wrong form.
bool loadSettingsFile(const std::string& path, Settings* out, std::string* error);
// The same for text already in memory.
bool parseSettings(const std::string& text, Settings* out, std::string* error);

// The settings the process runs with (set once by the host at start-up).
const Settings& buildSettings();
void setBuildSettings(const Settings& settings);
