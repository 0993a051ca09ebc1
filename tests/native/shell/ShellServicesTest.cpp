// The shell's services without an application: the service-class
// forwarder and "project.json", the statistics reporter against loopback
// peers, toast geometry, device tables and interface addresses.
#include "ShellFakes.h"
#include "ShellTestSupport.h"
#include "../network/PeerProcess.h"

#include <rapidjson/document.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <fstream>

#include "platform/linux/DeviceIdentity.h"
#include "platform/linux/NetworkInterfaces.h"
#include "platform/linux/SCNetworkReachability.h"
#include "platform/linux/UIDevice.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"
#include "shell/AppController.h"
#include "shell/CBToast.h"
#include "shell/DeviceModelNames.h"
#include "shell/Ravevid.h"
#include "shell/RootViewController.h"
#include "shell/SDKWrapper.h"
#include "shell/ShellSettings.h"

using shelltest::journal;

namespace {

// A private temporary directory named from the pattern by mkdtemp and deleted with everything in
// it when the object leaves scope. write creates or overwrites one file in that directory.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array and not a
        // string literal. path copies the result before the array goes out of scope.
        char pattern[] = "/tmp/shell_svc_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    void write(const std::string& name, const std::string& text) { std::ofstream(path + "/" + name) << text; }
    std::string path;
};

// --- service-class forwarder -------------------------------------------

TEST(SDKWrapperTest, KnownServicesLoadInOrderAndOthersAreLogged)
{
    using C = ServiceLifecycleCall;
    // Three factories are registered by name. A's service answers background and terminate, B's
    // answers only background, and Throwing's factory throws, which shows how a failing
    // constructor is handled. All three are removed at the end because the registry outlives this
    // test.
    SDKServiceRegistry::add("ServiceA", [] {
        return std::make_unique<shelltest::RecordingService>("A", std::vector<C>{C::DidEnterBackground, C::WillTerminate});
    });
    SDKServiceRegistry::add("ServiceB", [] {
        return std::make_unique<shelltest::RecordingService>("B", std::vector<C>{C::DidEnterBackground});
    });
    SDKServiceRegistry::add("Throwing", []() -> std::unique_ptr<SDKService> {
        throw std::runtime_error("cannot start Throwing");
    });
    ScratchDir dir;
    // The list mixes a qualified name, an unregistered name, a number, an object, the throwing
    // service and ServiceB. Only A and B survive, in list order, so the qualified name still
    // yields A.
    dir.write("project.json", R"({"serviceClassPath": ["com.example.sdk.ServiceA", "NoSuchService", 42,
                                   {"k": 1}, "Throwing", "ServiceB"], "other": true})");
    shelltest::LogRecorder log;
    journal().clear();
    SDKWrapper::setResourcePath(dir.path);
    SDKWrapper& wrapper = SDKWrapper::getInstance();
    // The log is cleared after getInstance, so lines from creating the instance don't count toward
    // the exception lines checked below.
    log.clear();
    wrapper.loadSDKClass();
    // getInstance keeps returning the same object, so the later loadSDKClass calls act on this
    // wrapper.
    EXPECT_EQ(&wrapper, &SDKWrapper::getInstance());

    ASSERT_EQ(wrapper.sdkClasses().size(), 2u);
    EXPECT_EQ(wrapper.sdkClasses()[0]->description(), "<A>");
    EXPECT_EQ(wrapper.sdkClasses()[1]->description(), "<B>");
    auto lines = log.lines();
    // Four exception lines, one each for NoSuchService, 42, the object and Throwing; the two
    // loaded names add none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "NSException"), 4);
    EXPECT_TRUE(log.contains("cannot start Throwing"));
    EXPECT_TRUE(log.contains("ServiceA"));
    EXPECT_TRUE(log.contains("NoSuchService"));

    wrapper.applicationDidEnterBackground();
    wrapper.applicationWillTerminate();
    wrapper.applicationDidBecomeActive();
    // Each lifecycle call reaches only the services that declared it, in load order. Background
    // goes to A then B, terminate only to A, and become-active to neither, which leaves exactly
    // three journal entries.
    EXPECT_EQ(journal(), (std::vector<std::string>{"service:A:background", "service:B:background", "service:A:terminate"}));

    // Without the key, or without a readable file, there are no services.
    dir.write("project.json", R"({"other": 1})");
    // Each reload replaces the list. A file without the key, a missing file and malformed JSON
    // such as "[1, 2" all leave it empty rather than keeping A and B.
    wrapper.loadSDKClass();
    EXPECT_TRUE(wrapper.sdkClasses().empty());
    std::filesystem::remove(dir.path + "/project.json");
    wrapper.loadSDKClass();
    EXPECT_TRUE(wrapper.sdkClasses().empty());
    dir.write("project.json", "[1, 2");
    wrapper.loadSDKClass();
    EXPECT_TRUE(wrapper.sdkClasses().empty());
    SDKServiceRegistry::remove("ServiceA");
    SDKServiceRegistry::remove("ServiceB");
    SDKServiceRegistry::remove("Throwing");
}

