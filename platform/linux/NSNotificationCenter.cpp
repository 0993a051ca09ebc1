// Notifications delivered on the main queue.
#include "platform/linux/NSNotificationCenter.h"

#include "platform/linux/RunLoop.h"

#include <algorithm>

std::string NSNotification::description() const
{
    std::string text = "NSConcreteNotification {name = " + name + "; userInfo = {";
    std::vector<std::string> keys;
    for (const auto& entry : userInfo)
        keys.push_back(entry.first);
    // Sorting makes the text the same whatever order userInfo iterates in, e.g. keys b and a
    // always read " a = ...; b = ...;".
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys)
        text += " " + key + " = " + userInfo.at(key).stringValue() + ";";
    return text + " }}";
}

int NSNotification::integerForKey(const std::string& key) const
{
    auto found = userInfo.find(key);
    // A missing key and a stored 0 both give 0, so callers cannot tell them apart.
    return found == userInfo.end() ? 0 : found->second.intValue();
}

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    static NSNotificationCenter center;
    return center;
}

void NSNotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler,
                                       const void* sender)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Each registration gets its own shared handler, whose pointer deliver uses to check that a
    // snapshotted entry is still registered, even when the same observer registers again under the
    // same name.
    _entries.push_back({observer, name, std::make_shared<Handler>(std::move(handler)), sender});
}

void NSNotificationCenter::removeObserver(const void* observer, const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [&](const Entry& e) {
                                      // An empty name removes every entry of this observer;
                                      // otherwise only entries of that name go, duplicates
                                      // included.
                                      return e.observer == observer && (name.empty() || e.name == name);
                                  }),
                   _entries.end());
}

size_t NSNotificationCenter::observerCount(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<size_t>(
        std::count_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.name == name; }));
}

void NSNotificationCenter::postNotification(NSNotification notification)
{
    // Shared storage keeps the notification, and with it the sender's identity object, alive until
    // the main queue runs the delivery.
    auto shared = std::make_shared<NSNotification>(std::move(notification));
    RunLoop::main().dispatchAsync([this, shared] { deliver(*shared); });
}

void NSNotificationCenter::deliver(const NSNotification& notification)
{
    // Handlers may add or remove observers: run from a snapshot, skipping
    // any that was removed by an earlier handler of this delivery.
    std::vector<Entry> snapshot;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // An entry without a sender takes any notification of the name; an entry with one matches
        // only a notification whose object is that same pointer.
        for (const auto& e : _entries)
            if (e.name == notification.name && (!e.sender || e.sender == notification.object.get()))
                snapshot.push_back(e);
    }
    for (const auto& e : snapshot) {
        bool stillThere = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Rechecked under the lock for each handler, because an earlier handler of this
            // delivery may have removed it.
            for (const auto& current : _entries)
                if (current.handler == e.handler)
                    stillThere = true;
        }
        // Handlers run without the lock, so they may add or remove observers; observers added now
        // wait for the next post.
        if (stillThere)
            (*e.handler)(notification);
    }
}
