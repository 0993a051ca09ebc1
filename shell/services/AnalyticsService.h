// The game-analytics service: economy, quest, custom, login and register
// events. An outside service behind this interface; the installed service is
// a logging default unless the host or a test installs another. Main thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Value.h"

class AnalyticsService {
public:
    virtual ~AnalyticsService() = default;
    virtual void start(const std::string& appKey, const std::string& channelId) = 0;
    virtual void setLogEnabled(bool enabled) = 0;
    virtual void economyEvent(const std::string& item, int amount, float totalPrice, const std::string& campaignId) = 0;
    // taskState: 0, 1 or 2.
    virtual void questEvent(const std::string& quest, int taskState, const std::string& type) = 0;
    // data: nullopt when the event carries no dictionary.
    virtual void customEvent(const std::string& name, const std::optional<engine::ValueDict>& data) = 0;
    // gender: 0 or 1.
    virtual void loginEvent(const std::string& accountId, int gender, const std::string& age,
                            const std::string& serverId, int level, const std::string& role) = 0;
    virtual void registerEvent(const std::string& accountId, int gender, const std::string& age,
                               const std::string& serverId, const std::string& accountType,
                               const std::string& role) = 0;
};

// Writes one log line per event (while its log printing is on); the
// application key is never written.
class LoggingAnalytics : public AnalyticsService {
public:
    void start(const std::string& appKey, const std::string& channelId) override;
    void setLogEnabled(bool enabled) override { _logEnabled = enabled; }
    void economyEvent(const std::string& item, int amount, float totalPrice, const std::string& campaignId) override;
    void questEvent(const std::string& quest, int taskState, const std::string& type) override;
    void customEvent(const std::string& name, const std::optional<engine::ValueDict>& data) override;
    void loginEvent(const std::string& accountId, int gender, const std::string& age, const std::string& serverId,
                    int level, const std::string& role) override;
    void registerEvent(const std::string& accountId, int gender, const std::string& age, const std::string& serverId,
                       const std::string& accountType, const std::string& role) override;

private:
    bool _logEnabled = true;
};

class Analytics {
public:
    static AnalyticsService& service();
    static void install(std::unique_ptr<AnalyticsService> service);
};
