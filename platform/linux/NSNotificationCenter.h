// The default notification centre: observers register a handler for a name;
// a posted notification reaches every observer of its name on the main
// queue (never on the posting thread), in registration order. Any thread may
// post; observers are added and removed on the main thread.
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

    // "NSConcreteNotification {name = ...; userInfo = {...}}" for log lines.
    std::string description() const;
    // An integer user-info entry, 0 when absent.
    int integerForKey(const std::string& key) const;
};

class NSNotificationCenter {
public:
    using Handler = std::function<void(const NSNotification&)>;

    static NSNotificationCenter& defaultCenter();

    void addObserver(const void* observer, const std::string& name, Handler handler);
    // Forgets the observer for that name (every name when name is empty).
    void removeObserver(const void* observer, const std::string& name = std::string());
    void postNotification(NSNotification notification);
    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    void deliver(const NSNotification& notification);

    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
};