// --- statistics reporter --------------------------------------------------

class RavevidTest : public ::testing::Test {
protected:
    // Every test starts from a reset data store and an info dictionary holding an eleven-digit
    // QBGameId, the length the start-up test shows is accepted; twelve digits is rejected.
    void SetUp() override
    {
        QBDataInfo::defaultInstance().reset();
        DeviceIdentity::shared().clearInfoDictionary();
        DeviceIdentity::shared().setInfoDictionaryValue("QBGameId", "12345678901");
        // Reports to the peers end by their replies, however slow the
        // machine; only the silent peer's test shortens it again.
        Ravevid::setTimeoutSeconds(shelltest::kEventDeadlineSeconds);
    }
    // waitUntilIdle comes first, so no report from this test is still in flight when the endpoint
    // is cleared and the default time-out is restored for the next test.
    void TearDown() override
    {
        Ravevid::waitUntilIdle();
        Ravevid::setEndpoint("");
        Ravevid::setTimeoutSeconds(Ravevid::kTimeoutSeconds);
    }
    // The tests read members from the result directly, so each report body is taken to be a JSON
    // object.
    static rapidjson::Document body(const shelltest::HttpPeer::Request& request)
    {
        rapidjson::Document doc;
        doc.Parse(request.body.c_str());
        return doc;
    }
    // Fixture members are built before SetUp runs, so the recorder catches every log line the test
    // produces.
    shelltest::LogRecorder log;
};

TEST_F(RavevidTest, ClosedPortLogsTheFailureFromTheReply)
{
    // The port refuses connections, so the post fails at once instead of waiting out the
    // 240-second time-out set in SetUp.
    peer::RefusingPort closed;
    Ravevid::setEndpoint("http://127.0.0.1:" + std::to_string(closed.port()));
    Ravevid::defaultInstance().LoginStartPost();
    // The log is checked only after waitUntilIdle, once the asynchronous report has finished and
    // logged its outcome.
    Ravevid::waitUntilIdle();
    EXPECT_TRUE(log.contains("RaveVID-->统计请求失败"));
    // Refused at once, not ended by the time-out.
    EXPECT_TRUE(log.contains("RaveVID-->发送数据统计失败"));
    EXPECT_FALSE(log.contains("RaveVID-->发送数据统计超时"));
    EXPECT_FALSE(log.contains("RaveVID-->发送数据统计成功"));
    // The report's content line is logged under this prefix whatever the outcome of sending.
    EXPECT_TRUE(log.containsPrefix("RaveVID-->登录开始数据统计："));
}

