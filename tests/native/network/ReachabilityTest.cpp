// Reachability: the flags from routing and interface tables (also read from
// files as the kernel writes them), the link kind of the flags, and the
// device's network type, natively and through jsb.Device.getNetworkType.
#include "NetworkTestSupport.h"

#include <arpa/inet.h>

#include <algorithm>

#include "network/Reachability.h"
#include "platform/Device.h"
#include "platform/linux/SCNetworkReachability.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

namespace {

using Kind = NetworkLink::Kind;

// Builds an IPv4 route. The destination text is parsed into the start of r.destination. By default
// the route goes through a gateway with metric 0.
NetworkRoute route4(const std::string& interface, const char* destination, int prefix, bool gateway = true,
                    uint32_t metric = 0)
{
    NetworkRoute r;
    r.interface = interface;
    inet_pton(AF_INET, destination, r.destination.data());
    r.prefixLength = prefix;
    r.viaGateway = gateway;
    r.metric = metric;
    return r;
}

// An IPv6 default route. Only the interface, the IPv6 mark and the gateway are set, so the
// destination and prefix keep their defaults.
NetworkRoute defaultRoute6(const std::string& interface)
{
    NetworkRoute r;
    r.interface = interface;
    r.ipv6 = true;
    r.viaGateway = true;
    return r;
}

// A link that is administratively up. `running` false stands for a link with no carrier.
NetworkLink link(const std::string& name, Kind kind, bool running = true)
{
    NetworkLink l;
    l.name = name;
    l.kind = kind;
    l.up = true;
    l.running = running;
    return l;
}

// Puts the four IPv4 bytes at the front of a zeroed 16-byte array, the same way route4 fills a
// route's destination. The remaining twelve bytes stay zero.
std::array<uint8_t, 16> address4(const char* text)
{
    std::array<uint8_t, 16> a{};
    inet_pton(AF_INET, text, a.data());
    return a;
}

// Short aliases so the expected flags in the case tables read as R | W and similar.
constexpr uint32_t R = kSCNetworkReachabilityFlagsReachable;
constexpr uint32_t C = kSCNetworkReachabilityFlagsConnectionRequired;
constexpr uint32_t W = kSCNetworkReachabilityFlagsIsWWAN;
constexpr uint32_t D = kSCNetworkReachabilityFlagsIsDirect;

TEST(Reachability, FlagsFromRoutesAndInterfaces)
{
    NetworkLink down = link("eth0", Kind::Ethernet);
    down.up = false;
    NetworkRoute rejected = route4("wlan0", "0.0.0.0", 0);
    rejected.reject = true;
    struct Case {
        const char* what;
        NetworkTables tables;
        const char* address;
        uint32_t flags;
    };
    const Case cases[] = {
        {"no routes", {}, "0.0.0.0", 0},
        {"loopback only", {{route4("lo", "0.0.0.0", 0)}, {link("lo", Kind::Loopback)}}, "0.0.0.0", 0},
        {"default over Wi-Fi", {{route4("wlan0", "0.0.0.0", 0)}, {link("wlan0", Kind::WiFi)}}, "0.0.0.0", R},
        {"default over Ethernet", {{route4("eth0", "0.0.0.0", 0)}, {link("eth0", Kind::Ethernet)}}, "0.0.0.0", R},
        {"default over cellular", {{route4("rmnet0", "0.0.0.0", 0)}, {link("rmnet0", Kind::Cellular)}}, "0.0.0.0",
         R | W},
        {"no carrier", {{route4("wlan0", "0.0.0.0", 0)}, {link("wlan0", Kind::WiFi, false)}}, "0.0.0.0", R | C},
        {"interface down", {{route4("eth0", "0.0.0.0", 0)}, {down}}, "0.0.0.0", 0},
        {"unknown interface", {{route4("tun9", "0.0.0.0", 0)}, {}}, "0.0.0.0", 0},
        {"reject route", {{rejected}, {link("wlan0", Kind::WiFi)}}, "0.0.0.0", 0},
        {"IPv6-only default", {{defaultRoute6("wlan0")}, {link("wlan0", Kind::WiFi)}}, "0.0.0.0", R},
        {"Wi-Fi preferred by metric",
         {{route4("rmnet0", "0.0.0.0", 0, true, 600), route4("wlan0", "0.0.0.0", 0, true, 100)},
          {link("rmnet0", Kind::Cellular), link("wlan0", Kind::WiFi)}},
         "0.0.0.0",
         R},
        {"a running link beats a lower metric",
         {{route4("wlan0", "0.0.0.0", 0, true, 10), route4("rmnet0", "0.0.0.0", 0, true, 600)},
          {link("wlan0", Kind::WiFi, false), link("rmnet0", Kind::Cellular)}},
         "0.0.0.0",
         R | W},
        {"local network, longest prefix",
         {{route4("rmnet0", "0.0.0.0", 0), route4("wlan0", "192.168.1.0", 24, false)},
          {link("rmnet0", Kind::Cellular), link("wlan0", Kind::WiFi)}},
         "192.168.1.20",
         R | D},
        {"other address through the default",
         {{route4("rmnet0", "0.0.0.0", 0), route4("wlan0", "192.168.1.0", 24, false)},
          {link("rmnet0", Kind::Cellular), link("wlan0", Kind::WiFi)}},
         "8.8.8.8",
         R | W},
    };
    // Each failing case names itself through `what`.
    for (const Case& c : cases)
        EXPECT_EQ(SCNetworkReachability::flagsFor(c.tables, false, address4(c.address)), c.flags) << c.what;
    // The loopback address is reachable even with empty tables. Only the R bit is checked, so
    // other bits may be set.
    EXPECT_EQ(SCNetworkReachability::flagsFor({}, false, address4("127.0.0.1")) & R, R);
}

// The routing table and interface files as the kernel writes them: lines
// of /proc/net/route padded to 127 characters, /sys/class/net/<if>/flags
// holding the administrative flags only (never IFF_RUNNING: 0x1003 is
// UP|BROADCAST|MULTICAST), the link's state in "operstate" and "carrier"
// ("carrier" cannot be read while the interface is down: no file here).
// The first machine is the test machine's own as it was read.
using KernelFiles = std::vector<std::pair<std::string, std::string>>;

// Pads each line with spaces to 127 characters before the newline. A 100-character line gets 27
// spaces. A line already 127 or longer gets none, so the subtraction never wraps.
std::string routeLine(const std::string& fields)
{
    return fields + std::string(fields.size() < 127 ? 127 - fields.size() : 0, ' ') + "\n";
}

// Writes the files a single interface has under sys/class/net/<name>/. `uevent` always starts with
// the INTERFACE line, and extra lines such as DEVTYPE are appended after it. A null `carrier`
// leaves that file out, and the down-interface cases below pass null for it.
KernelFiles linkFiles(const std::string& name, const char* flags, const char* operstate, const char* carrier,
                 const char* type, const char* uevent = "")
{
    const std::string base = "sys/class/net/" + name + "/";
    KernelFiles files = {{base + "flags", std::string(flags) + "\n"},
                         {base + "operstate", std::string(operstate) + "\n"},
                         {base + "type", std::string(type) + "\n"},
                         {base + "uevent", "INTERFACE=" + name + "\n" + uevent}};
    if (carrier)
        files.push_back({base + "carrier", std::string(carrier) + "\n"});
    return files;
}

// Builds the whole tree for one machine. The IPv4 routing table has a header and two routes on
// `device`. The IPv6 table has two lines on `device` and two on lo. The name column is
// right-aligned to eight characters, so "eth0" gets four leading spaces and names of eight or more
// get none. The files of every link in `links` are appended after the route files.
KernelFiles machine(const std::string& device, std::vector<KernelFiles> links)
{
    KernelFiles files = {
        {"proc/net/route",
         routeLine("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT") +
             routeLine(device + "\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0") +
             routeLine(device + "\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0")},
        {"proc/net/ipv6_route",
         "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
         "00000000000000000000000000000000 00000100 00000001 00000000 00000001 " +
             std::string(8 - std::min<size_t>(8, device.size()), ' ') + device +
             "\n"
             "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
             "fd000000000000000000000000000001 00000400 00000002 00000000 00000003 " +
             std::string(8 - std::min<size_t>(8, device.size()), ' ') + device +
             "\n"
             "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
             "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
             "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
             "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"},
    };
    for (const KernelFiles& l : links)
        files.insert(files.end(), l.begin(), l.end());
    return files;
}

// Each case checks two things from one set of files. The first is the flags read from the files.
// The second is the network type that engine::Device reports from the same tables.
TEST(Reachability, KernelFilesAsWritten)
{
    const KernelFiles lo = linkFiles("lo", "0x9", "unknown", "1", "772");
    const KernelFiles ifb0 = linkFiles("ifb0", "0x82", "down", nullptr, "1");
    struct Case {
        const char* what;
        KernelFiles files;
        uint32_t flags;
        int networkType;
    };
    // Some worked cases: "cable out" (operstate down, carrier 0) still has its route, so it gives
    // R | C and type 0. The modem gives R | W but type 0. The tunnel reports no state, so it
    // counts as reachable with type 1.
    const Case cases[] = {
        {"Ethernet up (this machine)", machine("eth0", {linkFiles("eth0", "0x1003", "up", "1", "1"), lo, ifb0}), R, 1},
        {"cable out", machine("eth0", {linkFiles("eth0", "0x1003", "down", "0", "1"), lo}), R | C, 0},
        {"interface down", machine("eth0", {linkFiles("eth0", "0x1002", "down", nullptr, "1"), lo}), 0, 0},
        {"Wi-Fi up", machine("wlan0", {linkFiles("wlan0", "0x1003", "up", "1", "1", "DEVTYPE=wlan\n"), lo}), R, 1},
        {"Wi-Fi authenticating", machine("wlan0", {linkFiles("wlan0", "0x1003", "dormant", "1", "1", "DEVTYPE=wlan\n"), lo}),
         R | C, 0},
        {"cellular modem", machine("wwan0", {linkFiles("wwan0", "0x1091", "unknown", "1", "65534", "DEVTYPE=wwan\n"), lo}),
         R | W, 0},
        {"a tunnel reporting no state", machine("tun0", {linkFiles("tun0", "0x1091", "unknown", "1", "65534"), lo}), R, 1},
    };
    // Installed once before the loop, so each getNetworkType call below goes through Reachability
    // and the source set at 690.
    engine::Reachability::installDeviceNetworkQuery();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, removed when the iteration ends, so no files from an
        // earlier case are read.
        nettest::ScratchFolder root;
        for (const auto& file : c.files) {
            const std::string path = root.path() + "/" + file.first;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << file.second;
        }
        // Whether the wireless folder exists depends on the case's description. Renaming a Wi-Fi
        // case without "Wi-Fi" in its name would drop the folder.
        if (std::string(c.what).find("Wi-Fi") != std::string::npos)
            std::filesystem::create_directories(root.path() + "/sys/class/net/wlan0/wireless");
        const std::optional<NetworkTables> tables = SCNetworkReachability::readSystemTables(root.path());
        ASSERT_TRUE(tables.has_value());
        EXPECT_EQ(SCNetworkReachability::flagsFor(*tables, false, address4("0.0.0.0")), c.flags);
        // The lambda captures `tables` by reference. It stays valid because `tables` lives until
        // the end of this iteration, and the source is replaced on the next one.
        SCNetworkReachability::setSource([&tables] { return tables; });
        EXPECT_EQ(engine::Device::getNetworkType(), c.networkType);
    }
    // Resets both hooks so later tests read the machine's own tables again and build reachability
    // the default way.
    SCNetworkReachability::setSource(nullptr);
    engine::Device::setReachabilityFactory(nullptr);
}

