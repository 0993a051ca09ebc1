// The application delegate with fake outside services: launch, the login
// states and their toast, results reaching the scripts, device information
// delivered to the scripts, life-cycle forwarding order, and the start-up
// statistics report received by a loopback peer.
#include "ShellFakes.h"
#include "ShellTestSupport.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/DeviceIdentity.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIPasteboard.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"
#include "shell/AppController.h"
#include "shell/CBToast.h"
#include "shell/HostControl.h"
#include "shell/HostOptions.h"
#include "shell/Ravevid.h"
#include "platform/linux/ObjcRuntime.h"
#include "shell/RootViewController.h"

using shelltest::journal;

namespace {

// What the test scripts define: the shell's callbacks record what they get.
const char* kGameScript = R"(
var engine = {
    calls: [],
    NativeCallLoginSucc: function (t) { this.calls.push('succ:' + t); },
    NativeCallLogCancelSucc: function (t) { this.calls.push('cancel:' + t); },
    NativeCallGameRestart: function (t) { this.calls.push('restart:' + t); },
    NativeCallGetSysInfoSucess: function (j) { this.calls.push('sys'); this.sysInfo = JSON.parse(j); }
};
var bridge = new JavaScriptObjCBridge();
)";

// Game application that writes its deletion and its background and foreground calls to the
// journal, so tests can check the order the controller forwards them in. It also keeps the size
// the factory handed it.
class RecordingApplication : public engine::Application {
public:
    RecordingApplication(int width, int height) : Application("test", width, height), width(width), height(height) {}
    ~RecordingApplication() override { journal().push_back("app:deleted"); }

    // Registers the class registry and the bridge class before launch, then runs kGameScript so
    // that engine and bridge exist as globals. The cleanup hook is added after launch, so the
    // registry is destroyed once the engine has cleaned up.
    bool applicationDidFinishLaunching() override
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(register_objc_bridge_script_class);
        engine->launch();
        engine->evalString(kGameScript);
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
        return true;
    }
    void enteredBackground() override { journal().push_back("app:background"); }
    void returningToForeground() override { journal().push_back("app:foreground"); }

    int width, height;
};

// Set by the factory on each launch, so tests can reach the application the controller created.
RecordingApplication* gApp = nullptr;

