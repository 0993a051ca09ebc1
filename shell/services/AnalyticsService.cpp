// The analytics service's logging default and the installed-service holder.
#include "shell/services/AnalyticsService.h"

#include "platform/linux/NSLog.h"

namespace {
// Function-local static holder shared by service() and install(), so both read and replace the
// same pointer; it starts empty until one of them fills it.
std::unique_ptr<AnalyticsService>& installed()
{
    static std::unique_ptr<AnalyticsService> service;
    return service;
}
} // namespace

// The application key is never written, and this line is logged even while log printing is off,
// because _logEnabled is not checked here.
void LoggingAnalytics::start(const std::string&, const std::string& channelId)
{
    NSLog("analytics: started for channel %s", channelId.c_str());
}

void LoggingAnalytics::economyEvent(const std::string& item, int amount, float totalPrice, const std::string& campaignId)
{
    if (_logEnabled)
        NSLog("analytics: economy %s x%d for %g (%s)", item.c_str(), amount, totalPrice, campaignId.c_str());
}

void LoggingAnalytics::questEvent(const std::string& quest, int taskState, const std::string& type)
{
    if (_logEnabled)
        NSLog("analytics: quest %s state %d type %s", quest.c_str(), taskState, type.c_str());
}

// The logged count is the dictionary's entry count, or 0 when data is nullopt; no key or value is
// written.
void LoggingAnalytics::customEvent(const std::string& name, const std::optional<engine::ValueDict>& data)
{
    if (_logEnabled)
        NSLog("analytics: event %s with %zu values", name.c_str(), data ? data->size() : 0);
}

// Only the account, server and level are logged; gender, age and role are not written.
void LoggingAnalytics::loginEvent(const std::string& accountId, int gender, const std::string& age,
                                  const std::string& serverId, int level, const std::string& role)
{
    if (_logEnabled)
        NSLog("analytics: login %s on %s level %d", accountId.c_str(), serverId.c_str(), level);
}

void LoggingAnalytics::registerEvent(const std::string& accountId, int gender, const std::string& age,
                                     const std::string& serverId, const std::string& accountType,
                                     const std::string& role)
{
    if (_logEnabled)
        NSLog("analytics: register %s on %s", accountId.c_str(), serverId.c_str());
}

// Makes a LoggingAnalytics on first use when nothing is installed; the reference stays valid only
// until install() replaces the service.
AnalyticsService& Analytics::service()
{
    if (!installed())
        installed() = std::make_unique<LoggingAnalytics>();
    return *installed();
}

// Destroys the previous service; installing nullptr makes the next service() call create a fresh
// logging default, with log printing on again.
void Analytics::install(std::unique_ptr<AnalyticsService> service)
{
    installed() = std::move(service);
}
