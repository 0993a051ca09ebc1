// engine::Reachability: is an address reachable now, and through which kind
// of link. It reads the platform's reachability flags afresh on every
// question and watches nothing. The device's network-type query keeps one
// for the default route.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "base/Ref.h"

class SCNetworkReachability;

namespace engine {

class Reachability : public Ref {
public:
    enum LinkKind : int { NotReachable = 0, LocalLink = 1, Cellular = 2 };

    // A new object, already handed to the deferred-release pool (a caller
    // that keeps it takes a reference); null when the platform refuses the
    // address.
    static Reachability* fromSocketAddress(const sockaddr* address);
    // fromSocketAddress with the IPv4 wildcard address: the default route.
    static Reachability* forDefaultRoute();

    // 0 not reachable (or the flags cannot be read), 1 through Wi-Fi or
    // another local link, 2 through a cellular link.
    int linkKind() const;
    // The kind the platform's flags stand for.
    static int linkKindForFlags(uint32_t flags);

    // Makes engine::Device::getNetworkType read the default route's link
    // kind, through one object made on its first call and kept.
    static void installDeviceNetworkQuery();

    ~Reachability() override;

private:
    explicit Reachability(std::unique_ptr<SCNetworkReachability> reachability);

    std::unique_ptr<SCNetworkReachability> _reachability;
};

} // namespace engine