class AppControllerTest : public ::testing::Test {
protected:
    // Selects a surfaceless EGL platform and two renderer threads. The last argument of 0 keeps
    // any values already in the environment.
    static void SetUpTestSuite()
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
    }

    // Each test gets a whole new launch: a private temp directory holding project.json and
    // settings.json, the recording channel and analytics installed, two service classes
    // registered, hooks for text measuring and URL opening, and then didFinishLaunching with a
    // pump until the scripts run.
    void SetUp() override
    {
        journal().clear();
        // The start-up report to the peer ends by its reply, however slow
        // the machine.
        Ravevid::setTimeoutSeconds(shelltest::kEventDeadlineSeconds);
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not
        // a literal.
        char pattern[] = "/tmp/shell_app_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;

        // Ownership moves into the install calls, so raw pointers are kept first for the tests to
        // read what was recorded. configureChannel runs before install so a subclass can change
        // the channel before the launch sees it.
        auto fakeChannel = std::make_unique<shelltest::RecordingChannel>();
        channel = fakeChannel.get();
        configureChannel(*channel);
        ChannelAccount::install(std::move(fakeChannel));
        auto fakeAnalytics = std::make_unique<shelltest::RecordingAnalytics>();
        analytics = fakeAnalytics.get();
        Analytics::install(std::move(fakeAnalytics));

        using C = ServiceLifecycleCall;
        // ServiceA answers every life-cycle call and ServiceB only entering the background. This
        // is why the expected journals show B only on background.
        SDKServiceRegistry::add("ServiceA", [] {
            return std::make_unique<shelltest::RecordingService>(
                "A", std::vector<C>{C::DidFinishLaunching, C::DidBecomeActive, C::WillResignActive,
                                    C::DidEnterBackground, C::WillEnterForeground, C::WillTerminate});
        });
        SDKServiceRegistry::add("ServiceB", [] {
            return std::make_unique<shelltest::RecordingService>("B", std::vector<C>{C::DidEnterBackground});
        });
        // One class is listed by a dotted path and one bare. The journals later show both A and B,
        // so both names resolve to the registered classes.
        write("project.json", R"({"serviceClassPath": ["org.example.ServiceA", "ServiceB"]})");
        SDKWrapper::setResourcePath(scratch);
        SDKWrapper::getInstance().loadSDKClass();

        // The statistics endpoint points at the loopback peer. The carrier name carries a quote,
        // escaped double quotes and a newline, which SysInfoReachesTheScriptIntact expects to come
        // through unchanged.
        write("settings.json", R"({
            "statisticsEndpoint": ")" + peer.url() + R"(",
            "channelProductKey": "12345678",
            "channelProductCode": "12345678901234567890123456789012",
            "bundleInfo": {"QBGameId": "12345678901", "CFBundleIdentifier": "com.example.game", "CFBundleVersion": "7"},
            "device": {"machine": "iPhone12,1", "systemVersion": "14.2.1", "carrierName": "O'Brien \"Tel\"\n",
                       "carrierCountryCode": "ie", "advertisingIdentifier": "AD-ID", "vendorIdentifier": "VENDOR"}
        })");
        options.settings = scratch + "/settings.json";

        // Each launch builds a RecordingApplication at the size the controller asks for and stores
        // it in gApp.
        AppController::setApplicationFactory([](int w, int h) -> engine::Application* {
            gApp = new RecordingApplication(w, h);
            return gApp;
        });
        // Login state is static and would otherwise carry flags such as loginInProgress from one
        // test into the next.
        AppController::setLoginState({});
        // Answers the given maximum width, or 150 when the width is unbounded, and always a height
        // of 20, so toast geometry does not depend on fonts.
        CBToast::setTextMeasurer([](const std::string&, double, double maxWidth, double) {
            return engine::Float2(maxWidth < 1e30 ? static_cast<float>(maxWidth) : 150.0f, 20.0f);
        });
        // Records each URL in opened instead of opening it, and reports success.
        UIApplication::sharedApplication().setUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        // Clears the shared data info, so a channel user id stored by an earlier test's login is
        // not seen again.
        QBDataInfo::defaultInstance().reset();

        controller = std::make_unique<AppController>();
        ASSERT_TRUE(controller->didFinishLaunching(options));
        // channelStarts says whether the channel reports a successful start. The pump waits until
        // sdkInitDone matches it, so a subclass whose channel does not start waits only for the
        // engine and global object.
        const bool waitsForInit = channelStarts();
        ASSERT_TRUE(shelltest::pumpUntil([waitsForInit] {
            se::ScriptEngine* e = se::ScriptEngine::shared();
            return e->isValid() && e->globalObject() && AppController::loginState().sdkInitDone == waitsForInit;
        })) << "the scripts did not start";
    }

    // Terminates first so that services and channel still hear the end. It then drains the main
    // queue and waits for Ravevid, so no queued work or pending request reaches the recorders
    // after they are uninstalled. Only then are the static hooks and the registrations undone.
    void TearDown() override
    {
        if (controller)
            controller->applicationWillTerminate();
        controller.reset();
        shelltest::drainMainQueue();
        Ravevid::waitUntilIdle();
        Ravevid::setTimeoutSeconds(Ravevid::kTimeoutSeconds);
        AppController::setApplicationFactory(nullptr);
        UIApplication::sharedApplication().setUrlOpener(nullptr);
        CBToast::setTextMeasurer(nullptr);
        ChannelAccount::install(nullptr);
        Analytics::install(nullptr);
        SDKServiceRegistry::remove("ServiceA");
        SDKServiceRegistry::remove("ServiceB");
        std::filesystem::remove_all(scratch);
    }

    // Hooks for subclasses: change the channel before it is installed, and say whether SetUp
    // should expect its start to succeed.
    virtual void configureChannel(shelltest::RecordingChannel&) {}
    virtual bool channelStarts() const { return true; }

    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of the statement, before the file
        // is read.
        std::ofstream(scratch + "/" + name) << text;
    }
    // Evaluates in the shared engine and answers the result as display text; a failed evaluation
    // fails the test.
    std::string eval(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::shared()->evalString(source.c_str(), -1, &v, "test.js")) << source;
        return v.asDisplayString();
    }
    // Notification handlers do their work on the main queue, so it is drained before the test
    // checks the effects.
    void post(const char* name, int error)
    {
        postChannelNotification(name, error);
        shelltest::drainMainQueue();
    }

    // Members are constructed before SetUp runs, so the peer's URL already exists when
    // settings.json is written.
    shelltest::HttpPeer peer;
    shelltest::LogRecorder log;
    std::string scratch;
    HostOptions options;
    std::unique_ptr<AppController> controller;
    shelltest::RecordingChannel* channel = nullptr;
    shelltest::RecordingAnalytics* analytics = nullptr;
    std::vector<std::string> opened;
};

