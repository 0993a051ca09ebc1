// The channel account service's offline default and the installed-service holder.
#include "shell/services/ChannelAccountService.h"

#include "platform/linux/NSLog.h"
#include "platform/linux/NSNotificationCenter.h"

const char* const kChannelInitFinishedNotification = "ChannelInitFinishedNotification";
const char* const kChannelLoginFinishedNotification = "ChannelLoginFinishedNotification";
const char* const kChannelLogoutFinishedNotification = "ChannelLogoutFinishedNotification";

namespace {
// Function-local static holder shared by service(), install() and isInstalled(); it stays empty
// until one of them fills it.
std::unique_ptr<ChannelAccountService>& installed()
{
    static std::unique_ptr<ChannelAccountService> service;
    return service;
}
} // namespace

// The user info carries "error" as an integer Value; for example,
// postChannelNotification(kChannelLoginFinishedNotification, 0) reports a successful login.
void postChannelNotification(const char* name, int error)
{
    NSNotification notification;
    notification.name = name;
    notification.userInfo["error"] = engine::Value(error);
    NSNotificationCenter::defaultCenter().postNotification(std::move(notification));
}

// Always answers 0 and posts init-finished with error 0; the config and launch options are
// ignored.
int OfflineChannelAccount::start(const ChannelStartConfig&, const engine::ValueDict&)
{
    // The product key and code identify the build to the remote service,
    // which this default does not reach: they are neither used nor logged.
    NSLog("channel (offline): start");
    postChannelNotification(kChannelInitFinishedNotification, 0);
    return 0;
}

int OfflineChannelAccount::login()
{
    NSLog("channel (offline): login");
    // Set before posting, so an observer of the login notification already gets the user's token,
    // id and nickname instead of empty strings.
    _loggedIn = true;
    postChannelNotification(kChannelLoginFinishedNotification, 0);
    return 0;
}

int OfflineChannelAccount::logout()
{
    NSLog("channel (offline): logout");
    // From here on userToken, userId and userNickname answer empty strings.
    _loggedIn = false;
    postChannelNotification(kChannelLogoutFinishedNotification, 0);
    return 0;
}

// Answers only string values; a missing key, or a value of another type such as a number, gives
// nullopt rather than its text.
std::optional<std::string> OfflineChannelAccount::configValue(const std::string& key)
{
    auto found = _user.config.find(key);
    if (found == _user.config.end() || found->second.type() != engine::Value::Type::String)
        return std::nullopt;
    return found->second.stringValue();
}

void OfflineChannelAccount::updateRole(const ChannelRoleRecord& role, bool create)
{
    NSLog("channel (offline): role %s %s on %s", create ? "created" : "updated", role.roleName.c_str(),
          role.serverName.c_str());
}

void OfflineChannelAccount::showToolBar(int place)
{
    NSLog("channel (offline): tool bar at %d", place);
}

// Makes the offline default with a default-constructed user on first use when nothing is
// installed.
ChannelAccountService& ChannelAccount::service()
{
    if (!installed())
        installed() = std::make_unique<OfflineChannelAccount>();
    return *installed();
}

void ChannelAccount::install(std::unique_ptr<ChannelAccountService> service)
{
    installed() = std::move(service);
}

// Also true after any service() call, since that call installs the offline default.
bool ChannelAccount::isInstalled()
{
    return installed() != nullptr;
}
