// Interface addresses through getifaddrs and inet_ntop.
#include "platform/linux/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// A function-local static, made on first use; an empty function means the system list is read.
NetworkInterfaces::Source& source()
{
    static NetworkInterfaces::Source current;
    return current;
}

std::optional<std::vector<InterfaceAddress>> readSystemList()
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (struct ifaddrs* it = list; it; it = it->ifa_next) {
        // Entries without an address or for an interface that is down are skipped, as are families
        // other than IPv4 and IPv6.
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP))
            continue;
        const int family = it->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        const char* converted = nullptr;
        if (family == AF_INET)
            converted = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                                  INET_ADDRSTRLEN);
        else if (family == AF_INET6)
            converted = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, text,
                                  INET6_ADDRSTRLEN);
        else
            continue;
        // A failed conversion skips the entry instead of adding empty text.
        if (!converted)
            continue;
        // An entry without a name gets an empty name.
        out.push_back({it->ifa_name ? it->ifa_name : "", family == AF_INET6, text, (it->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return out;
}

} // namespace

std::optional<std::vector<InterfaceAddress>> NetworkInterfaces::list()
{
    // A non-empty test source replaces getifaddrs entirely.
    return source() ? source()() : readSystemList();
}

void NetworkInterfaces::setSource(Source newSource)
{
    source() = std::move(newSource);
}