TEST_F(AppControllerTest, LaunchBuildsTheShellInOrder)
{
    ASSERT_NE(gApp, nullptr);
    EXPECT_EQ(gApp->width, 1125);
    EXPECT_EQ(gApp->height, 2436);
    EXPECT_TRUE(gApp->multitouchEnabled());
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_EQ(UIWindow::keyWindow(), controller->window());
    EXPECT_EQ(controller->window()->rootViewController(), controller->viewController());
    EXPECT_EQ(controller->viewController()->view(), static_cast<UIView*>(gApp->view()));
    // The orientation masks are compared as raw numbers.
    EXPECT_EQ(controller->viewController()->supportedInterfaceOrientations(), 26u);
    EXPECT_FALSE(controller->viewController()->shouldAutorotate());
    EXPECT_EQ(controller->supportedInterfaceOrientationsForWindow(), 2u);
    // The service classes hear of the launch before the channel starts; the
    // analytics service starts on a later turn, with its log printing off.
    ASSERT_GE(journal().size(), 2u);
    EXPECT_EQ(journal()[0], "service:A:launch");
    EXPECT_EQ(journal()[1], "channel:start");
    // Analytics gets exactly the start and log-off events, in that order.
    EXPECT_EQ(analytics->events, (std::vector<std::string>{"start:brookfen_ios", "log:off"}));
    EXPECT_TRUE(log.contains("启动初始化！"));
    EXPECT_TRUE(log.contains("tolvinInitResult: succ"));
    EXPECT_TRUE(log.contains("cp收到初始化成功"));
}

// The first request the peer receives is the start-up report. Its JSON body carries the product,
// channel and device values taken from settings.json and the channel.
TEST_F(AppControllerTest, StartUpReportReachesTheStatisticsPeer)
{
    ASSERT_TRUE(peer.waitFor(1));
    auto request = peer.requests()[0];
    EXPECT_EQ(request.line, "POST /v2/sdk_init HTTP/1.1");
    rapidjson::Document doc;
    doc.Parse(request.body.c_str());
    ASSERT_TRUE(doc.IsObject()) << request.body;
    auto field = [&doc](const char* key) -> std::string {
        return doc.HasMember(key) && doc[key].IsString() ? doc[key].GetString() : "<absent>";
    };
    EXPECT_EQ(field("type"), "success");
    EXPECT_EQ(field("product_code"), "12345678901");
    EXPECT_EQ(field("channel_code"), "Velmo");
    EXPECT_EQ(field("real_channel_code"), "1200");
    EXPECT_EQ(field("device_id"), "VENDOR");
    EXPECT_EQ(field("device_os_v"), "14.2.1");
    EXPECT_EQ(field("sdk_v"), "1.0.0");
    EXPECT_EQ(field("sdk_sub_v"), "0");
    EXPECT_EQ(field("channel_sdk_v"), "***");
    EXPECT_EQ(field("product_v"), "7");
    EXPECT_EQ(field("debug"), "fail");
    EXPECT_EQ(field("ad_id"), "AD-ID");
    EXPECT_NE(field("device_name"), "<absent>");
    // time must be exactly ten digits, and session_id must begin with the vendor identifier
    // followed by that same time.
    const std::string time = field("time");
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(time.size(), 10u);  // seconds, not milliseconds
    EXPECT_EQ(field("session_id").rfind("VENDOR" + time, 0), 0u);
    // The log lines about the request's outcome are written after the reply, so the test waits for
    // Ravevid to go idle before looking for them.
    Ravevid::waitUntilIdle();
    EXPECT_TRUE(log.contains("RaveVID-->初始化版本1.2.0"));
    EXPECT_TRUE(log.contains("请求-->ok"));
    EXPECT_TRUE(log.contains("RaveVID-->发送数据统计成功"));
}