// A reply is only logged: the reporter keeps its first 64 KiB and stops
// reading, and the report still counts as sent.
TEST_F(RavevidTest, HugeReplyIsCutAndTheReportStillSucceeds)
{
    // The peer answers with 32 << 20 = 33,554,432 bytes of 'x'. The false argument makes it reply,
    // unlike the silent peer below.
    shelltest::HttpPeer peer(false, std::string(32 << 20, 'x'));
    Ravevid::setEndpoint(peer.url());
    Ravevid::defaultInstance().LogoutPost();
    Ravevid::waitUntilIdle();
    EXPECT_TRUE(log.contains("RaveVID-->发送数据统计成功"));
    EXPECT_TRUE(log.containsPrefix("--block回调数据--"));
    bool cut = false;
    for (const std::string& line : log.lines())
        if (line.find("(reply cut at 64 KiB)") != std::string::npos) {
            cut = true;
            // The logged line must stay under 70 KiB, which is room for 64 KiB of reply plus the
            // marker and prefix, far below the 32 MiB sent.
            EXPECT_LT(line.size(), size_t(70 * 1024));
        }
    EXPECT_TRUE(cut);
}

TEST_F(RavevidTest, SilentPeerTimesOut)
{
    shelltest::HttpPeer silent(true);
    Ravevid::setEndpoint(silent.url());
    // Only this test shortens the time-out, to one second; TearDown restores the default.
    Ravevid::setTimeoutSeconds(1);
    auto start = std::chrono::steady_clock::now();
    Ravevid::defaultInstance().LogoutPost();
    Ravevid::waitUntilIdle();
    // Ended by the time-out (its own line), which cannot come sooner.
    auto took = std::chrono::steady_clock::now() - start;
    // 900 ms, a little under the one-second time-out: a refusal or reply would have ended the
    // report sooner.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_TRUE(log.contains("RaveVID-->发送数据统计超时"));
}

TEST_F(RavevidTest, ReportsCarryTheirFields)
{
    shelltest::HttpPeer peer;
    // Even with a trailing slash on the endpoint, the request line below is "POST /v2/role", so
    // the reporter does not double the slash.
    Ravevid::setEndpoint(peer.url() + "/");
    Ravevid& r = Ravevid::defaultInstance();

    r.SetdataPostWithState(std::string("levelup"), std::string("r1"), std::string("Hero"), std::string("s1"),
                           std::string("S One"), std::string("9"), std::nullopt);
    r.LoginFinishPost(std::string("uid"), std::string("nick"));
    r.SetdataPostWithState(std::string("update"), std::string("r1"), std::string("Hero"), std::string("s1"),
                           std::string("S One"), std::string("10"), std::string("1"));
    // waitFor(3) blocks until three requests have arrived. The indexes below assume they arrive in
    // call order: role, login, then update.
    ASSERT_TRUE(peer.waitFor(3));
    auto requests = peer.requests();
    EXPECT_EQ(requests[0].line, "POST /v2/role HTTP/1.1");
    auto role = body(requests[0]);
    EXPECT_STREQ(role["type"].GetString(), "levelup");
    // Before any login, user_id and platform_username carry a placeholder instead of a user.
    EXPECT_STREQ(role["user_id"].GetString(), "无");
    EXPECT_STREQ(role["platform_username"].GetString(), "无");
    EXPECT_STREQ(role["real_channel_code"].GetString(), "1200");
    EXPECT_FALSE(role.HasMember("vip_level"));
    EXPECT_FALSE(role.HasMember("product_code"));  // no start-up report stored one

    auto login = body(requests[1]);
    EXPECT_EQ(requests[1].line, "POST /v2/user_login HTTP/1.1");
    EXPECT_STREQ(login["type"].GetString(), "success");
    EXPECT_STREQ(login["platform_id"].GetString(), "uid");
    EXPECT_STREQ(login["user_name"].GetString(), "nick");

    auto update = body(requests[2]);
    // The "update" state is sent without a type member, while "levelup" is sent as the type.
    EXPECT_FALSE(update.HasMember("type"));
    // After LoginFinishPost, later reports carry the login's platform id as user_id.
    EXPECT_STREQ(update["user_id"].GetString(), "uid");
    // The two role reports carry different session ids.
    EXPECT_STRNE(role["session_id"].GetString(), update["session_id"].GetString());
}

