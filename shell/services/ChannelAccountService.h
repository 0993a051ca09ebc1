// The channel account service: the publishing channel's login, logout,
// account switch and role reports. It is an outside service, so the shell
// talks to it through this interface; the installed service is the offline
// default unless the host or a test installs another.
//
// Results of start, login and logout arrive later as notifications of the
// default notification centre (delivered on the main queue) whose user info
// holds "error": an integer, 0 for success. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Value.h"

extern const char* const kChannelInitFinishedNotification;
extern const char* const kChannelLoginFinishedNotification;
extern const char* const kChannelLogoutFinishedNotification;

struct ChannelStartConfig {
    std::string productKey;   // 8 decimal digits, fixed for the build
    std::string productCode;  // 32 decimal digits, fixed for the build
};

struct ChannelRoleRecord {
    std::string serverName, roleName, serverId, roleId, balance, vipLevel, level, partyName, createTime;
};

class ChannelAccountService {
public:
    virtual ~ChannelAccountService() = default;

    // 0 when the start was accepted; the outcome follows as the
    // init-finished notification.
    virtual int start(const ChannelStartConfig& config, const engine::ValueDict& launchOptions) = 0;
    // 0 when started; the outcome follows as a notification.
    virtual int login() = 0;
    virtual int logout() = 0;

    virtual std::string userToken() = 0;
    virtual std::string userId() = 0;
    virtual std::string userNickname() = 0;
    virtual int channelType() = 0;
    virtual std::optional<std::string> configValue(const std::string& key) = 0;
    virtual void updateRole(const ChannelRoleRecord& role, bool create) = 0;
    virtual void showToolBar(int place) = 0;

    // The application delegate's calls, passed on; results are ignored.
    virtual void applicationWillResignActive() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
    virtual void didRegisterForRemoteNotifications(const std::string& deviceToken) {}
    virtual void didFailToRegisterForRemoteNotifications(const std::string& error) {}
    virtual void didReceiveRemoteNotification(const engine::ValueDict& userInfo) {}
    virtual unsigned supportedInterfaceOrientations() { return 2; }
    virtual bool openURL(const std::string& url, const engine::ValueDict& options) { return false; }
    virtual bool continueUserActivity(const std::string& activityType) { return false; }
};

struct OfflineChannelUser {
    std::string id = "offline-user";
    std::string nickname = "offline";
    std::string token = "offline-token";
    int channelType = 0;
    engine::ValueDict config;  // configuration values by key
};

// The offline default: every start, login and logout succeeds at once (its
// notification follows on the main queue) with the user given by the
// settings. Nothing leaves the process; each call writes one log line.
class OfflineChannelAccount : public ChannelAccountService {
public:
    using User = OfflineChannelUser;
    explicit OfflineChannelAccount(User user = User()) : _user(std::move(user)) {}

    int start(const ChannelStartConfig& config, const engine::ValueDict& launchOptions) override;
    int login() override;
    int logout() override;
    std::string userToken() override { return _loggedIn ? _user.token : std::string(); }
    std::string userId() override { return _loggedIn ? _user.id : std::string(); }
    std::string userNickname() override { return _loggedIn ? _user.nickname : std::string(); }
    int channelType() override { return _user.channelType; }
    std::optional<std::string> configValue(const std::string& key) override;
    void updateRole(const ChannelRoleRecord& role, bool create) override;
    void showToolBar(int place) override;

private:
    User _user;
    bool _loggedIn = false;
};

class ChannelAccount {
public:
    // The installed service (the offline default is made on first use).
    static ChannelAccountService& service();
    static void install(std::unique_ptr<ChannelAccountService> service);
    static bool isInstalled();
};

// Posts a channel notification with {"error": error}.
void postChannelNotification(const char* name, int error);