// A second login while one is in progress does not reach the channel. It logs the same text the
// toast shows, and the toast is the window's only subview.
TEST_F(AppControllerTest, SecondLoginWhileOneRunsShowsTheToast)
{
    eval("bridge.callStaticMethod('AppController', 'login')");
    EXPECT_TRUE(AppController::loginState().loginInProgress);
    EXPECT_TRUE(log.contains("调用登录"));
    eval("bridge.callStaticMethod('AppController', 'login')");
    EXPECT_EQ(channel->logins, 1);
    EXPECT_TRUE(log.contains("正在登录中稍后尝试"));

    const auto& overlays = controller->window()->subviews();
    ASSERT_EQ(overlays.size(), 1u);
    const UIOverlay& toast = *overlays.back();
    ASSERT_TRUE(toast.as<UITextToast>());
    EXPECT_EQ(toast.as<UITextToast>()->text, "正在登录中稍后尝试");
    // With the measurer's 150 by 20 answer the frame is 170 by 40, placed at 85% of 812, fully
    // opaque and set to fade to 0 over three seconds.
    EXPECT_FLOAT_EQ(toast.frame.x, 102.5f);
    EXPECT_FLOAT_EQ(toast.frame.y, 812 * 0.85f);
    EXPECT_FLOAT_EQ(toast.frame.width, 170);
    EXPECT_FLOAT_EQ(toast.frame.height, 40);
    EXPECT_EQ(toast.alpha, 1.0f);
    EXPECT_EQ(toast.fadeSeconds, 3.0);
    EXPECT_EQ(toast.fadeTarget, 0.0f);
}

// A successful login calls NativeCallLoginSucc with "test", clears loginInProgress, writes the
// toolbar entry to the journal and stores u-42 as the channel user id.
TEST_F(AppControllerTest, LoginResultsReachTheScripts)
{
    eval("bridge.callStaticMethod('AppController', 'login')");
    post(kChannelLoginFinishedNotification, 0);
    EXPECT_EQ(eval("engine.calls.join()"), "succ:test");
    EXPECT_FALSE(AppController::loginState().loginInProgress);
    EXPECT_EQ(journal().back(), "channel:toolbar:1");
    EXPECT_EQ(QBDataInfo::defaultInstance().sdkChannelUID.value_or(""), "u-42");

    eval("bridge.callStaticMethod('AppController', 'login')");
    // A failed login (error 7) only logs, and adds no script call.
    post(kChannelLoginFinishedNotification, 7);
    EXPECT_TRUE(log.contains("cpLoginResult error:7"));
    // Logout with error 0 adds cancel:test. Error 1 adds restart:test and logs the failure.
    post(kChannelLogoutFinishedNotification, 0);
    post(kChannelLogoutFinishedNotification, 1);
    EXPECT_EQ(eval("engine.calls.join()"), "succ:test,cancel:test,restart:test");
    EXPECT_TRUE(log.contains("注销失败"));
}

// The JSON from getSysInfo is parsed by the script, so the carrier name's quotes and newline must
// survive intact. Device fields come back changed: iPhone12,1 as iPhone 11, and 14.2.1 as
// IOS14.20.
TEST_F(AppControllerTest, SysInfoReachesTheScriptIntact)
{
    eval("bridge.callStaticMethod('RootViewController', 'getSysInfo')");
    EXPECT_EQ(eval("engine.calls.join()"), "sys");
    EXPECT_EQ(eval("engine.sysInfo.op"), "O'Brien \"Tel\"\n");
    EXPECT_EQ(eval("engine.sysInfo.devicetype"), "iPhone 11");
    EXPECT_EQ(eval("engine.sysInfo.osversion"), "IOS14.20");
    EXPECT_EQ(eval("engine.sysInfo.network"), "WIFI");
    EXPECT_EQ(eval("engine.sysInfo.idfa"), "AD-ID");
    EXPECT_EQ(eval("engine.sysInfo.packageName"), "com.example.game");
    EXPECT_TRUE(log.contains("开始获取设备信息"));
}

TEST_F(AppControllerTest, LifeCycleReachesServicesThenEngineThenChannel)
{
    // Drops the launch entries so the journal holds only these calls.
    journal().clear();
    // The platform's application state follows the calls (the audio session
    // reads it when it starts).
    const auto state = [] { return UIApplication::sharedApplication().applicationState(); };
    controller->applicationDidEnterBackground();
    EXPECT_EQ(state(), UIApplicationState::Background);
    controller->applicationWillEnterForeground();
    EXPECT_EQ(state(), UIApplicationState::Inactive);
    controller->applicationWillResignActive();
    EXPECT_EQ(state(), UIApplicationState::Inactive);
    controller->applicationDidBecomeActive();
    EXPECT_EQ(state(), UIApplicationState::Active);
    controller->applicationWillTerminate();
    controller->applicationWillTerminate();  // the application is gone: nothing is deleted twice
    // Services hear each call first, then the application, then the channel. Resign and active do
    // not reach the application, and terminating deletes it between service A and the channel. The
    // second terminate still reaches service A and the channel, but does not delete again.
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "service:A:background", "service:B:background", "app:background", "channel:background",
                             "service:A:foreground", "app:foreground", "channel:foreground",
                             "service:A:resign", "channel:resign",
                             "service:A:active", "channel:active",
                             "service:A:terminate", "app:deleted", "channel:terminate",
                             "service:A:terminate", "channel:terminate"}));
    EXPECT_EQ(controller->application(), nullptr);
}

