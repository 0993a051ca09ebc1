// Recording fakes of the shell's outside services, a recording service
// class for the forwarder, and a loopback HTTP peer that keeps what it
// receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "shell/SDKWrapper.h"
#include "shell/services/AnalyticsService.h"
#include "shell/services/ChannelAccountService.h"

namespace shelltest {

// Every call, in order, as text ("channel:login", "service:A:background", ...),
// shared by the fakes of one test.
inline std::vector<std::string>& journal()
{
    // A function-local static: one list for the whole test process, kept across tests unless a
    // test clears it.
    static std::vector<std::string> calls;
    return calls;
}

// Each result field is returned unchanged by its method, so a test sets the outcome it needs
// before the call.
class RecordingChannel : public ChannelAccountService {
public:
    int startResult = 0;
    // For example, `startResult` 0 with this field 3 posts the init-finished notification with 3
    // and then returns 0.
    int startNotificationError = 0;  // posted by start when it accepts; -1: posts nothing
    int loginResult = 0;
    int logoutResult = 0;
    int logins = 0;
    std::string uid = "u-42", nick = "Nick", token = "tok";
    int type = 12;
    std::optional<std::string> shortName;
    std::vector<std::pair<ChannelRoleRecord, bool>> roles;

    int start(const ChannelStartConfig&, const engine::ValueDict&) override
    {
        journal().push_back("channel:start");
        // Only an accepted start posts the notification, and it is posted before `start` returns.
        if (startResult == 0 && startNotificationError >= 0)
            postChannelNotification(kChannelInitFinishedNotification, startNotificationError);
        return startResult;
    }
    int login() override
    {
        // Counted apart from the journal, so repeated logins can be counted without parsing it.
        ++logins;
        journal().push_back("channel:login");
        return loginResult;
    }
    int logout() override { return logoutResult; }
    std::string userToken() override { return token; }
    std::string userId() override { return uid; }
    std::string userNickname() override { return nick; }
    int channelType() override { return type; }
    // Only the key `"channelshortname"` has a value, and even that one is empty unless a test sets
    // `shortName`.
    std::optional<std::string> configValue(const std::string& key) override
    {
        return key == "channelshortname" ? shortName : std::nullopt;
    }
    // Keeps every role update in call order, with whether it was a creation.
    void updateRole(const ChannelRoleRecord& role, bool create) override { roles.push_back({role, create}); }
    void showToolBar(int place) override { journal().push_back("channel:toolbar:" + std::to_string(place)); }
    void applicationWillResignActive() override { journal().push_back("channel:resign"); }
    void applicationDidBecomeActive() override { journal().push_back("channel:active"); }
    void applicationDidEnterBackground() override { journal().push_back("channel:background"); }
    void applicationWillEnterForeground() override { journal().push_back("channel:foreground"); }
    void applicationWillTerminate() override { journal().push_back("channel:terminate"); }
};

// Events go to this fake's own list, not to the shared journal.
class RecordingAnalytics : public AnalyticsService {
public:
    std::vector<std::string> events;
    // The key is not recorded, only the channel.
    void start(const std::string& key, const std::string& channel) override { events.push_back("start:" + channel); }
    void setLogEnabled(bool enabled) override { events.push_back(enabled ? "log:on" : "log:off"); }
    void economyEvent(const std::string& item, int amount, float price, const std::string& campaign) override
    {
        // `std::to_string` prints a float with six decimals, so a price of 0.5 appears as
        // `"0.500000"`.
        events.push_back("economy:" + item + ":" + std::to_string(amount) + ":" + std::to_string(price) + ":" + campaign);
    }
    void questEvent(const std::string& quest, int state, const std::string& type) override
    {
        events.push_back("quest:" + quest + ":" + std::to_string(state) + ":" + type);
    }
    void customEvent(const std::string& name, const std::optional<engine::ValueDict>& data) override
    {
        // Records the field count of the data, or `"nil"` when none was given.
        events.push_back("custom:" + name + ":" + (data ? std::to_string(data->size()) : std::string("nil")));
    }
    void loginEvent(const std::string& account, int gender, const std::string& age, const std::string& server,
                    int level, const std::string& role) override
    {
        events.push_back("login:" + account + ":" + std::to_string(gender) + ":" + age + ":" + server + ":" +
                         std::to_string(level) + ":" + role);
    }
    void registerEvent(const std::string& account, int gender, const std::string& age, const std::string& server,
                       const std::string& type, const std::string& role) override
    {
        events.push_back("register:" + account + ":" + std::to_string(gender) + ":" + age + ":" + server + ":" +
                         type + ":" + role);
    }
};

// A service class that takes the calls it is told to.
class RecordingService : public SDKService {
public:
    // The `calls` list is the set of lifecycle calls this service says it answers.
    RecordingService(std::string name, std::vector<ServiceLifecycleCall> calls)
        : _name(std::move(name)), _calls(std::move(calls)) {}
    bool respondsTo(ServiceLifecycleCall call) const override
    {
        for (auto c : _calls)
            if (c == call)
                return true;
        return false;
    }
    void handle(ServiceLifecycleCall call, const engine::ValueDict*) override
    {
        // The table maps each call's integer value to its journal word, so its order must follow
        // the enumeration's order.
        static const char* names[] = {"launch", "active", "resign", "background", "foreground", "terminate"};
        journal().push_back("service:" + _name + ":" + names[static_cast<int>(call)]);
    }
    std::string description() const override { return "<" + _name + ">"; }

private:
    std::string _name;
    std::vector<ServiceLifecycleCall> _calls;
};

// Loopback HTTP peer: answers every request with 200 "ok" (or, when silent,
// accepts and never answers) and keeps each request's method line and body.
class HttpPeer {
public:
    struct Request {
        std::string line;
        std::string body;
    };