TEST(Reachability, LinkKindOfFlags)
{
    constexpr uint32_t T = kSCNetworkReachabilityFlagsConnectionOnTraffic;
    constexpr uint32_t O = kSCNetworkReachabilityFlagsConnectionOnDemand;
    constexpr uint32_t I = kSCNetworkReachabilityFlagsInterventionRequired;
    const std::pair<uint32_t, int> cases[] = {
        {0, 0}, {R, 1},         {R | W, 2},     {R | W | C, 2}, {R | C, 0},     {R | C | T, 1},
        {R | C | O, 1}, {R | C | T | I, 0}, {R | C | O | I, 0}, {W, 0},  {C | T, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::Reachability::linkKindForFlags(c.first), c.second) << std::hex << c.first;
}

// Covers inputs that give no usable tables or no usable address. A null address gives no object.
// So does an AF_UNIX address, which has no IP route to look up.
TEST(Reachability, SystemTablesAndRefusedAddresses)
{
    // The machine's own tables read without failing.
    EXPECT_TRUE(SCNetworkReachability::readSystemTables().has_value());
    EXPECT_EQ(engine::Reachability::fromSocketAddress(nullptr), nullptr);
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_EQ(engine::Reachability::fromSocketAddress(&local), nullptr);

    // A source that yields an empty optional stands for tables that cannot be read.
    // forDefaultRoute still returns an object, and its link kind is 0.
    SCNetworkReachability::setSource([] { return std::optional<NetworkTables>(); });
    engine::Reachability* unreadable = engine::Reachability::forDefaultRoute();
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->linkKind(), 0);
    SCNetworkReachability::setSource(nullptr);
}