// The host delivers the platform's calls as a phone does: active after
// launch, resign before the background, active again after the foreground,
// resign before terminating; repeats of the current state deliver nothing.
TEST_F(AppControllerTest, HostDeliversTheLifeCycleInThePhonesOrder)
{
    // HostLifecycle turns each state change into the sequence of controller calls a phone would
    // make. It tracks the current state, so repeated background, foreground and terminate calls
    // deliver nothing.
    HostLifecycle host(*controller);
    journal().clear();
    host.launched();
    // runControlCommand answers true even when the command repeats the current state.
    EXPECT_TRUE(runControlCommand(host, "background"));
    EXPECT_TRUE(runControlCommand(host, "background"));
    EXPECT_TRUE(runControlCommand(host, "foreground"));
    EXPECT_TRUE(runControlCommand(host, "foreground"));
    host.terminate();
    host.terminate();
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "service:A:active", "channel:active",
                             "service:A:resign", "channel:resign",
                             "service:A:background", "service:B:background", "app:background", "channel:background",
                             "service:A:foreground", "app:foreground", "channel:foreground",
                             "service:A:active", "channel:active",
                             "service:A:resign", "channel:resign",
                             "service:A:terminate", "app:deleted", "channel:terminate"}));

    // From the background, ending does not resign again.
    HostLifecycle other(*controller);
    // A second HostLifecycle over the same controller, moved to the background and then ended. Its
    // terminate goes straight to terminate, and no app:deleted appears because the first host
    // already deleted the application.
    other.launched();
    other.enterBackground();
    journal().clear();
    other.terminate();
    EXPECT_EQ(journal(), (std::vector<std::string>{"service:A:terminate", "channel:terminate"}));
}

