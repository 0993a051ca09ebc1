// What the device tells about itself beyond UIDevice, for the headless host:
// the cellular carrier (a host has no SIM unless the settings describe one),
// the vendor and advertising identifiers, the OS name, the hardware machine
// name (uname, unless the settings name a device), and the values of the
// application bundle's information dictionary. Set up by the shell from its
// settings before launch; main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

struct CTCarrier {
    // A provider without a country code stands for "no SIM".
    std::optional<std::string> isoCountryCode;
    std::optional<std::string> carrierName;
};

class DeviceIdentity {
public:
    static DeviceIdentity& shared();

    const CTCarrier& subscriberCellularProvider() const { return _carrier; }
    void setSubscriberCellularProvider(CTCarrier carrier) { _carrier = std::move(carrier); }

    // UUID texts. The vendor identifier is made once per process unless set;
    // the advertising identifier is all zeros unless set (tracking refused).
    const std::string& identifierForVendor();
    void setIdentifierForVendor(std::string id) { _vendor = std::move(id); }
    const std::string& advertisingIdentifier() const { return _advertising; }
    void setAdvertisingIdentifier(std::string id) { _advertising = std::move(id); }

    // The OS name (uname's sysname unless set).
    std::string systemName() const;
    void setSystemName(std::string name) { _systemName = std::move(name); }

    // The hardware machine name (uname's machine unless set).
    std::string machine() const;
    void setMachine(std::string machine) { _machine = std::move(machine); }

    // The bundle's information dictionary ("CFBundleIdentifier", ...).
    std::optional<std::string> infoDictionaryValue(const std::string& key) const;
    void setInfoDictionaryValue(const std::string& key, std::string value) { _info[key] = std::move(value); }
    void clearInfoDictionary() { _info.clear(); }

    static constexpr const char* kZeroIdentifier = "00000000-0000-0000-0000-000000000000";

private:
    CTCarrier _carrier;
    std::string _vendor;
    std::string _advertising = kZeroIdentifier;
    std::string _systemName;
    std::string _machine;
    std::map<std::string, std::string> _info;
};
