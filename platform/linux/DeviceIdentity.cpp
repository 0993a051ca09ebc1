// Device identity of the headless host.
#include "platform/linux/DeviceIdentity.h"

#include <sys/utsname.h>

#include <cstdio>
#include <random>

// A function-local static: built on the first call and shared for the rest of the process.
DeviceIdentity& DeviceIdentity::shared()
{
    static DeviceIdentity identity;
    return identity;
}

const std::string& DeviceIdentity::identifierForVendor()
{
    // Made on first use unless an identifier was set. Setting an empty one makes a fresh one on
    // the next call.
    if (_vendor.empty()) {
        std::random_device device;
        std::mt19937_64 random(device());
        uint64_t high = random(), low = random();
        char text[40];
        // A random (version 4) UUID: the third group starts with 4, and 0x8000 plus 14 random bits
        // puts 8 to B first in the fourth group. The 36 characters plus the NUL fit in the 40-byte
        // buffer.
        std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                      static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                      static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                      static_cast<unsigned long long>(low & 0xffffffffffffULL));
        _vendor = text;
    }
    return _vendor;
}

std::string DeviceIdentity::systemName() const
{
    // A set name wins. Otherwise uname is asked on every call, giving an empty string when it
    // fails.
    if (!_systemName.empty())
        return _systemName;
    struct utsname name;
    return uname(&name) == 0 ? std::string(name.sysname) : std::string();
}

std::string DeviceIdentity::machine() const
{
    if (!_machine.empty())
        return _machine;
    struct utsname name;
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

std::optional<std::string> DeviceIdentity::infoDictionaryValue(const std::string& key) const
{
    // nullopt tells an absent key apart from a key set to an empty value.
    auto found = _info.find(key);
    if (found == _info.end())
        return std::nullopt;
    return found->second;
}