// Every class method of the shell's classes that scripts can reach, with
// the type codes the bridge converts by; methods taking or returning views,
// dictionaries or zones are not reachable.
TEST_F(AppControllerTest, BridgeReachesEveryConvertibleClassMethodOfTheShell)
{
    // Each row gives the expected Objective-C type-encoding letters for one class method, or an
    // empty string where the runtime has no signature.
    struct Row {
        const char* cls;
        const char* selector;
        const char* types;  // result code, then one code per parameter; "" when not reachable
    };
    const Row rows[] = {
        {"AppController", "login", "v"},
        {"AppController", "logout", "v"},
        {"AppController", "switchAccount", "v"},
        {"AppController", "exitGame", "v"},
        {"AppController", "getSid", "@"},
        {"AppController", "getUid", "@"},
        {"AppController", "getUserName", "@"},
        {"AppController", "getChannelType", "@"},
        {"AppController", "getChannelshortname", "@"},
        {"AppController", "createRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", "v@@@@@@@@"},
        {"AppController", "submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", "v@@@@@@@@"},
        {"AppController", "lvUpInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", "v@@@@@@@@"},
        {"AppController", "reportChat:mapId:mapName:groupId:groupName:chatRoleId:chatRoleName:content:", "v@@@@@@@@"},
        {"AppController", "showDownLoadNewVersionDialog:content:btnName:appUrl:", "v@@@@"},
        {"AppController", "openUrl:", "v@"},
        {"AppController", "getClipText", "@"},
        {"AppController", "setClipText:", "v@"},
        {"AppController", "getIPAddress:", "@B"},
        {"AppController", "getIPAddresses", "@"},
        {"RootViewController", "virtualCost:itemAmount:level:itemTotalPrice:", "v@@@@"},
        {"RootViewController", "setQuest:questStatus:questType:", "v@@@"},
        {"RootViewController", "diyEvent:data:", "v@@"},
        {"RootViewController", "submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:age:", "v@@@@@@@"},
        {"RootViewController", "createRoleInfo:accountType:gender:age:serverId:ext:", "v@@@@@@"},
        {"RootViewController", "dictionaryWithJsonString:", "@@"},
        {"RootViewController", "getSysInfo", "v"},
        {"CBToast", "showToastAction", "v"},
        {"CBToast", "hiddenToastAction", "v"},
        {"CBToast", "showToastAction:", "v@"},
        {"CBToast", "showToast:location:showTime:", "v@@f"},
        {"CBToast", "showIndicatorToastAction:", "v@"},
        {"CBToast", "showIndicatorToast:location:showTime:", "v@@f"},
        {"CBToast", "hiddenIndicatorToastAction", "v"},
        {"CBToast", "stringText:font:isHeightFixed:fixedValue:", "d@dBd"},
        {"CBToast", "currentToastView", ""},
        {"CBToast", "currentToastLabel", ""},
        {"CBToast", "currentToastViewLabel", ""},
        {"Ravevid", "defaultInstance", "@"},
        {"Ravevid", "setAppSplash:", "v@"},
        {"Ravevid", "PostDic:", ""},
        {"Ravevid", "httpRequestAsyn:URL:isPost:", ""},
        {"QBDataInfo", "defaultInstance", "@"},
        {"SDKWrapper", "getInstance", "@"},
        {"SDKWrapper", "allocWithZone:", ""},
        {"SDKWrapper", "copyWithZone:", ""},
    };
    for (const Row& row : rows) {
        // The type string is the return code followed by each argument's code. A null signature
        // leaves it empty, to match the rows marked unreachable.
        const objc::MethodSignature* sig = objc::Runtime::shared().methodSignature(row.cls, row.selector);
        std::string types;
        if (sig) {
            types = sig->returnType;
            for (const auto& t : sig->argumentTypes)
                types += t;
        }
        EXPECT_EQ(types, row.types) << row.cls << "." << row.selector;
    }

    // Reachable from a script: the classes exist for the bridge (an unknown
    // class would answer -5) and their calls answer as registered.
    log.clear();
    EXPECT_EQ(eval("String(bridge.callStaticMethod('Ravevid', 'setAppSplash:', null))"), "undefined");
    // getInstance crosses to the script as a description that begins with the class name and an
    // address.
    EXPECT_EQ(eval("bridge.callStaticMethod('SDKWrapper', 'getInstance').indexOf('<SDKWrapper: 0x')"), "0");
    EXPECT_FALSE(log.contains("failed, result code"));
}

// The splash hides the game, shows the image for two seconds, fades the
// game in over two more, then takes the image away.
TEST_F(AppControllerTest, SplashHidesThenFadesTheGameIn)
{
    UIWindow* window = UIWindow::keyWindow();
    ASSERT_NE(window, nullptr);
    UIView* root = window->rootViewController()->view();
    const size_t before = window->subviews().size();
    // The splash adds exactly one subview, an image named after the argument, on top of what the
    // window already had.
    Ravevid::setAppSplash(std::string("splash.png"));
    ASSERT_EQ(window->subviews().size(), before + 1);
    ASSERT_TRUE(window->subviews().back()->as<UISplashImage>());
    EXPECT_EQ(window->subviews().back()->as<UISplashImage>()->imageName, "splash.png");
    const double start = UIAnimationClock();
    EXPECT_EQ(root->presentedAlpha(start), 0.0f);
    // The model alpha becomes 1 when the fade begins, which must be at least about two seconds
    // after the splash was set.
    ASSERT_TRUE(shelltest::pumpUntil([root] { return root->alpha() == 1.0f; }));
    const double fadeStart = UIAnimationClock();
    EXPECT_GE(fadeStart - start, 1.9);
    // One second into the two-second fade, the presented alpha must be between 0.3 and 0.7.
    const float middle = root->presentedAlpha(fadeStart + 1.0);
    EXPECT_GT(middle, 0.3f);
    EXPECT_LT(middle, 0.7f);
    // The image is still present while the fade runs, and is removed later.
    EXPECT_EQ(window->subviews().size(), before + 1);
    ASSERT_TRUE(shelltest::pumpUntil([&] { return window->subviews().size() == before; }));
    EXPECT_EQ(root->presentedAlpha(UIAnimationClock()), 1.0f);
}

