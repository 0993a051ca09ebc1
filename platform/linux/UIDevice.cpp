// Headless device model (see UIDevice.h). The battery is read from the
// kernel's power-supply class: "type" names the kind of supply, "capacity"
// the charge in percent; older drivers give energy or charge counters
// instead.
#include "platform/linux/UIDevice.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <vector>

namespace {

bool readFirstLine(const std::string& path, std::string* line) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *line)) return false;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r' || line->back() == ' '))
        line->pop_back();
    return true;
}

bool readNumber(const std::string& path, double* value) {
    std::string line;
    if (!readFirstLine(path, &line) || line.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (end == line.c_str()) return false;
    *value = v;
    return true;
}

// The charge of one battery folder as 0 to 1, or -1 when it says nothing.
float batteryFraction(const std::string& folder) {
    double capacity = 0;
    if (readNumber(folder + "/capacity", &capacity))
        return static_cast<float>(std::clamp(capacity, 0.0, 100.0) / 100.0);
    for (const char* kind : {"energy", "charge"}) {
        double now = 0, full = 0;
        if (readNumber(folder + "/" + kind + "_now", &now) &&
            readNumber(folder + "/" + kind + "_full", &full) && full > 0)
            return static_cast<float>(std::clamp(now / full, 0.0, 1.0));
    }
    return -1.0f;
}

}  // namespace

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

bool UIDevice::setUserInterfaceIdiomName(const std::string& name) {
    if (name == "phone") {
        _idiom = UIUserInterfaceIdiom::Phone;
        return true;
    }
    if (name == "pad") {
        _idiom = UIUserInterfaceIdiom::Pad;
        return true;
    }
    return false;
}

std::string UIDevice::machine() const {
    struct utsname info;
    if (uname(&info) != 0) return std::string();
    return info.machine;
}

float UIDevice::batteryLevel() const {
    DIR* dir = opendir(_powerSupplyRoot.c_str());
    if (!dir) return -1.0f;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // Sorted, so that a machine with two batteries always reports the same one.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string folder = _powerSupplyRoot + "/" + name;
        std::string type;
        if (!readFirstLine(folder + "/type", &type) || type != "Battery") continue;
        const float level = batteryFraction(folder);
        if (level >= 0) return level;
    }
    return -1.0f;
}
