// The shell's part of the settings file (the host's --settings): the
// channel account service's product key and code, the analytics application
// key, the statistics endpoint, the bundle's information dictionary, the
// device's identity as the headless host presents it, and the offline
// channel user. The boot settings (Settings.h) read the same file and
// ignore these keys; this reader ignores theirs.
//
// Key material is never logged: errors name the field, never its value.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/Value.h"

struct ShellSettings {
    std::string channelProductKey;   // "channelProductKey": 8 decimal digits
    std::string channelProductCode;  // "channelProductCode": 32 decimal digits
    std::string analyticsAppKey;     // "analyticsAppKey": 32 hexadecimal digits
    std::string statisticsEndpoint;  // "statisticsEndpoint": http:// or https:// URL, no trailing path needed
    std::map<std::string, std::string> bundleInfo;  // "bundleInfo": {"CFBundleIdentifier": ..., ...}

    // "device": how the host presents the device.
    std::string machine;             // "machine": e.g. "iPhone12,1"; empty: uname
    std::string systemName;          // "systemName"; empty: uname
    std::string systemVersion;       // "systemVersion", e.g. "14.2.1"
    std::optional<std::string> carrierName;         // "carrierName"
    std::optional<std::string> carrierCountryCode;  // "carrierCountryCode" (absent: no SIM)
    std::string advertisingIdentifier;              // "advertisingIdentifier"
    std::string vendorIdentifier;                   // "vendorIdentifier"

    // "channelUser": the offline channel service's user.
    std::string channelUserId, channelUserNickname, channelUserToken;
    int channelType = 0;
    engine::ValueDict channelConfig;  // "channelConfig": string values by key
};

bool parseShellSettings(const std::string& text, ShellSettings* out, std::string* error);
bool loadShellSettingsFile(const std::string& path, ShellSettings* out, std::string* error);

// Hands the device and bundle values to the platform layer.
void applyShellSettings(const ShellSettings& settings);
