// Reachability over the Linux routing table (see SCNetworkReachability.h).
#include "platform/linux/SCNetworkReachability.h"

#include <dirent.h>
#include <net/if.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Bits of the hexadecimal flags column that both route files print: a route counts only with the
// first set, the second marks a route through a gateway, and the third a reject route, which route
// choice skips.
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteGateway = 0x0002;
constexpr unsigned kRouteReject = 0x0200;
// ARPHRD_ETHER in /sys/class/net/<name>/type.
constexpr int kHardwareEthernet = 1;

// The replacement source is shared by every instance and by the static calls; the mutex guards
// only the std::function itself, not calls to it.
std::mutex gSourceMutex;
SCNetworkReachability::Source gSource;

// Answers false when the file cannot be opened or is empty; the line comes without its newline but
// otherwise untouched, so a trailing space or carriage return stays.
bool readLine(const std::string& path, std::string* line)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, *line));
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Parses 32 hex digits into 16 bytes in the order they appear, two digits per byte; any other
// length fails, as does a pair that strtoul does not consume whole. Bytes before a failing pair
// are already written to out.
bool parseHexBytes(const std::string& hex, std::array<uint8_t, 16>* out)
{
    if (hex.size() != 32)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        char* end = nullptr;
        const std::string pair = hex.substr(i * 2, 2);
        (*out)[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (*end)
            return false;
    }
    return true;
}

void readIpv4Routes(std::istream& in, std::vector<NetworkRoute>* routes)
{
    std::string line;
    // The first line of /proc/net/route names the columns, so it is read and dropped before the
    // route lines.
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        // Lines with fewer than eight fields are skipped; the columns after the mask are never
        // read.
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        // Routes that are not up are dropped here, so they never reach route choice.
        const unsigned flagBits = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        if (!(flagBits & kRouteUp))
            continue;
        // The kernel prints the addresses as host-order numbers of the
        // network-order bytes.
        const uint32_t destinationBits = static_cast<uint32_t>(std::strtoul(destination.c_str(), nullptr, 16));
        const uint32_t maskBits = static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
        NetworkRoute route;
        route.interface = name;
        std::memcpy(route.destination.data(), &destinationBits, 4);
        // The prefix length is the count of set mask bits, so "00FFFFFF" parses to 0x00FFFFFF and
        // gives 24.
        route.prefixLength = __builtin_popcount(maskBits);
        route.viaGateway = flagBits & kRouteGateway;
        route.reject = flagBits & kRouteReject;
        // The metric is decimal in the IPv4 file, unlike the IPv6 file, where every number is hex.
        route.metric = static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 10));
        routes->push_back(route);
    }
}

void readIpv6Routes(std::istream& in, std::vector<NetworkRoute>* routes)
{
    std::string line;
    // /proc/net/ipv6_route has no heading line, so every line is a route: ten whitespace-separated
    // fields, with destination and next hop as 32 hex digits and prefix, metric and flags in hex.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, name;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >>
              name))
            continue;
        const unsigned flagBits = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        NetworkRoute route;
        // A route that is not up, or whose destination is not 32 valid hex digits, is dropped.
        if (!(flagBits & kRouteUp) || !parseHexBytes(destination, &route.destination))
            continue;
        route.interface = name;
        route.ipv6 = true;
        // The prefix length is hex: "40" is 64 and "80" is 128.
        route.prefixLength = static_cast<int>(std::strtoul(prefix.c_str(), nullptr, 16));
        // A next hop with any non-zero digit counts as a gateway even without the gateway flag; an
        // all-zero next hop with the flag unset means the destination is on-link.
        route.viaGateway = (flagBits & kRouteGateway) || nextHop.find_first_not_of('0') != std::string::npos;
        route.reject = flagBits & kRouteReject;
        route.metric = static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 16));
        routes->push_back(route);
    }
}