TEST_F(AppControllerTest, ScriptFacingQueries)
{
    // Each query answers the value the recording channel holds.
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getUid')"), "u-42");
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getSid')"), "tok");
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getUserName')"), "Nick");
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getChannelType')"), "12");
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getChannelshortname')"), "halvorn");
    // One argument too many: nothing runs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval("String(bridge.callStaticMethod('AppController', 'login', 1))"), "undefined");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(channel->logins, 0);

    eval("bridge.callStaticMethod('AppController', 'setClipText:', 'copied \\u00e9')");
    EXPECT_EQ(eval("bridge.callStaticMethod('AppController', 'getClipText')"), "copied \u00e9");

    // The URL reaches the opener unchanged, space included.
    eval("bridge.callStaticMethod('AppController', 'openUrl:', 'https://example.com/a b')");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a b"});

    // The dialog is presented as an alert with one action, and running that action opens the given
    // URL.
    eval("bridge.callStaticMethod('AppController', 'showDownLoadNewVersionDialog:content:btnName:appUrl:', "
         "'New', 'Update now', 'Go', 'https://example.com/app')");
    auto alert = controller->viewController()->presentedViewController();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "New");
    EXPECT_EQ(alert->message, "Update now");
    ASSERT_EQ(alert->actions.size(), 1u);
    EXPECT_EQ(alert->actions[0].title, "Go");
    alert->actions[0].handler();
    EXPECT_EQ(opened.back(), "https://example.com/app");
}

TEST_F(AppControllerTest, RoleReportsAndAnalyticsEvents)
{
    const char* args = "'s1', 'Server One', 'r9', 'Hero', '30', '1600000000', '2', '500'";
    eval(std::string("bridge.callStaticMethod('AppController', "
                     "'createRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:', ") + args + ")");
    eval(std::string("bridge.callStaticMethod('AppController', "
                     "'lvUpInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:', ") + args + ")");
    // Both role reports reach the channel. The second member of each pair is true for the create
    // report and false for the level-up.
    ASSERT_EQ(channel->roles.size(), 2u);
    EXPECT_TRUE(channel->roles[0].second);
    EXPECT_FALSE(channel->roles[1].second);
    const ChannelRoleRecord& role = channel->roles[1].first;
    EXPECT_EQ(role.serverName, "Server One");
    EXPECT_EQ(role.roleId, "r9");
    EXPECT_EQ(role.balance, "500");
    EXPECT_EQ(role.vipLevel, "2");
    // No party name is passed, so the record holds a fixed default.
    EXPECT_EQ(role.partyName, "无帮派");
    EXPECT_EQ(role.createTime, "1600000000");
    // The peer sees three requests: the start-up report, then one typed create and one typed set.
    // Before any login the user id is a fixed placeholder.
    ASSERT_TRUE(peer.waitFor(3));
    EXPECT_NE(peer.requests()[1].body.find("\"type\":\"create\""), std::string::npos);
    EXPECT_NE(peer.requests()[2].body.find("\"type\":\"set\""), std::string::npos);
    // Before any login the user fields say so.
    EXPECT_NE(peer.requests()[2].body.find("\"user_id\":\"无\""), std::string::npos);

    analytics->events.clear();
    eval("bridge.callStaticMethod('RootViewController', 'setQuest:questStatus:questType:', 'q1', '3', 'main')");
    eval("bridge.callStaticMethod('RootViewController', 'setQuest:questStatus:questType:', 'q1', '2', 'main')");
    eval("bridge.callStaticMethod('RootViewController', 'virtualCost:itemAmount:level:itemTotalPrice:', 'gem', '3', '9', '4.5')");
    eval("bridge.callStaticMethod('RootViewController', 'diyEvent:data:', 'e', '{\"a\":1,\"b\":[2]}')");
    eval("bridge.callStaticMethod('RootViewController', 'diyEvent:data:', 'e', '{broken')");
    eval("bridge.callStaticMethod('RootViewController', "
         "'submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:age:', 's1', '0', 'r9', 'Hero', '31', 'acc', '20')");
    eval("bridge.callStaticMethod('RootViewController', 'createRoleInfo:accountType:gender:age:serverId:ext:', "
         "'acc', 'guest', '1', '20', 's1', 'Hero')");
    // Analytics events are queued on the main queue, so none has arrived before it is drained.
    EXPECT_TRUE(analytics->events.empty());  // queued on the main queue
    shelltest::drainMainQueue();
    // The setQuest call with status 3 records nothing. The price is printed with six decimals.
    // Valid JSON data gives a count of 2, and broken JSON gives nil.
    EXPECT_EQ(analytics->events, (std::vector<std::string>{
                                     "quest:q1:2:main", "economy:gem:3:4.500000:none", "custom:e:2", "custom:e:nil",
                                     "login:acc:0:20:s1:31:Hero", "register:acc:1:20:s1:guest:Hero"}));
    // A JSON array comes back as a property-list style description, while an object result reaches
    // the script as undefined.
    EXPECT_EQ(eval("bridge.callStaticMethod('RootViewController', 'dictionaryWithJsonString:', '[1,2]')"),
              "(\n    1,\n    2\n)");
    EXPECT_EQ(eval("typeof bridge.callStaticMethod('RootViewController', 'dictionaryWithJsonString:', '{\"a\":1}')"),
              "undefined");
}