// Checks the native call and the script binding against the same tables for each case.
TEST(Reachability, DeviceNetworkTypeNativelyAndThroughTheBinding)
{
    NetworkTables tables = {{route4("wlan0", "0.0.0.0", 0)}, {link("wlan0", Kind::WiFi)}};
    // The source reads `tables` by reference, so assigning to it at 748 changes what every later
    // query sees without setting the source again.
    SCNetworkReachability::setSource([&tables] { return std::optional<NetworkTables>(tables); });
    engine::Reachability::installDeviceNetworkQuery();

    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // Modules are registered before launch, so jsb.Device exists when scripts are evaluated.
    jsb_register_all_modules();
    ASSERT_TRUE(engine->launch());
    // Returns -1 when the script result is not a number. No case expects -1, so a missing or
    // mistyped binding fails the comparison.
    auto scriptType = [engine] {
        se::Value v;
        EXPECT_TRUE(engine->evalString("jsb.Device.getNetworkType()", -1, &v));
        return v.isNumber() ? v.asInt32() : -1;
    };

    // Cases in order: Wi-Fi with a running link gives 1. Cellular gives 0. Wi-Fi without carrier
    // gives 0. No routes at all give 0.
    const std::pair<NetworkTables, int> cases[] = {
        {{{route4("wlan0", "0.0.0.0", 0)}, {link("wlan0", Kind::WiFi)}}, 1},
        {{{route4("rmnet0", "0.0.0.0", 0)}, {link("rmnet0", Kind::Cellular)}}, 0}, // cellular counts as 0
        {{{route4("wlan0", "0.0.0.0", 0)}, {link("wlan0", Kind::WiFi, false)}}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        tables = c.first;
        EXPECT_EQ(engine::Device::getNetworkType(), c.second);
        EXPECT_EQ(scriptType(), c.second);
    }
    // Cleans up the engine first, then resets both hooks so other tests do not inherit these
    // tables.
    engine->cleanup();
    SCNetworkReachability::setSource(nullptr);
    engine::Device::setReachabilityFactory(nullptr);
}

} // namespace