// Three attempts: a twelve-digit id logs a format error, a missing id logs a not-set error, and
// the eleven-digit id sends. Only the third reaches the peer.
TEST_F(RavevidTest, GameIdDecidesWhetherTheStartUpReportGoes)
{
    shelltest::HttpPeer peer;
    Ravevid::setEndpoint(peer.url());
    DeviceIdentity::shared().setInfoDictionaryValue("QBGameId", "123456789012");
    Ravevid::defaultInstance().InitPost("x", std::string("77"));
    EXPECT_TRUE(log.contains("RaveVID-->plist中QBGameId格式错误"));
    DeviceIdentity::shared().clearInfoDictionary();
    Ravevid::defaultInstance().InitPost("x", std::string("77"));
    EXPECT_TRUE(log.contains("RaveVID-->plist中QBGameId未设置或错误"));
    DeviceIdentity::shared().setInfoDictionaryValue("QBGameId", "12345678901");
    Ravevid::defaultInstance().InitPost("x", std::string("77"));
    ASSERT_TRUE(peer.waitFor(1));
    // waitUntilIdle after the first request arrives makes sure neither rejected call queued a late
    // request, so the count of exactly one means something.
    Ravevid::waitUntilIdle();
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_STREQ(body(peer.requests()[0])["real_channel_code"].GetString(), "77");
}

TEST_F(RavevidTest, UnconfiguredEndpointSendsNothing)
{
    // With an empty endpoint the failure line is already in the log without any waitUntilIdle, so
    // nothing is queued.
    Ravevid::setEndpoint("");
    Ravevid::defaultInstance().LoginStartPost();
    EXPECT_TRUE(log.contains("RaveVID-->发送数据统计失败"));
}

// --- toasts ----------------------------------------------------------------

class CBToastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The screen is 375 by 812 points, which drives the toast positions worked out below.
        UIScreen::mainScreen().setBounds(engine::FloatRect(0, 0, 375, 812));
        window = std::make_unique<UIWindow>(UIScreen::mainScreen().bounds());
        window->makeKeyAndVisible();
        // 10 points per character on one line; wrapped lines of 20 points.
        CBToast::setTextMeasurer([](const std::string& text, double, double maxWidth, double) {
            double width = 10.0 * text.size();
            if (maxWidth < 1e30 && width > maxWidth)
                return engine::Float2(static_cast<float>(maxWidth), 20.0f * static_cast<float>(std::ceil(width / maxWidth)));
            return engine::Float2(static_cast<float>(width), 20.0f);
        });
    }
    void TearDown() override
    {
        // nullptr puts back the default measurer. Draining runs any queued toast work while the
        // window still exists.
        CBToast::setTextMeasurer(nullptr);
        shelltest::drainMainQueue();
    }
    std::unique_ptr<UIWindow> window;
};

