// Reachability over the platform's flags (see Reachability.h).
#include "network/Reachability.h"

#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/Device.h"
#include "platform/linux/SCNetworkReachability.h"

namespace engine {

Reachability::Reachability(std::unique_ptr<SCNetworkReachability> reachability)
    : _reachability(std::move(reachability))
{
}

Reachability::~Reachability() = default;

Reachability* Reachability::fromSocketAddress(const sockaddr* address)
{
    std::unique_ptr<SCNetworkReachability> platform = SCNetworkReachability::createWithAddress(address);
    if (!platform)
        return nullptr;
    auto* object = new (std::nothrow) Reachability(std::move(platform));
    if (!object)
        return nullptr;
    object->dropRefLater();
    return object;
}

Reachability* Reachability::forDefaultRoute()
{
    sockaddr_in wildcard;
    std::memset(&wildcard, 0, sizeof(wildcard));
    wildcard.sin_family = AF_INET;
    return fromSocketAddress(reinterpret_cast<const sockaddr*>(&wildcard));
}

int Reachability::linkKind() const
{
    uint32_t flags = 0;
    if (!_reachability || !_reachability->getFlags(&flags))
        return NotReachable;
    return linkKindForFlags(flags);
}

int Reachability::linkKindForFlags(uint32_t flags)
{
    if (!(flags & kSCNetworkReachabilityFlagsReachable))
        return NotReachable;
    // A cellular link counts as cellular even when it must be brought up first.
    if (flags & kSCNetworkReachabilityFlagsIsWWAN)
        return Cellular;
    if (!(flags & kSCNetworkReachabilityFlagsConnectionRequired))
        return LocalLink;
    const bool automatic =
        flags & (kSCNetworkReachabilityFlagsConnectionOnTraffic | kSCNetworkReachabilityFlagsConnectionOnDemand);
    if (automatic && !(flags & kSCNetworkReachabilityFlagsInterventionRequired))
        return LocalLink;
    return NotReachable;
}

void Reachability::installDeviceNetworkQuery()
{
    Device::setReachabilityFactory([]() -> std::function<int()> {
        Reachability* reachability = forDefaultRoute();
        if (!reachability)
            return nullptr;
        // Kept for as long as the device keeps the query (for the life of
        // the process, unless the factory is replaced).
        reachability->holdRef();
        std::shared_ptr<Reachability> held(reachability, [](Reachability* r) { r->dropRef(); });
        return [held] { return held->linkKind(); };
    });
}

} // namespace engine