    // Answers `replyBody` (by default "ok") to every request.
    explicit HttpPeer(bool silent = false, std::string replyBody = "ok")
        : _silent(silent), _replyBody(std::move(replyBody))
    {
        // Port 0 lets the kernel choose a free loopback port, and `getsockname` reads back the one
        // chosen.
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        _port = ntohs(addr.sin_port);
        listen(_listener, 8);
        // The serving thread starts last, once `_port` and the listener are ready.
        _thread = std::thread([this] { serve(); });
    }
    ~HttpPeer()
    {
        // Shutting the listener makes a blocked `accept` fail so `serve` returns; the held sockets
        // are closed only after `join`, when nothing else touches `_held`.
        _stopping = true;
        shutdown(_listener, SHUT_RDWR);
        close(_listener);
        _thread.join();
        for (int fd : _held)
            close(fd);
    }

    int port() const { return _port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }

    // Waits up to `seconds` (by default far beyond any load) for the n-th
    // request.
    bool waitFor(size_t count, double seconds = 240)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate is checked under the lock, so requests that arrived before the wait still
        // count; answers false on timeout.
        return _arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return _requests.size() >= count; });
    }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Answers a copy, taken under the lock, so the caller never reads the vector while `serve`
        // appends to it.
        return _requests;
    }

private:
    void serve()
    {
        // Connections are handled one at a time, in the order `accept` returns them.
        while (!_stopping) {
            int fd = accept(_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            // A silent peer keeps the connection open and unanswered until the peer is destroyed,
            // so the client sees no reply at all.
            if (_silent) {
                _held.push_back(fd);
                continue;
            }
            std::string data;
            char buf[4096];
            size_t headerEnd = std::string::npos;
            size_t length = 0;
            // Reads until the headers and the declared body length are in, or until the client
            // closes or a read fails.
            while (true) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                data.append(buf, static_cast<size_t>(n));
                // The headers are lowercased so the length header is found in any case; e.g.
                // `"Content-Length: 12"` leaves `" 12"` after the 15-character name, which `stoul`
                // reads as 12.
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    std::string headers = data.substr(0, headerEnd);
                    for (auto& c : headers)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    size_t at = headers.find("content-length:");
                    if (at != std::string::npos)
                        length = std::stoul(headers.substr(at + 15));
                }
                // With `headerEnd` 100 and `length` 12, reading stops once 116 bytes are in.
                if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length)
                    break;
            }
            Request request;
            // Everything before the first CRLF, e.g. the method, path and version.
            request.line = data.substr(0, data.find("\r\n"));
            if (headerEnd != std::string::npos)
                request.body = data.substr(headerEnd + 4, length);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(_replyBody.size()) +
                                      "\r\nConnection: close\r\n\r\n" + _replyBody;
            for (size_t sent = 0; sent < reply.size();) {
                // `MSG_NOSIGNAL` turns a vanished client into a failed send instead of a
                // `SIGPIPE`; the loop resends after partial writes.
                ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
            // Recorded only after the reply is sent and the socket closed, so a successful
            // `waitFor` means the client has had its answer.
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.push_back(request);
            _arrived.notify_all();
        }
    }

    bool _silent;
    std::string _replyBody;
    int _listener = -1;
    int _port = 0;
    // Atomic because the destructor sets it on another thread while `serve` reads it.
    std::atomic<bool> _stopping{false};
    std::thread _thread;
    std::vector<int> _held;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<Request> _requests;
};

} // namespace shelltest
