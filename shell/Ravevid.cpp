// The statistics reporter over libcurl on one worker thread.
#include "shell/Ravevid.h"

#include <curl/curl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/linux/DeviceIdentity.h"
#include "platform/linux/NSLog.h"
#include "platform/linux/NSThread.h"
#include "platform/linux/ObjcRuntime.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIDevice.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"

namespace {

// The window's root view, when its controller has loaded it.
UIView* loadedRootView(UIWindow* window)
{
    // view() is called only once isViewLoaded is true; otherwise the answer is null, as it is for
    // a null window or a window without a root controller.
    UIViewController* controller = window ? window->rootViewController() : nullptr;
    return controller && controller->isViewLoaded() ? controller->view() : nullptr;
}

constexpr const char* kReporterVersion = "1.2.0";
constexpr const char* kInitPath = "/v2/sdk_init";
constexpr const char* kLoginPath = "/v2/user_login";
constexpr const char* kRolePath = "/v2/role";
constexpr const char* kLogoutPath = "/v2/user_logout";

// Kept without trailing slashes by setEndpoint. While empty, httpRequestAsyn logs each report but
// queues none.
std::string gEndpoint;
// Read by the sender's thread for each request.
std::atomic<long> gTimeoutSeconds{Ravevid::kTimeoutSeconds};

// One queued report: its URL already percent-encoded and its JSON body, sent as a POST unless
// isPost is false.
struct Request {
    std::string url;
    std::string body;
    bool isPost = true;
};

// The worker that sends the reports in order. It is never torn down: a
// report still in flight at exit is lost, as it would be on the device.
class Sender {
public:
    static Sender& shared()
    {
        // Allocated once and never deleted, so the detached worker can still use it while static
        // objects are destroyed at exit.
        static Sender* sender = new Sender();
        return *sender;
    }

    void enqueue(Request request)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The worker thread starts with the first report rather than at launch. The flag is set
        // under the mutex, so only one thread is ever started.
        if (!_started) {
            _started = true;
            std::thread([this] { run(); }).detach();
        }
        _queue.push_back(std::move(request));
        // _pending counts queued reports plus the one being sent. It drops only after send
        // returns, so waitUntilIdle also waits for the report in flight.
        ++_pending;
        _wake.notify_all();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _idle.wait(lock, [this] { return _pending == 0; });
    }

private:
    Sender() = default;

    void run()
    {
        // Here rather than on the main thread that queues the first report:
        // it loads libcurl and its TLS library and reads the system's
        // certificates.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        while (true) {
            Request request;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                // Sleeps until a report is queued. The lock is released before send, so the main
                // thread can go on queuing during a slow request.
                _wake.wait(lock, [this] { return !_queue.empty(); });
                request = std::move(_queue.front());
                _queue.pop_front();
            }
            send(request);
            std::lock_guard<std::mutex> lock(_mutex);
            --_pending;
            _idle.notify_all();
        }
    }

    // What is kept of a reply: it is only logged, so a server that sends
    // more than this cannot make the reporter hold it all.
    static constexpr size_t kMaxReplyBytes = 64 * 1024;

    struct Reply {
        std::string text;
        bool cut = false;
    };

    // Keeps the first kMaxReplyBytes and then stops the transfer.
    static size_t collect(char* data, size_t size, size_t count, void* out)
    {
        // libcurl hands over size times count bytes per call, and returning fewer stops the
        // transfer with CURLE_WRITE_ERROR. With 65000 bytes kept and a 64 KiB limit, a 1000-byte
        // chunk keeps 536 bytes, marks the reply cut and returns 0.
        auto* reply = static_cast<Reply*>(out);
        const size_t bytes = size * count;
        const size_t room = kMaxReplyBytes - reply->text.size();
        if (bytes > room) {
            reply->text.append(data, room);
            reply->cut = true;
            return 0;
        }
        reply->text.append(data, bytes);
        return bytes;
    }

    static void send(const Request& request)
    {
        CURL* curl = curl_easy_init();
        Reply reply;
        CURLcode code = CURLE_FAILED_INIT;
        if (curl) {
            curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
            // Only http and https are allowed, and the peer's certificate and host name are
            // verified. NOSIGNAL keeps libcurl from using signals for its timeouts, which it needs
            // on a worker thread.
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            // The timeout is read per request, so setTimeoutSeconds applies to every report sent
            // after it, even one already queued.
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, gTimeoutSeconds.load());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sender::collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
            // An empty Expect header stops libcurl from adding "Expect: 100-continue" to larger
            // bodies, so the body goes out without waiting for the server's go-ahead.
            struct curl_slist* headers = curl_slist_append(nullptr, "Expect:");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            if (request.isPost) {
                curl_easy_setopt(curl, CURLOPT_POST, 1L);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
                // The size is given explicitly, so the body is sent by length rather than up to a
                // terminator. The request outlives curl_easy_perform, so the body pointer stays
                // valid throughout.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
            }
            code = curl_easy_perform(curl);
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
        }
        // A reply cut at the limit still means the report arrived.
        const bool arrived = code == CURLE_OK || (code == CURLE_WRITE_ERROR && reply.cut);
        NSLog("--block回调数据--%s---%d", NSThread::currentDescription().c_str(),
              arrived ? static_cast<int>(reply.text.size()) : 0);
        if (arrived)
            NSLog("请求-->%s%s", reply.text.c_str(), reply.cut ? " (reply cut at 64 KiB)" : "");
        else
            NSLog("RaveVID-->统计请求失败");
        // Uses the same codes as httpRequestAsyn: 0 for arrived, -3 for timed out and -2 for any
        // other failure. postmassage runs here, on the worker thread.
        Ravevid::defaultInstance().postmassage(arrived ? 0 : (code == CURLE_OPERATION_TIMEDOUT ? -3 : -2));
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Request> _queue;
    size_t _pending = 0;
    bool _started = false;
};

