// SCNetworkReachability: whether an address can be reached now and over
// which kind of link, read from the Linux routing table (/proc/net/route,
// /proc/net/ipv6_route) and the interfaces' kinds and states
// (/sys/class/net). The flags keep the platform's values.
//
// The best route to the address decides: the longest matching prefix with
// the lowest metric, ignoring reject routes. The wildcard address (0.0.0.0
// or ::) stands for the default route of either family. A route over an
// interface that is up but whose link does not work (its operational state
// is neither "up" nor "unknown": no carrier, or dormant) needs a connection
// first; a cellular interface (a WWAN device, or an rmnet/ccmni/wwan
// interface) marks the link as cellular.
//
// Tests replace the system's tables with a source of their own.
// Safe from any thread once set up.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum : uint32_t {
    kSCNetworkReachabilityFlagsTransientConnection = 1u << 0,
    kSCNetworkReachabilityFlagsReachable = 1u << 1,
    kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2,
    kSCNetworkReachabilityFlagsConnectionOnTraffic = 1u << 3,
    kSCNetworkReachabilityFlagsInterventionRequired = 1u << 4,
    kSCNetworkReachabilityFlagsConnectionOnDemand = 1u << 5,
    kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16,
    kSCNetworkReachabilityFlagsIsDirect = 1u << 17,
    kSCNetworkReachabilityFlagsIsWWAN = 1u << 18,
};

struct NetworkRoute {
    std::string interface;
    bool ipv6 = false;
    // Network byte order; IPv4 uses the first four bytes.
    std::array<uint8_t, 16> destination{};
    int prefixLength = 0;
    bool viaGateway = false;
    bool reject = false;
    uint32_t metric = 0;
};

struct NetworkLink {
    enum class Kind { Loopback, Ethernet, WiFi, Cellular, Other };
    std::string name;
    Kind kind = Kind::Other;
    bool up = false;      // administratively up
    bool running = false; // up, and its link works (the kernel's IFF_RUNNING)
};

struct NetworkTables {
    std::vector<NetworkRoute> routes;
    std::vector<NetworkLink> links;
};

class SCNetworkReachability {
public:
    using Source = std::function<std::optional<NetworkTables>()>;

    // Null for a null address or a family other than AF_INET and AF_INET6.
    static std::unique_ptr<SCNetworkReachability> createWithAddress(const sockaddr* address);

    // False when the tables cannot be read.
    bool getFlags(uint32_t* flags) const;

    // The flags of an address (16 bytes, IPv4 in the first four) by the
    // given tables.
    static uint32_t flagsFor(const NetworkTables& tables, bool ipv6, const std::array<uint8_t, 16>& address);

    // The interface of the best default route of the family (not the
    // loopback's, over an interface that is up); empty when there is none.
    static std::string defaultRouteInterface(const NetworkTables& tables, bool ipv6);

    // An empty source restores the system's tables.
    static void setSource(Source source);
    // The source's tables, or the system's; nullopt when unreadable.
    static std::optional<NetworkTables> currentTables();
    // The tables under root ("" for this system's /proc and /sys).
    static std::optional<NetworkTables> readSystemTables(const std::string& root = "");

private:
    SCNetworkReachability(bool ipv6, const std::array<uint8_t, 16>& address) : _ipv6(ipv6), _address(address) {}

    bool _ipv6;
    std::array<uint8_t, 16> _address;
};
