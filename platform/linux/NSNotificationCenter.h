// The default notification centre: observers register a handler for a name,
// optionally for one sender only; a posted notification reaches every
// matching observer on the main queue (never on the posting thread), in
// registration order. Any thread may post; observers are added and removed
// on the main thread.
//
// A sender is identified by an object it shares with its notifications, so
// a notification still queued when its sender goes away keeps that identity
// alive and can never be taken for one of a later sender at the same address.
#pragma once

#include "base/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NSNotification {
    std::string name;
    engine::ValueDict userInfo;
    // The sender's identity; null for notifications without a sender.
    std::shared_ptr<const void> object;

    // "NSConcreteNotification {name = ...; userInfo = {...}}" for log lines.
    std::string description() const;
    // An integer user-info entry, 0 when absent.
    int integerForKey(const std::string& key) const;
};

class NSNotificationCenter {
public:
    using Handler = std::function<void(const NSNotification&)>;

    static NSNotificationCenter& defaultCenter();

    // With a sender, only notifications whose object is that identity reach
    // the handler; without one, every notification of the name does.
    void addObserver(const void* observer, const std::string& name, Handler handler,
                     const void* sender = nullptr);
    // Forgets the observer for that name (every name when name is empty).
    void removeObserver(const void* observer, const std::string& name = std::string());
    void postNotification(NSNotification notification);
    // Main thread: delivers at once, inside the call, to the matching
    // observers (for a sender whose notifications must keep their order
    // with what it reports synchronously).
    void postNotificationNow(const NSNotification& notification) { deliver(notification); }
    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
        const void* sender;
    };
    void deliver(const NSNotification& notification);

    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
};
