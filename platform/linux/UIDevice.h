// The device as the headless host presents it: interface idiom and system
// version (set from the host's settings), hardware model from uname, and the
// battery level read from the kernel's power-supply class. Main thread only.
#pragma once

#include <string>

enum class UIUserInterfaceIdiom : int {
    Unspecified = -1,
    Phone = 0,
    Pad = 1,
    TV = 2,
    CarPlay = 3,
};

class UIDevice {
public:
    static UIDevice& currentDevice();

    // Phone unless the settings say otherwise.
    UIUserInterfaceIdiom userInterfaceIdiom() const { return _idiom; }
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { _idiom = idiom; }
    // "phone" or "pad" (any other text is refused); answers whether it was taken.
    bool setUserInterfaceIdiomName(const std::string& name);

    // The system version the device reports to the game (digits and dots).
    const std::string& systemVersion() const { return _systemVersion; }
    void setSystemVersion(const std::string& version) { _systemVersion = version; }

    // The machine field of uname (for example "x86_64").
    std::string machine() const;

    // 0 to 1 from the first battery under the power-supply folder, or -1 when
    // there is none (a desktop or a container).
    float batteryLevel() const;
    // Where power supplies are listed ("/sys/class/power_supply").
    void setPowerSupplyRoot(const std::string& root) { _powerSupplyRoot = root; }

    // The system version used when the settings name none: the oldest system
    // the game is built for.
    static constexpr const char* kDefaultSystemVersion = "13.0";

private:
    UIDevice() = default;
    UIUserInterfaceIdiom _idiom = UIUserInterfaceIdiom::Phone;
    std::string _systemVersion = kDefaultSystemVersion;
    std::string _powerSupplyRoot = "/sys/class/power_supply";
};