// The characters a URL query may hold unescaped.
std::string percentEncodeQuery(const std::string& text)
{
    static const char* kAllowed = "-._~!$&'()*+,;=:@/?";
    std::string out;
    for (unsigned char c : text) {
        // The c check is needed because strchr also matches the terminating NUL, so a zero byte
        // would otherwise pass unescaped. Every other byte outside the set, each byte of a
        // multi-byte UTF-8 character included, becomes %XX: a space gives "%20".
        if (std::isalnum(c) || (c && std::strchr(kAllowed, c))) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string describe(const Ravevid::Report& report)
{
    // Builds text for the log only: one "key = value;" line per field in the report's iteration
    // order, inside braces.
    std::string text = "{\n";
    for (const auto& field : report)
        text += "    " + field.first + " = " + field.second + ";\n";
    return text + "}";
}

void put(Ravevid::Report& report, const char* key, const std::optional<std::string>& value)
{
    // An empty optional leaves the key out entirely rather than writing an empty value.
    if (value)
        report[key] = *value;
}

std::string orNone(const std::optional<std::string>& value)
{
    return value ? *value : std::string("无");
}

} // namespace

QBDataInfo& QBDataInfo::defaultInstance()
{
    // A function-local static made on first use and kept for the process; the reporting methods
    // read and write its fields.
    static QBDataInfo info;
    return info;
}

Ravevid& Ravevid::defaultInstance()
{
    static Ravevid reporter;
    return reporter;
}

void Ravevid::setEndpoint(const std::string& endpoint)
{
    gEndpoint = endpoint;
    // Trailing slashes are removed so that endpoint() plus a path such as "/v2/role" has a single
    // slash between them; a base ending in "//" loses both.
    while (!gEndpoint.empty() && gEndpoint.back() == '/')
        gEndpoint.pop_back();
}

const std::string& Ravevid::endpoint()
{
    return gEndpoint;
}

void Ravevid::setTimeoutSeconds(long seconds)
{
    gTimeoutSeconds = seconds;
}

// The first argument is unused. The channel code is stored even when the report is then refused; a
// product code that is missing or 12 bytes or longer is logged and no report is made.
void Ravevid::InitPost(const std::string&, const std::optional<std::string>& channelCode)
{
    NSLog("RaveVID-->初始化版本%s", kReporterVersion);
    QBDataInfo& info = QBDataInfo::defaultInstance();
    info.sdkChannelId = channelCode;
    info.productCode = DeviceIdentity::shared().infoDictionaryValue("QBGameId");
    if (!info.productCode) {
        NSLog("RaveVID-->plist中QBGameId未设置或错误");
        return;
    }
    if (info.productCode->size() >= 12) {
        NSLog("RaveVID-->plist中QBGameId格式错误");
        return;
    }
    Report report{{"type", "success"}};
    int result = httpRequestAsyn(PostDic(report), endpoint() + kInitPath, true);
    // A nonzero result means nothing was queued and is logged now. A 0 is logged later by the
    // worker, once the request ends.
    if (result != 0)
        postmassage(result);
}

void Ravevid::LoginStartPost()
{
    Report report{{"type", "start"}};
    int result = httpRequestAsyn(PostDic(report), endpoint() + kLoginPath, true);
    if (result != 0)
        postmassage(result);
}

void Ravevid::LoginFinishPost(const std::optional<std::string>& userId, const std::optional<std::string>& userNick)
{
    QBDataInfo& info = QBDataInfo::defaultInstance();
    // Stored so that later role and logout reports carry the user's id and nick.
    info.sdkChannelUID = userId;
    info.sdkUserNick = userNick;
    Report report{{"type", "success"}};
    put(report, "user_id", userId);
    put(report, "platform_id", userId);
    put(report, "user_name", userNick);
    put(report, "platform_username", userNick);
    int result = httpRequestAsyn(PostDic(report), endpoint() + kLoginPath, true);
    if (result != 0)
        postmassage(result);
}

void Ravevid::SetdataPostWithState(const std::optional<std::string>& state, const std::optional<std::string>& roleId,
                                   const std::optional<std::string>& roleName,
                                   const std::optional<std::string>& serverId,
                                   const std::optional<std::string>& serverName,
                                   const std::optional<std::string>& gameUserLevel,
                                   const std::optional<std::string>& vipLevel)
{
    QBDataInfo& info = QBDataInfo::defaultInstance();
    info.gameRoleID = roleId;
    info.gameRoleName = roleName;
    info.serverId = serverId;
    info.serverName = serverName;
    info.gameUserLevel = gameUserLevel;
    info.vipLevel = vipLevel;

    Report report;
    // Only these three states set type; any other or missing state sends the report without one.
    if (state && (*state == "create" || *state == "set" || *state == "levelup"))
        report["type"] = *state;
    put(report, "role_id", roleId);
    put(report, "role_name", roleName);
    put(report, "server_id", serverId);
    put(report, "server_name", serverName);
    put(report, "level", gameUserLevel);
    put(report, "vip_level", vipLevel);
    // Unlike the put calls above, these four fields are always present, holding the placeholder
    // when no login supplied them.
    report["user_id"] = orNone(info.sdkChannelUID);
    report["user_name"] = orNone(info.sdkUserNick);
    report["platform_id"] = orNone(info.sdkChannelUID);
    report["platform_username"] = orNone(info.sdkUserNick);
    int result = httpRequestAsyn(PostDic(report), endpoint() + kRolePath, true);
    if (result != 0)
        postmassage(result);
}

void Ravevid::LogoutPost()
{
    QBDataInfo& info = QBDataInfo::defaultInstance();
    Report report{{"type", "start"}};
    put(report, "user_id", info.sdkChannelUID);
    put(report, "user_name", info.sdkUserNick);
    put(report, "platform_id", info.sdkChannelUID);
    put(report, "platform_username", info.sdkUserNick);
    int result = httpRequestAsyn(PostDic(report), endpoint() + kLogoutPath, true);
    if (result != 0)
        postmassage(result);
}

Ravevid::Report& Ravevid::PostDic(Report& report)
{
    // Seeded once from random_device and used only for the session_id suffix.
    static std::mt19937 random(std::random_device{}());
    QBDataInfo& info = QBDataInfo::defaultInstance();
    DeviceIdentity& device = DeviceIdentity::shared();
    const std::string vendor = device.identifierForVendor();
    const std::string time = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string systemName = device.systemName();
    const std::string systemVersion = UIDevice::currentDevice().systemVersion();

    // Adds the fields every report shares, overwriting any the caller set under the same key, and
    // returns the very report it was given.
    put(report, "product_code", info.productCode);
    report["channel_code"] = "Velmo";
    report["time"] = time;
    report["real_channel_code"] = info.sdkChannelId.value_or("1200");
    report["device_id"] = vendor.empty() ? "***" : vendor;
    report["device_name"] = systemName.empty() ? "***" : systemName;
    report["device_os_v"] = systemVersion.empty() ? "***" : systemVersion;
    report["sdk_v"] = "1.0.0";
    report["sdk_sub_v"] = "0";
    report["channel_sdk_v"] = "***";
    report["product_v"] = device.infoDictionaryValue("CFBundleVersion").value_or("0");
    // Built fresh for each report: the vendor id, then seconds since the epoch, then a draw from 0
    // to 99999. Vendor "A", time 1000 and draw 42 give "A100042".
    report["session_id"] = vendor + time + std::to_string(std::uniform_int_distribution<int>(0, 99999)(random));
    report["debug"] = "fail";
    report["ad_id"] = device.advertisingIdentifier();
    return report;
}

int Ravevid::httpRequestAsyn(const Report& report, const std::string& url, bool isPost)
{
    // The path is the URL with the endpoint prefix cut off by length, so the endpoint plus
    // "/v2/role" gives "/v2/role". The path picks the log line, and an unknown path logs nothing.
    const std::string path = url.size() > endpoint().size() ? url.substr(endpoint().size()) : url;
    const char* line = nullptr;
    if (path == kInitPath)
        line = "RaveVID-->初始化数据统计：%s";
    else if (path == kLoginPath)
        line = report.count("type") && report.at("type") == "success" ? "RaveVID-->登录完成数据统计：%s"
                                                                       : "RaveVID-->登录开始数据统计：%s";
    else if (path == kRolePath)
        line = "RaveVID-->角色上报数据统计：%s";
    else if (path == kLogoutPath)
        line = "RaveVID-->注销账号数据统计：%s";
    if (line)
        NSLog(line, describe(report).c_str());

    rapidjson::StringBuffer buffer;
    // kWriteValidateEncodingFlag makes the writer refuse a key or value that is not valid UTF-8,
    // so such a report returns -1 and is never queued.
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        writer(buffer);
    bool written = writer.StartObject();
    for (const auto& field : report) {
        written = written && writer.Key(field.first.c_str(), static_cast<rapidjson::SizeType>(field.first.size()));
        written = written && writer.String(field.second.c_str(), static_cast<rapidjson::SizeType>(field.second.size()));
    }
    written = written && writer.EndObject();
    if (!written) {
        NSLog("json format error reason %s", "The data couldn’t be written because it isn’t in the correct format.");
        return -1;
    }
    // The report has already been logged above; with no endpoint it returns -2 without queuing.
    if (endpoint().empty()) {
        NSLog("RaveVID-->statistics endpoint is not configured; report not sent");
        return -2;
    }
    // Returning 0 means only that the report was queued; whether it arrived is logged later by the
    // worker.
    Sender::shared().enqueue({percentEncodeQuery(url), std::string(buffer.GetString(), buffer.GetSize()), isPost});
    return 0;
}

void Ravevid::postmassage(int result)
{
    // The default case also covers the -3 that the worker passes for a timeout.
    switch (result) {
    case 0: NSLog("RaveVID-->发送数据统计成功"); break;
    case -1: NSLog("RaveVID-->发送统计Json数据错误"); break;
    case -2: NSLog("RaveVID-->发送数据统计失败"); break;
    default: NSLog("RaveVID-->发送数据统计超时"); break;
    }
}

void Ravevid::setAppSplash(const std::optional<std::string>& imageName)
{
    // With no image name or no key window nothing changes, and the game's view stays visible.
    if (!imageName)
        return;
    UIWindow* window = UIWindow::keyWindow();
    if (!window)
        return;
    // The game's view is hidden under the image and faded back in later.
    if (UIView* root = loadedRootView(window))
        root->setAlpha(0);
    auto splash = std::make_shared<UIOverlay>(UISplashImage{*imageName});
    // The overlay covers the whole screen at full opacity above the game's view, which was hidden
    // just before.
    splash->frame = UIScreen::mainScreen().bounds();
    splash->alpha = 1;
    window->addSubview(splash);
    // Two seconds of splash, then the game fades in over two more; the
    // image goes when the fade ends. The window is looked up again each
    // time: it may be gone by then.
    constexpr double kFadeSeconds = 2.0;
    RunLoop::main().performAfterDelay(
        [splash] {
            UIView* root = loadedRootView(UIWindow::keyWindow());
            // If no loaded root view is found after two seconds, the splash is removed at once
            // without a fade.
            if (!root) {
                UIWindow::removeFromSuperview(splash);
                return;
            }
            root->animateAlpha(1.0f, kFadeSeconds);
            // Both lambdas capture the shared splash, keeping the overlay alive until this final
            // removal.
            RunLoop::main().performAfterDelay([splash] { UIWindow::removeFromSuperview(splash); }, kFadeSeconds);
        },
        2.0);
}

void Ravevid::registerBridgeMethods()
{
    objc::Runtime& rt = objc::Runtime::shared();
    // Registers class methods by name with their type encodings: "@" returns an object, and "v@"
    // returns nothing and takes one object argument. The two defaultInstance entries hand back a
    // description of their singleton.
    rt.addClassMethod("Ravevid", "defaultInstance", "@", [](objc::Invocation& inv) {
        inv.setReturnObject(objc::Id::other(objc::objectDescription("Ravevid", &Ravevid::defaultInstance())));
    });
    rt.addClassMethod("Ravevid", "setAppSplash:", "v@",
                      [](objc::Invocation& inv) { setAppSplash(inv.stringArgument(0)); });
    rt.addClassMethod("QBDataInfo", "defaultInstance", "@", [](objc::Invocation& inv) {
        inv.setReturnObject(objc::Id::other(objc::objectDescription("QBDataInfo", &QBDataInfo::defaultInstance())));
    });
}

void Ravevid::waitUntilIdle()
{
    // Blocks the caller until every queued report has been sent or has failed. Each request is
    // bounded by the timeout, so the wait can last that long for each waiting report.
    Sender::shared().waitUntilIdle();
}