// A login asked for before the channel service has started runs once,
// from the start-result handler.
class PendingLoginTest : public AppControllerTest {
protected:
    // The recording channel gets a startNotificationError of -1 and channelStarts answers false,
    // so SetUp waits only for the engine and the tests post the start result themselves.
    void configureChannel(shelltest::RecordingChannel& c) override { c.startNotificationError = -1; }
    bool channelStarts() const override { return false; }
};

// Two logins before the start are logged and held as one pending login, and none reaches the
// channel. The successful start runs exactly one login, clears pending and sets in-progress.
TEST_F(PendingLoginTest, RunsOnceAfterTheStart)
{
    eval("bridge.callStaticMethod('AppController', 'login')");
    eval("bridge.callStaticMethod('AppController', 'login')");
    EXPECT_TRUE(log.contains("login 初始化尚未完成"));
    EXPECT_EQ(channel->logins, 0);
    EXPECT_TRUE(AppController::loginState().loginPending);

    post(kChannelInitFinishedNotification, 0);
    EXPECT_EQ(channel->logins, 1);
    EXPECT_FALSE(AppController::loginState().loginPending);
    EXPECT_TRUE(AppController::loginState().loginInProgress);
}

// A failed start is logged, and a success posted afterwards is not heard. Logins stay pending and
// sdkInitDone stays false.
TEST_F(PendingLoginTest, FailedStartLeavesEveryLoginPending)
{
    post(kChannelInitFinishedNotification, 3);
    EXPECT_TRUE(log.contains("tolvinInitResult: fail"));
    // The handler ran once: a later success is not heard.
    post(kChannelInitFinishedNotification, 0);
    eval("bridge.callStaticMethod('AppController', 'login')");
    EXPECT_EQ(channel->logins, 0);
    EXPECT_TRUE(AppController::loginState().loginPending);
    EXPECT_FALSE(AppController::loginState().sdkInitDone);
}

} // namespace

// The control channel's lines: split wherever the reads fall, a line over
// the limit dropped whole up to its newline (the next one intact), a last
// line without newline kept at the end of input, and the queue full at its
// bound (the reader then pauses).
TEST(ControlLineQueueTest, BoundsLinesAndBacklog)
{
    ControlLineQueue queue;
    const std::string text = "background\nfore";
    // A line cut across two feeds comes out whole.
    queue.feed(text.data(), text.size());
    queue.feed("ground\n", 7);
    const std::string huge(ControlLineQueue::kMaxLineBytes + 10, 'x');
    // The two over-limit feeds belong to one line, so the whole line up to its newline is dropped,
    // once. The quit after it has no newline, and finish still keeps it.
    queue.feed(huge.data(), huge.size());
    queue.feed(huge.data(), huge.size());
    queue.feed("\nquit", 5);
    queue.finish();
    std::vector<std::string> lines;
    std::string line;
    while (queue.take(&line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"background", "foreground", "quit"}));
    EXPECT_EQ(queue.dropped(), 1u);

    // A line of exactly kMaxLineBytes is kept.
    const std::string exact(ControlLineQueue::kMaxLineBytes, 'y');
    queue.feed(exact.data(), exact.size());
    queue.feed("\n", 1);
    ASSERT_TRUE(queue.take(&line));
    EXPECT_EQ(line.size(), ControlLineQueue::kMaxLineBytes);

    // The queue is empty after the take above. Feeding kMaxQueuedLines lines reports full only
    // after the last one.
    for (size_t i = 0; i < ControlLineQueue::kMaxQueuedLines; ++i) {
        EXPECT_FALSE(queue.full());
        queue.feed("quit\n", 5);
    }
    EXPECT_TRUE(queue.full());
}