TEST_F(CBToastTest, GeometryFollowsTextAndLocation)
{
    // Expected frames: 15 characters give 150 by 20 of text in a 170 by 40 label, so x = (375 -
    // 170) / 2 = 102.5. The top y is 812 × 0.15 = 121.8, the bottom y is 812 × 0.85 = 690.2, and
    // the middle y is 812 / 2 = 406. Wrapped text gives a label 355 wide, so x = (375 - 355) / 2 =
    // 10, and 60 high.
    struct Case {
        std::string text;
        std::optional<std::string> location;
        engine::FloatRect frame;
    } cases[] = {
        {std::string(15, 'x'), std::string("bottom"), {102.5f, 690.2f, 170, 40}},
        {std::string(15, 'x'), std::string("top"), {102.5f, 121.8f, 170, 40}},
        {std::string(15, 'x'), std::nullopt, {102.5f, 406, 170, 40}},
        {std::string(15, 'x'), std::string("middle"), {102.5f, 406, 170, 40}},
        // 50 characters: wider than W - 20, wrapped into two lines.
        {std::string(50, 'y'), std::string("center"), {10, 406, 355, 60}},
    };
    for (const Case& c : cases) {
        CBToast::showToast(c.text, c.location, 2.0f);
        auto label = CBToast::currentToastLabel();
        EXPECT_FLOAT_EQ(label->frame.x, c.frame.x) << c.text;
        EXPECT_FLOAT_EQ(label->frame.y, c.frame.y) << c.location.value_or("nil");
        EXPECT_FLOAT_EQ(label->frame.width, c.frame.width);
        EXPECT_FLOAT_EQ(label->frame.height, c.frame.height);
    }
    // Five toasts were shown but the window holds one subview, because each toast replaces the
    // previous label.
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(CBToastTest, TextToastFadesAndIsReplaced)
{
    CBToast::showToast(std::string("first"), std::string("top"), 10.0f);
    // nullopt shows an empty text, and the label is opaque until its 0.05 s run ends.
    CBToast::showToast(std::nullopt, std::string("top"), 0.05f);
    auto label = CBToast::currentToastLabel();
    EXPECT_EQ(label->as<UITextToast>()->text, "");
    EXPECT_EQ(label->alpha, 1.0f);
    // Fading happens only as the main run loop is turned, so the loop is pumped until alpha
    // reaches 0.
    EXPECT_TRUE(shelltest::pumpUntil([&] { return label->alpha == 0.0f; }));
    // The label stays in the window, transparent, until the next toast.
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(CBToastTest, ShowFromAnotherThreadRunsOnTheMainQueue)
{
    // A text of this run's own: the label outlives the test.
    static int runs = 0;
    const std::string text = "from worker " + std::to_string(++runs);
    // After join the label is unchanged: the worker's call was queued onto the main queue, which
    // runs only when pumped.
    std::thread([&] { CBToast::showToast(text, std::string("top"), 5.0f); }).join();
    auto label = CBToast::currentToastLabel();
    EXPECT_NE(label->as<UITextToast>()->text, text);
    EXPECT_TRUE(shelltest::pumpUntil([&] { return label->as<UITextToast>()->text == text; }));
}

TEST_F(CBToastTest, IndicatorsStayUntilHidden)
{
    // Hiding before any indicator exists does nothing.
    CBToast::hiddenIndicatorToastAction();  // never shown: nothing happens
    CBToast::showIndicatorToast(std::string("Loading"), std::string("bottom"), 0.01f);
    auto view = CBToast::currentToastViewLabel();
    const UIActivityTextToast& toast = *view->as<UIActivityTextToast>();
    EXPECT_FLOAT_EQ(view->frame.height, 100);
    EXPECT_FLOAT_EQ(toast.labelFrame.y, 60);
    EXPECT_FLOAT_EQ(toast.indicator.center.x, 45);
    EXPECT_TRUE(toast.indicator.animating);
    // Pumping for 0.05 s, well past the 0.01 s given, shows that the duration does not hide an
    // indicator.
    shelltest::pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(view->alpha, 1.0f);
    CBToast::hiddenIndicatorToastAction();
    EXPECT_EQ(view->alpha, 0.0f);
    EXPECT_FALSE(toast.indicator.animating);
    // Hiding an indicator removes its view from the window, unlike a faded text toast, which
    // stays.
    EXPECT_TRUE(window->subviews().empty());

    CBToast::showToastAction();
    auto plain = CBToast::currentToastView();
    // The plain toast view is 70 by 70 and centred, at x = 152.5 and y = 371.
    EXPECT_FLOAT_EQ(plain->frame.x, (375 - 70) / 2.0f);
    EXPECT_FLOAT_EQ(plain->frame.y, (812 - 70) / 2.0f);
    CBToast::hiddenToastAction();
    EXPECT_TRUE(window->subviews().empty());
}

// --- device information ---------------------------------------------------

TEST(DeviceInfoTest, ModelNames)
{
    // Identifiers that the table lacks come back unchanged, as the two entries that map to
    // themselves show.
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone12,1", "iPhone 11"},       {"iPad6,11", "iPad 5 (WiFi)"},   {"x86_64", "Simulator x64"},
        {"iPhone13,5", "iPhone 12 Pro Max"}, {"iPhone13,4", "iPhone13,4"}, {"iPhone14,2", "iPhone14,2"},
        {"AppleTV6,2", "Apple TV 4K"},     {"Watch3,4", "Apple Watch Series 3 42mm"},
        {"iPod7,1", "iPod touch 6"},       {"i386", "Simulator x86"},       {"iPhone7,2", "iPhone 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceModelName(c.first), c.second) << c.first;
}

TEST(DeviceInfoTest, VersionTextCarrierAndNetwork)
{
    // The version keeps its first two components, formatted with two decimals: "14.2.1" gives
    // IOS14.20, "15" gives IOS15.00, and an empty version gives IOS0.00.
    const std::pair<const char*, const char*> versions[] = {
        {"13.5", "IOS13.50"}, {"15", "IOS15.00"}, {"14.2.1", "IOS14.20"}, {"", "IOS0.00"}};
    RootViewController controller;
    // The device object is shared across tests, so the version is restored afterwards.
    const std::string saved = UIDevice::currentDevice().systemVersion();
    for (const auto& v : versions) {
        UIDevice::currentDevice().setSystemVersion(v.first);
        EXPECT_EQ(controller.SystemVersion(), v.second) << v.first;
    }
    UIDevice::currentDevice().setSystemVersion(saved);

    shelltest::LogRecorder log;
    // With no country code the result is an empty string plus a no-SIM log line, and the carrier
    // name is ignored. With a country but no name the result is nullopt; with both, it is the
    // name.
    DeviceIdentity::shared().setSubscriberCellularProvider({std::nullopt, std::string("Ignored")});
    EXPECT_EQ(controller.phoneOb(), std::string());
    EXPECT_TRUE(log.contains("没有SIM卡"));
    DeviceIdentity::shared().setSubscriberCellularProvider({std::string("fr"), std::nullopt});
    EXPECT_EQ(controller.phoneOb(), std::nullopt);
    DeviceIdentity::shared().setSubscriberCellularProvider({std::string("fr"), std::string("Orange")});
    EXPECT_EQ(controller.phoneOb(), std::string("Orange"));
    EXPECT_EQ(controller.getNetconnType(), "WIFI");
    EXPECT_EQ(controller.supportedInterfaceOrientations(), 26u);
    EXPECT_TRUE(controller.prefersStatusBarHidden());
    EXPECT_TRUE(controller.prefersHomeIndicatorAutoHidden());
}

TEST(DeviceInfoTest, IPAddressSearchOrder)
{
    // The fake list holds en0 twice for IPv4, one pdp_ip0 entry, and an en0 IPv6 address.
    NetworkInterfaces::setSource([] {
        return std::optional<std::vector<InterfaceAddress>>(std::vector<InterfaceAddress>{
            {"en0", false, "192.168.1.5"}, {"pdp_ip0", false, "10.0.0.7"}, {"en0", true, "fe80::1"},
            {"en0", false, "192.168.1.6"}});
    });
    // The pdp_ip0 address answers even though an en0 entry comes before it in the list.
    EXPECT_EQ(AppController::getIPAddress(true), "10.0.0.7");
    EXPECT_EQ(AppController::getIPAddress(false), "fe80::1");
    auto all = AppController::getIPAddresses();
    ASSERT_TRUE(all);
    // Keys are "name/family", so the second en0 IPv4 address overwrites the first.
    EXPECT_EQ(all->at("en0/ipv4"), "192.168.1.6");  // later entries replace earlier ones
    NetworkInterfaces::setSource([] { return std::optional<std::vector<InterfaceAddress>>(); });
    EXPECT_EQ(AppController::getIPAddress(true), "0.0.0.0");
    EXPECT_FALSE(AppController::getIPAddresses());
    // nullptr restores the system's own listing.
    NetworkInterfaces::setSource(nullptr);
    // The system's own list has at least the loopback interface.
    auto system = AppController::getIPAddresses();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->count("lo/ipv4"), 1u);
}

// Without the phone's interfaces (a Linux machine: eth0, wlan0, docker0),
// the interface the family's default route leaves by answers, then the
// first one other than the loopback; the loopback never does.
TEST(DeviceInfoTest, IPAddressOfTheDefaultRouteOffThePhone)
{
    // Helpers building a default route through a gateway, and a link that is up and running.
    auto defaultRoute = [](const std::string& name, bool ipv6) {
        NetworkRoute route;
        route.interface = name;
        route.ipv6 = ipv6;
        route.viaGateway = true;
        return route;
    };
    auto up = [](const std::string& name, NetworkLink::Kind kind) {
        NetworkLink link;
        link.name = name;
        link.kind = kind;
        link.up = link.running = true;
        return link;
    };
    using Kind = NetworkLink::Kind;
    // This machine's interfaces as getifaddrs lists them, behind a bridge.
    const std::vector<InterfaceAddress> machine = {
        {"lo", false, "127.0.0.1", true},     {"docker0", false, "172.17.0.1"}, {"eth0", false, "192.0.2.2"},
        {"lo", true, "::1", true},            {"eth0", true, "fd00::2"},        {"eth0", true, "fe80::fc:ff:fe00:1"}};
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        NetworkTables tables;
        const char* ipv4;
        const char* ipv6;
    };
    const Case cases[] = {
        {"default routes over eth0", machine,
         {{defaultRoute("eth0", false), defaultRoute("eth0", true)},
          {up("lo", Kind::Loopback), up("docker0", Kind::Other), up("eth0", Kind::Ethernet)}},
         "192.0.2.2", "fe80::fc:ff:fe00:1"},
        {"default route over Wi-Fi",
         {{"lo", false, "127.0.0.1", true}, {"eth0", false, "10.0.0.2"}, {"wlan0", false, "192.168.1.20"}},
         {{defaultRoute("wlan0", false)}, {up("eth0", Kind::Ethernet), up("wlan0", Kind::WiFi)}},
         "192.168.1.20", "0.0.0.0"},
        {"no default route", machine, {}, "172.17.0.1", "fe80::fc:ff:fe00:1"},
        {"loopback only", {{"lo", false, "127.0.0.1", true}, {"lo", true, "::1", true}},
         {{defaultRoute("lo", false)}, {up("lo", Kind::Loopback)}}, "0.0.0.0", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sources capture c by reference, valid only during this iteration. They are reset
        // after the loop so no dangling capture is left behind.
        NetworkInterfaces::setSource([&c] { return std::optional<std::vector<InterfaceAddress>>(c.interfaces); });
        SCNetworkReachability::setSource([&c] { return std::optional<NetworkTables>(c.tables); });
        EXPECT_EQ(AppController::getIPAddress(true), c.ipv4);
        EXPECT_EQ(AppController::getIPAddress(false), c.ipv6);
    }
    NetworkInterfaces::setSource(nullptr);
    SCNetworkReachability::setSource(nullptr);
}

// --- settings ------------------------------------------------------------------

TEST(ShellSettingsTest, FieldsAreCheckedWithoutEchoingKeys)
{
    ShellSettings s;
    std::string error;
    // The cipher key is accepted without being checked here, and channelType is read from the
    // nested channelUser object.
    EXPECT_TRUE(parseShellSettings(R"({"channelProductKey": "12345678", "scriptCipherKey": "ignored here",
        "statisticsEndpoint": "https://stats.example", "channelUser": {"id": "u", "channelType": 3}})", &s, &error));
    EXPECT_EQ(s.channelProductKey, "12345678");
    EXPECT_EQ(s.channelType, 3);
    // Each text must be rejected. "[]" is not an object, and each of the others holds one value of
    // the wrong form or type.
    const char* bad[] = {
        R"({"channelProductKey": "secret-12"})",
        R"({"analyticsAppKey": "0123456789abcdef0123456789abcdeZ"})",
        R"({"statisticsEndpoint": "file:///etc/passwd"})",
        R"({"channelProductCode": 5})",
        "[]",
    };
    for (const char* text : bad) {
        // error is cleared for each case, so the non-empty check applies to this case alone.
        error.clear();
        EXPECT_FALSE(parseShellSettings(text, &s, &error)) << text;
        EXPECT_FALSE(error.empty());
        // The error must not repeat the rejected values: neither "secret" nor "abcdeZ" may appear
        // in it.
        EXPECT_EQ(error.find("secret"), std::string::npos);
        EXPECT_EQ(error.find("abcdeZ"), std::string::npos);
    }
}

} // namespace