// Builds one interface record from its sysfs folder; a file that cannot be read leaves the
// matching field at its default (down, not running, kind Other).
NetworkLink readLink(const std::string& netRoot, const std::string& name)
{
    const std::string base = netRoot + "/" + name;
    NetworkLink link;
    link.name = name;
    std::string text;
    // strtoul with base 16 accepts the "0x" prefix that sysfs writes, so "0x1003" gives 0x1003
    // with IFF_UP set; an unreadable file gives 0, and the link counts as down.
    const unsigned flags = readLine(base + "/flags", &text) ? static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16)) : 0;
    link.up = flags & IFF_UP;
    // The flags file holds the administrative flags only, never IFF_RUNNING:
    // whether the link works is its operational state. The kernel counts a
    // link as running when it is up and its state is "up", or "unknown" (a
    // driver that reports no state, as the loopback's); "dormant" (waiting
    // for authentication), "down" and "lowerlayerdown" are not.
    if (readLine(base + "/operstate", &text))
        link.running = link.up && (text == "up" || text == "unknown");
    else
        link.running = link.up && readLine(base + "/carrier", &text) && text == "1";
    // A link is cellular by its name prefix or by a DEVTYPE=wwan line anywhere in uevent; a
    // missing uevent file leaves only the name test.
    bool cellular = name.compare(0, 4, "wwan") == 0 || name.compare(0, 5, "rmnet") == 0 ||
                    name.compare(0, 5, "ccmni") == 0;
    std::ifstream uevent(base + "/uevent");
    while (std::getline(uevent, text))
        cellular = cellular || text == "DEVTYPE=wwan";
    // The order settles overlaps: the loopback flag wins over everything and cellular wins over
    // wireless. Ethernet is only the fallback for hardware type 1, so a wireless or cellular link
    // that reports that type still gets its own kind; anything else stays Other.
    if (flags & IFF_LOOPBACK)
        link.kind = NetworkLink::Kind::Loopback;
    else if (cellular)
        link.kind = NetworkLink::Kind::Cellular;
    else if (exists(base + "/wireless") || exists(base + "/phy80211"))
        link.kind = NetworkLink::Kind::WiFi;
    else if (readLine(base + "/type", &text) && std::atoi(text.c_str()) == kHardwareEthernet)
        link.kind = NetworkLink::Kind::Ethernet;
    return link;
}

bool prefixMatches(const NetworkRoute& route, const std::array<uint8_t, 16>& address)
{
    // Whole bytes are compared while eight or more prefix bits remain, then only the top bits of
    // the last byte: a /20 compares bytes 0 and 1 fully and byte 2 under mask 0xF0. A zero prefix
    // compares nothing and matches any address, and a prefix over 128 stops after 16 bytes.
    int bits = route.prefixLength;
    for (size_t i = 0; bits > 0 && i < 16; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((route.destination[i] & mask) != (address[i] & mask))
            return false;
    }
    return true;
}

bool isZero(const std::array<uint8_t, 16>& address, bool ipv6)
{
    // For IPv4 only the first four bytes are checked, so whatever lies past them does not matter.
    for (size_t i = 0; i < (ipv6 ? 16u : 4u); ++i) {
        if (address[i])
            return false;
    }
    return true;
}

bool isLoopback(const std::array<uint8_t, 16>& address, bool ipv6)
{
    if (!ipv6)
        return address[0] == 127;
    for (size_t i = 0; i < 15; ++i) {
        if (address[i])
            return false;
    }
    return address[15] == 1;
}

// Returns the first link with that name, or null when none matches; route choice then treats the
// route as not running. The pointer points into tables.links and lives only as long as the tables.
const NetworkLink* findLink(const NetworkTables& tables, const std::string& name)
{
    for (const NetworkLink& link : tables.links) {
        if (link.name == name)
            return &link;
    }
    return nullptr;
}

// The best of the routes `accepts` takes: the longest prefix, then a route
// over a running link, then the lowest metric; reject routes never.
template <class Accept>
const NetworkRoute* bestRoute(const NetworkTables& tables, Accept accepts, const NetworkLink** bestLink)
{
    const NetworkRoute* best = nullptr;
    *bestLink = nullptr;
    // A strict comparison, so on a full tie (same prefix, same running state, same metric) the
    // route met first in the table stays chosen; a null link counts as not running.
    auto better = [](const NetworkRoute& a, const NetworkLink* aLink, const NetworkRoute& b, const NetworkLink* bLink) {
        if (a.prefixLength != b.prefixLength)
            return a.prefixLength > b.prefixLength;
        const bool aRunning = aLink && aLink->up && aLink->running;
        const bool bRunning = bLink && bLink->up && bLink->running;
        if (aRunning != bRunning)
            return aRunning;
        return a.metric < b.metric;
    };
    // Both returned pointers point into tables and stay valid only while the tables live. Each
    // route costs a linear scan of the links.
    for (const NetworkRoute& route : tables.routes) {
        if (route.reject)
            continue;
        const NetworkLink* link = findLink(tables, route.interface);
        if (!accepts(route, link))
            continue;
        if (!best || better(route, link, *best, *bestLink)) {
            best = &route;
            *bestLink = link;
        }
    }
    return best;
}

// True for any prefix-zero route whose link is not a loopback, including a route whose interface
// has no link record.
bool isDefaultOffLoopback(const NetworkRoute& route, const NetworkLink* link)
{
    return route.prefixLength == 0 && !(link && link->kind == NetworkLink::Kind::Loopback);
}

} // namespace

