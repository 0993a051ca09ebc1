// The publishing firm's statistics reporter: one small JSON report per
// event (start-up, login started, login finished, role created or updated,
// logout), POSTed to the configured statistics endpoint on a worker thread
// with a 5 second time-out. Each report carries the session record's
// channel, user and role values and the device's common fields. The outcome
// is logged from the reply (success, failure or time-out); the caller only
// learns whether the report could be queued.
//
// Report methods run on the main thread; the worker only sends and logs.
#pragma once

#include <map>
#include <optional>
#include <string>

// The session record of the reporter (never shown; a holder of values).
class QBDataInfo {
public:
    static QBDataInfo& defaultInstance();

    std::optional<std::string> productCode;
    std::optional<std::string> sdkChannelId;
    std::optional<std::string> sdkUserNick;
    std::optional<std::string> sdkChannelUID;
    std::optional<std::string> serverId;
    std::optional<std::string> serverName;
    std::optional<std::string> gameRoleName;
    std::optional<std::string> gameRoleID;
    std::optional<std::string> vipLevel;
    std::optional<std::string> gameUserLevel;

    // Forgets every value (tests).
    void reset() { *this = QBDataInfo(); }
};

class Ravevid {
public:
    // Fields of one report; a field without a value is left out.
    using Report = std::map<std::string, std::string>;

    static Ravevid& defaultInstance();

    // The statistics host ("http://host:port"); the report paths are
    // appended. Set by the shell from its settings.
    static void setEndpoint(const std::string& endpoint);
    static const std::string& endpoint();

    void InitPost(const std::string& unused, const std::optional<std::string>& channelCode);
    void LoginStartPost();
    void LoginFinishPost(const std::optional<std::string>& userId, const std::optional<std::string>& userNick);
    void SetdataPostWithState(const std::optional<std::string>& state, const std::optional<std::string>& roleId,
                              const std::optional<std::string>& roleName, const std::optional<std::string>& serverId,
                              const std::optional<std::string>& serverName,
                              const std::optional<std::string>& gameUserLevel,
                              const std::optional<std::string>& vipLevel);
    void LogoutPost();

    // Adds the common fields and returns the same report.
    static Report& PostDic(Report& report);
    // Queues the request: 0 when queued, -1 when the report cannot be
    // written as JSON, -2 when there is nowhere to send it.
    static int httpRequestAsyn(const Report& report, const std::string& url, bool isPost);
    // Logs the outcome of a report.
    void postmassage(int result);

    // Shows a splash image over the game and hides the game's view; two
    // seconds later the game fades in over two more, then the image goes.
    static void setAppSplash(const std::optional<std::string>& imageName);

    // Adds the class methods of the reporter and its session record that
    // scripts can call through the bridge. PostDic: and
    // httpRequestAsyn:URL:isPost: stay out: they take a dictionary, which
    // the bridge never makes from a script value.
    static void registerBridgeMethods();

    // Seconds before a request gives up: kTimeoutSeconds unless set
    // otherwise (tests give a peer that answers far longer, so that a busy
    // machine cannot turn its report into a time-out).
    static constexpr long kTimeoutSeconds = 5;
    static void setTimeoutSeconds(long seconds);
    // Waits until every queued report was sent and logged (tests).
    static void waitUntilIdle();

private:
    Ravevid() = default;
};
