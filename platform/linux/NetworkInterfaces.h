// The system's interface address list (getifaddrs): name, family and address
// text of every interface that is up and carries an IPv4 or IPv6 address.
// Tests may replace the source. Safe from any thread once set up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct InterfaceAddress {
    std::string name;     // "en0", "eth0", ...
    bool ipv6 = false;
    std::string address;  // numeric text
    bool loopback = false;
};

class NetworkInterfaces {
public:
    using Source = std::function<std::optional<std::vector<InterfaceAddress>>()>;

    // nullopt when the list cannot be read.
    static std::optional<std::vector<InterfaceAddress>> list();
    // An empty source restores getifaddrs.
    static void setSource(Source source);
};