// Only the address bytes are kept; port, flow info and scope id are dropped. The caller must pass
// a structure at least as large as its family's sockaddr_in or sockaddr_in6.
std::unique_ptr<SCNetworkReachability> SCNetworkReachability::createWithAddress(const sockaddr* address)
{
    if (!address)
        return nullptr;
    // Zero-filled, so an IPv4 address leaves bytes 4 to 15 zero, which isZero and isLoopback never
    // read for IPv4.
    std::array<uint8_t, 16> bytes{};
    if (address->sa_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(bytes.data(), &in4->sin_addr, 4);
        return std::unique_ptr<SCNetworkReachability>(new SCNetworkReachability(false, bytes));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        return std::unique_ptr<SCNetworkReachability>(new SCNetworkReachability(true, bytes));
    }
    return nullptr;
}

// Reads the tables afresh on every call; on failure flags is left untouched.
bool SCNetworkReachability::getFlags(uint32_t* flags) const
{
    const std::optional<NetworkTables> tables = currentTables();
    if (!tables)
        return false;
    *flags = flagsFor(*tables, _ipv6, _address);
    return true;
}

uint32_t SCNetworkReachability::flagsFor(const NetworkTables& tables, bool ipv6,
                                         const std::array<uint8_t, 16>& address)
{
    // Loopback addresses are answered without the tables, so they are reachable even when no
    // loopback route exists.
    if (isLoopback(address, ipv6))
        return kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsLocalAddress |
               kSCNetworkReachabilityFlagsIsDirect;
    const bool wildcard = isZero(address, ipv6);
    const NetworkLink* bestLink = nullptr;
    const NetworkRoute* best = bestRoute(
        tables,
        [&](const NetworkRoute& route, const NetworkLink* link) {
            // The wildcard stands for the default route of either family.
            if (wildcard)
                return isDefaultOffLoopback(route, link);
            return route.ipv6 == ipv6 && prefixMatches(route, address);
        },
        &bestLink);
    // The answer is 0 when nothing matches, when the chosen route's interface has no link record,
    // or when that link is down.
    if (!best || !bestLink || !bestLink->up)
        return 0;
    uint32_t flags = kSCNetworkReachabilityFlagsReachable;
    if (!bestLink->running)
        flags |= kSCNetworkReachabilityFlagsConnectionRequired;
    if (bestLink->kind == NetworkLink::Kind::Cellular)
        flags |= kSCNetworkReachabilityFlagsIsWWAN;
    // The wildcard never gets IsDirect; any other address gets it when the chosen route has no
    // gateway.
    if (!wildcard && !best->viaGateway)
        flags |= kSCNetworkReachabilityFlagsIsDirect;
    return flags;
}

// Chooses like flagsFor does for the wildcard, but within one family; the empty string comes back
// when there is no such route, its interface has no link record, or that link is down.
std::string SCNetworkReachability::defaultRouteInterface(const NetworkTables& tables, bool ipv6)
{
    const NetworkLink* link = nullptr;
    const NetworkRoute* best = bestRoute(
        tables,
        [ipv6](const NetworkRoute& route, const NetworkLink* routeLink) {
            return route.ipv6 == ipv6 && isDefaultOffLoopback(route, routeLink);
        },
        &link);
    return best && link && link->up ? best->interface : std::string();
}

std::optional<NetworkTables> SCNetworkReachability::currentTables()
{
    // The source is copied under the lock and called after the lock is released, so a source may
    // itself call setSource and a slow source does not hold up other threads.
    Source source;
    {
        std::lock_guard<std::mutex> lock(gSourceMutex);
        source = gSource;
    }
    // An empty std::function falls back to the real /proc and /sys.
    return source ? source() : readSystemTables();
}

void SCNetworkReachability::setSource(Source source)
{
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gSource = std::move(source);
}

std::optional<NetworkTables> SCNetworkReachability::readSystemTables(const std::string& root)
{
    // The IPv4 table is required: without it nothing more is read and the result is nullopt. The
    // IPv6 table is optional, since it is absent on kernels without IPv6.
    std::ifstream ipv4(root + "/proc/net/route");
    if (!ipv4)
        return std::nullopt;
    NetworkTables tables;
    readIpv4Routes(ipv4, &tables.routes);
    std::ifstream ipv6(root + "/proc/net/ipv6_route");
    if (ipv6)
        readIpv6Routes(ipv6, &tables.routes);
    const std::string netRoot = root + "/sys/class/net";
    // An unreadable interface folder leaves links empty, so no route then has a link record and
    // flagsFor answers 0 for every non-loopback address.
    if (DIR* dir = ::opendir(netRoot.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips ".", ".." and any other name starting with a dot.
            if (entry->d_name[0] != '.')
                tables.links.push_back(readLink(netRoot, entry->d_name));
        }
        ::closedir(dir);
    }
    return tables;
}
