// Launch, life-cycle forwarding and the script-facing methods of the host
// (see AppController.h).
#include "shell/AppController.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/Log.h"
#include "network/Reachability.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/NSLog.h"
#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/NetworkInterfaces.h"
#include "platform/linux/ObjcRuntime.h"
#include "platform/linux/SCNetworkReachability.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIPasteboard.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"
#include "scripting/js-bindings/event/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "shell/AppDelegate.h"
#include "shell/CBToast.h"
#include "shell/CrashReport.h"
#include "shell/HostOptions.h"
#include "shell/Ravevid.h"
#include "shell/RootViewController.h"
#include "shell/SDKWrapper.h"
#include "shell/ScriptCall.h"
#include "shell/ShellSettings.h"
#include "shell/services/ChannelAccountService.h"

namespace {

// Process-wide state of the delegate; main thread only.
engine::Application* shellApplication = nullptr;
// Set only by a successful init result; login() waits on it.
bool shellSdkInitDone = false;
// Set when login() is called before init finishes; the init result clears it and retries the
// login.
bool shellLoginPending = false;
// Set when the channel accepts a login; any login result clears it, and login() refuses while it
// is set.
bool shellLoginInProgress = false;
// Reused by every role report; each report overwrites all its fields.
ChannelRoleRecord shellRoleRecord;

// When empty, didFinishLaunching builds an AppDelegate itself.
AppController::ApplicationFactory gApplicationFactory;
// When empty, the script's endRun call answers false and does nothing else.
AppController::QuitHandler gQuitHandler;

constexpr const char* kLoginBusyText = "正在登录中稍后尝试";
constexpr const char* kDefaultChannelCode = "1200";

engine::Application* current()
{
    return engine::Application::shared();
}

// Each call asks for the shared application at call time and does nothing when there is none. quit
// always exits the process with status 0, even when no application exists.
void installApplicationCalls()
{
    JsbApplicationCalls calls;
    calls.relaunch = [] {
        if (current())
            current()->relaunch();
    };
    calls.quit = [] {
        if (current())
            current()->quit();
        std::exit(0);
    };
    calls.endRun = [] {
        if (!gQuitHandler)
            return false;
        gQuitHandler();
        return true;
    };
    calls.openExternalUrl = [](const std::string& url) {
        if (current())
            current()->openExternalUrl(url);
    };
    calls.setFrameRateTarget = [](int fps) {
        if (current())
            current()->setFrameRateTarget(fps);
    };
    calls.platformKind = [] { return engine::Application::platformKind(); };
    calls.osVersion = [] { return engine::Application::osVersion(); };
    calls.languageTag = [] { return engine::Application::languageTag(); };
    calls.languageKind = [] { return engine::Application::languageKind(); };
    jsb_set_application_calls(calls);
    // The lambda reads jsbObject each time it is called, so the dispatcher sees whatever the
    // global holds then, not at install time.
    engine::EventDispatcher::setJsbObjectSource([]() -> se::Object* { return jsbObject; });
}

ChannelAccountService& channel()
{
    return ChannelAccount::service();
}

// An absent argument becomes empty text.
std::string str(const std::optional<std::string>& value)
{
    return value.value_or("");
}

// The eight arguments arrive in selector order: 0 server id, 1 server name, 2 role id, 3 role
// name, 4 level, 5 creation time, 6 vip level, 7 gold, which becomes the balance. The create flag
// picks both the channel's create or update and the "create" or "set" state of the statistics
// post.
void roleReport(const char* name, const AppController::RoleArguments& a, bool create)
{
    NSLog("%s", name);
    shellRoleRecord.serverName = str(a[1]);
    shellRoleRecord.roleName = str(a[3]);
    shellRoleRecord.serverId = str(a[0]);
    shellRoleRecord.roleId = str(a[2]);
    shellRoleRecord.balance = str(a[7]);
    shellRoleRecord.vipLevel = str(a[6]);
    shellRoleRecord.level = str(a[4]);
    // The party name is always this fixed text; no argument supplies it.
    shellRoleRecord.partyName = "无帮派";
    shellRoleRecord.createTime = str(a[5]);
    channel().updateRole(shellRoleRecord, create);
    Ravevid::defaultInstance().SetdataPostWithState(std::string(create ? "create" : "set"), a[2], a[3], a[0], a[1],
                                                    a[4], a[6]);
}

// Hands a URL to the platform's opener (an argument vector, never a shell).
void openURLText(const std::string& url)
{
    NSLog("openURL: %s", url.c_str());
    if (!UIApplication::sharedApplication().openURL(url))
        NSLog("openURL: could not open %s", url.c_str());
}

// Entries come out in key order, one per line. Example: {a: 1} gives "{", then a line with "a" =
// "1"; and a closing "}" line; an empty map gives "{}".
std::string describe(const std::map<std::string, std::string>& dict)
{
    std::string text = "{";
    for (const auto& e : dict)
        text += "\n    \"" + e.first + "\" = \"" + e.second + "\";";
    return text + (dict.empty() ? "}" : "\n}");
}

// What the host reads from its settings file for the shell.
struct LaunchConfig {
    ChannelStartConfig start;
};

// False (with the field named in the log) when the settings file does not
// read: the shell never starts on values it was not given.
bool configureFromSettings(const HostOptions& options, LaunchConfig* config)
{
    ShellSettings settings;
    if (!options.settings.empty()) {
        std::string error;
        if (!loadShellSettingsFile(options.settings, &settings, &error)) {
            NSLog("%s", error.c_str());
            return false;
        }
    }
    applyShellSettings(settings);
    Ravevid::setEndpoint(settings.statisticsEndpoint);
    RootViewController::setAnalyticsAppKey(settings.analyticsAppKey);
    if (!ChannelAccount::isInstalled()) {
        OfflineChannelUser user;
        if (!settings.channelUserId.empty())
            user.id = settings.channelUserId;
        if (!settings.channelUserNickname.empty())
            user.nickname = settings.channelUserNickname;
        if (!settings.channelUserToken.empty())
            user.token = settings.channelUserToken;
        user.channelType = settings.channelType;
        user.config = settings.channelConfig;
        ChannelAccount::install(std::make_unique<OfflineChannelAccount>(user));
    }
    config->start = {settings.channelProductKey, settings.channelProductCode};
    return true;
}

// The platform's notification of a life-cycle move, for the engine's own
// observers (the audio session).
void postLifeCycleNotification(const char* name)
{
    // Only the name is set; the notification carries no other data.
    NSNotification notification;
    notification.name = name;
    NSNotificationCenter::defaultCenter().postNotification(std::move(notification));
}

} // namespace

void AppController::setApplicationFactory(ApplicationFactory factory)
{
    gApplicationFactory = std::move(factory);
}

void AppController::setQuitHandler(QuitHandler handler)
{
    gQuitHandler = std::move(handler);
}

AppController::AppController() = default;

// Drops the observers that didFinishLaunching registered, so no channel callback reaches a
// destroyed controller.
AppController::~AppController()
{
    NSNotificationCenter::defaultCenter().removeObserver(this);
}

engine::Application* AppController::application() const
{
    return shellApplication;
}

// Returns false, before the run loop starts, when settings fail to load or the GL view cannot be
// built or has no framebuffer. Bridge methods are registered before anything else that might let
// scripts call them.
bool AppController::didFinishLaunching(const HostOptions& options)
{
    LaunchConfig config;
    if (!configureFromSettings(options, &config))
        return false;
    registerBridgeMethods();
    const engine::ValueDict launchOptions;

    SDKWrapper::getInstance().applicationDidFinishLaunching(launchOptions);
    NSLog("启动初始化！");

    UIScreen& screen = UIScreen::mainScreen();
    const float scale = screen.scale();
    const engine::FloatRect bounds = screen.bounds();
    _window = std::make_unique<UIWindow>(bounds);
    // Pixel size is points times scale, truncated: 375 x 667 points at scale 2 gives 750 x 1334.
    const int width = static_cast<int>(bounds.width * static_cast<double>(scale));
    const int height = static_cast<int>(bounds.height * static_cast<double>(scale));

    installApplicationCalls();
    engine::Reachability::installDeviceNetworkQuery();
    // The GL view lays itself out as soon as it is built, at the size it is
    // given (pixels) times the screen scale. Built at scale 1 and then laid
    // out over the screen in points below, it never allocates a backing
    // store scale-squared times the screen's (most of the boot time).
    screen.setScale(1);
    // The application is built while the screen scale is 1, and the real scale is restored right
    // after.
    shellApplication = gApplicationFactory ? gApplicationFactory(width, height) : new AppDelegate(width, height);
    screen.setScale(scale);
    shellApplication->enableMultitouch(true);

    EngineGLView* view = shellApplication->view();
    if (!view) {
        engine::printLog("host: the GL view could not be built");
        return false;
    }
    // The real scale and the bounds in points go onto the view, and layoutIfNeeded forces the one
    // full-size layout now, so isReady can be checked.
    view->setContentScaleFactor(scale);
    view->setFrame(bounds);
    view->layoutIfNeeded();
    if (!view->isReady()) {
        engine::printLog("host: the GL view has no framebuffer (is EGL available?)");
        return false;
    }

    _viewController = std::make_unique<RootViewController>();
    _viewController->automaticallyAdjustsScrollViewInsets = false;
    _viewController->extendedLayoutIncludesOpaqueBars = false;
    _viewController->edgesForExtendedLayout = 15;
    _window->setRootViewController(_viewController.get());
    _window->makeKeyAndVisible();

    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // The init observer is added before start, so an init result posted during start is still
    // caught; tolvinInitResult removes it after the first result.
    center.addObserver(this, kChannelInitFinishedNotification,
                       [this](const NSNotification& n) { tolvinInitResult(n); });
    const int started = channel().start(config.start, launchOptions);
    // A non-zero start result leaves login and logout results unobserved, so cpLoginResult and
    // cpLogoutResult never run.
    if (started != 0) {
        NSLog("不能启动初始化：%d", started);
    } else {
        center.addObserver(this, kChannelLoginFinishedNotification, &AppController::cpLoginResult);
        center.addObserver(this, kChannelLogoutFinishedNotification, &AppController::cpLogoutResult);
    }

    // Falls back to the default code when the channel config has no such key.
    const std::string channelCode = channel().configValue("com.halvorn.channel").value_or(kDefaultChannelCode);
    Ravevid::defaultInstance().InitPost(config.start.productCode, channelCode);

    // Zero or negative options leave the application's own frame rate and frame limit.
    if (options.fps > 0)
        shellApplication->setDefaultFrameRate(options.fps);
    if (options.frames > 0)
        shellApplication->setFrameLimit(options.frames);
    shellApplication->beginRunning();
    return true;
}

// Each life-cycle step sets the platform state first, then tells the SDK, the engine application
// (for background and foreground), the channel, and last the notification observers.
void AppController::applicationWillResignActive()
{
    UIApplication::sharedApplication().setApplicationState(UIApplicationState::Inactive);
    SDKWrapper::getInstance().applicationWillResignActive();
    channel().applicationWillResignActive();
    postLifeCycleNotification(UIApplicationWillResignActiveNotification);
}

void AppController::applicationDidBecomeActive()
{
    UIApplication::sharedApplication().setApplicationState(UIApplicationState::Active);
    SDKWrapper::getInstance().applicationDidBecomeActive();
    channel().applicationDidBecomeActive();
    postLifeCycleNotification(UIApplicationDidBecomeActiveNotification);
}

void AppController::applicationDidEnterBackground()
{
    UIApplication::sharedApplication().setApplicationState(UIApplicationState::Background);
    SDKWrapper::getInstance().applicationDidEnterBackground();
    if (shellApplication)
        shellApplication->enteredBackground();
    channel().applicationDidEnterBackground();
    postLifeCycleNotification(UIApplicationDidEnterBackgroundNotification);
    // A phone may end an application in the background without a word.
    CrashReport::flush();
}

void AppController::applicationWillEnterForeground()
{
    UIApplication::sharedApplication().setApplicationState(UIApplicationState::Inactive);
    SDKWrapper::getInstance().applicationWillEnterForeground();
    if (shellApplication)
        shellApplication->returningToForeground();
    channel().applicationWillEnterForeground();
    postLifeCycleNotification(UIApplicationWillEnterForegroundNotification);
}

// The application is deleted before the channel hears of termination; later calls see a null
// shellApplication.
void AppController::applicationWillTerminate()
{
    SDKWrapper::getInstance().applicationWillTerminate();
    if (shellApplication) {
        delete shellApplication;
        shellApplication = nullptr;
    }
    channel().applicationWillTerminate();
    // Last, so that what the scripts' clean-up reported is in too.
    CrashReport::flush();
}

void AppController::didRegisterForRemoteNotifications(const std::string& deviceToken)
{
    channel().didRegisterForRemoteNotifications(deviceToken);
}

void AppController::didFailToRegisterForRemoteNotifications(const std::string& error)
{
    channel().didFailToRegisterForRemoteNotifications(error);
}

void AppController::didReceiveRemoteNotification(const engine::ValueDict& userInfo)
{
    channel().didReceiveRemoteNotification(userInfo);
}

unsigned AppController::supportedInterfaceOrientationsForWindow()
{
    channel().supportedInterfaceOrientations();
    return 2;
}

bool AppController::openURL(const std::string& url, const engine::ValueDict& options)
{
    channel().openURL(url, options);
    return true;
}

bool AppController::continueUserActivity(const std::string& activityType)
{
    channel().continueUserActivity(activityType);
    return true;
}

// On failure the init flag stays false and a pending login stays pending. The observer is removed
// either way, so only the first init result is handled.
void AppController::tolvinInitResult(const NSNotification& notification)
{
    NSLog("%s", notification.description().c_str());
    if (notification.integerForKey("error") != 0) {
        NSLog("tolvinInitResult: fail");
    } else {
        NSLog("tolvinInitResult: succ");
        shellSdkInitDone = true;
        if (shellLoginPending) {
            shellLoginPending = false;
            login();
        }
        NSLog("cp收到初始化成功");
    }
    NSNotificationCenter::defaultCenter().removeObserver(this, kChannelInitFinishedNotification);
}

// Three gates in order: a login already underway shows a three-second toast at the bottom; an
// unfinished init only records the request; otherwise the channel is asked. The start post is sent
// whatever the channel answers, and a non-zero answer leaves the flag clear so a later call can
// try again.
void AppController::login()
{
    NSLog("login Func");
    if (shellLoginInProgress) {
        NSLog("%s", kLoginBusyText);
        CBToast::showToast(std::string(kLoginBusyText), std::string("bottom"), 3.0f);
        return;
    }
    if (!shellSdkInitDone) {
        NSLog("login 初始化尚未完成");
        shellLoginPending = true;
        return;
    }
    const int result = channel().login();
    Ravevid::defaultInstance().LoginStartPost();
    if (result == 0) {
        shellLoginInProgress = true;
        NSLog("调用登录");
    }
}

void AppController::logout()
{
    if (channel().logout() == 0)
        NSLog("调用注销");
}

// Same channel call as logout; on success the logout result observer restarts the game.
void AppController::switchAccount()
{
    if (channel().logout() == 0)
        NSLog("调用switchAccount");
}

std::string AppController::getSid()
{
    return channel().userToken();
}

std::string AppController::getUid()
{
    return channel().userId();
}

std::string AppController::getUserName()
{
    return channel().userNickname();
}

// The numeric channel type as decimal text.
std::string AppController::getChannelType()
{
    return std::to_string(channel().channelType());
}

// Falls back to "halvorn" when the channel config lacks the key.
std::string AppController::getChannelshortname()
{
    return channel().configValue("channelshortname").value_or("halvorn");
}

void AppController::createRoleInfo(const RoleArguments& args)
{
    roleReport("createRoleInfo", args, true);
}

void AppController::submitRoleInfo(const RoleArguments& args)
{
    roleReport("submitRoleInfo", args, false);
}

void AppController::lvUpInfo(const RoleArguments& args)
{
    roleReport("lvUpInfo", args, false);
}

// Absent arguments become empty text. The URL is captured by value, so the button still opens it
// after these arguments are gone. Without a key window holding a root controller, nothing is shown
// and only a log line is written.
void AppController::showDownLoadNewVersionDialog(const std::optional<std::string>& title,
                                                 const std::optional<std::string>& content,
                                                 const std::optional<std::string>& btnName,
                                                 const std::optional<std::string>& appUrl)
{
    auto alert = std::make_shared<UIAlertController>();
    alert->title = str(title);
    alert->message = str(content);
    alert->preferredStyle = 1;
    const std::string url = str(appUrl);
    alert->actions.push_back({str(btnName), 0, [url] { openURLText(url); }});
    NSLog("update dialog: %s", alert->title.c_str());
    UIWindow* window = UIWindow::keyWindow();
    if (window && window->rootViewController())
        window->rootViewController()->presentViewController(alert, true);
    else
        NSLog("update dialog: no window to show it in");
}

void AppController::openUrl(const std::optional<std::string>& url)
{
    openURLText(str(url));
}

std::optional<std::string> AppController::getClipText()
{
    return UIPasteboard::generalPasteboard().string();
}

void AppController::setClipText(const std::optional<std::string>& text)
{
    UIPasteboard::generalPasteboard().setString(text);
}

namespace {

// Keys are the interface name plus "/ipv4" or "/ipv6", so en0 with both families yields en0/ipv4
// and en0/ipv6; a later entry with the same key overwrites an earlier one. An absent list and a
// list with no entries both give nullopt.
std::optional<std::map<std::string, std::string>> addressDictionary(
    const std::optional<std::vector<InterfaceAddress>>& list)
{
    if (!list)
        return std::nullopt;
    std::map<std::string, std::string> addresses;
    for (const auto& entry : *list)
        addresses[entry.name + (entry.ipv6 ? "/ipv6" : "/ipv4")] = entry.address;
    if (addresses.empty())
        return std::nullopt;
    return addresses;
}

} // namespace

std::optional<std::map<std::string, std::string>> AppController::getIPAddresses()
{
    return addressDictionary(NetworkInterfaces::list());
}

std::string AppController::getIPAddress(bool preferIPv4)
{
    static const char* const kPhoneOrder[] = {"pdp_ip0", "en2", "en1", "en0"};
    const bool ipv6 = !preferIPv4;
    const auto list = NetworkInterfaces::list();
    const auto addresses = addressDictionary(list);
    NSLog("addresses: %s", addresses ? describe(*addresses).c_str() : "(null)");
    if (!addresses)
        return "0.0.0.0";
    // Off the phone, the interface the family's default route leaves by
    // serves, then the first other than the loopback.
    std::vector<std::string> names(std::begin(kPhoneOrder), std::end(kPhoneOrder));
    if (const auto tables = SCNetworkReachability::currentTables())
        names.push_back(SCNetworkReachability::defaultRouteInterface(*tables, ipv6));
    for (const InterfaceAddress& entry : *list) {
        if (!entry.loopback && entry.ipv6 == ipv6)
            names.push_back(entry.name);
    }
    for (const std::string& name : names) {
        auto found = addresses->find(name + (ipv6 ? "/ipv6" : "/ipv4"));
        // An empty name is never looked up.
        if (!name.empty() && found != addresses->end())
            return found->second;
    }
    return "0.0.0.0";
}

// Any result, success or error, ends the login in progress, so login() works again. An error calls
// the script's cancel function; success posts the finish statistics, shows the toolbar and calls
// the script's success function, both with the argument "test".
void AppController::cpLoginResult(const NSNotification& notification)
{
    NSLog("cp收到通知：登录成功");
    shellLoginInProgress = false;
    const int error = notification.integerForKey("error");
    if (error != 0) {
        NSLog("cpLoginResult error:%d", error);
        callScriptFunction("engine.NativeCallLogCancelSucc", "test");
        return;
    }
    Ravevid::defaultInstance().LoginFinishPost(channel().userId(), channel().userNickname());
    channel().showToolBar(1);
    callScriptFunction("engine.NativeCallLoginSucc", "test");
}

// A failed logout reaches no script; a successful one asks the scripts to restart the game.
void AppController::cpLogoutResult(const NSNotification& notification)
{
    NSLog("cpLogoutResult");
    if (notification.integerForKey("error") != 0) {
        NSLog("注销失败");
        return;
    }
    NSLog("注销成功");
    callScriptFunction("engine.NativeCallGameRestart", "test");
}

// A snapshot of the three login flags, which setLoginState writes back as given.
AppController::LoginState AppController::loginState()
{
    return {shellSdkInitDone, shellLoginPending, shellLoginInProgress};
}

void AppController::setLoginState(const LoginState& state)
{
    shellSdkInitDone = state.sdkInitDone;
    shellLoginPending = state.loginPending;
    shellLoginInProgress = state.loginInProgress;
}

// The type strings follow the Objective-C encoding: "v" returns nothing, "@" an object, "B" a
// bool, and each "@" after the first character is one object argument. String results are wrapped
// by the text helper.
void AppController::registerBridgeMethods()
{
    objc::Runtime& rt = objc::Runtime::shared();
    const char* cls = "AppController";
    auto text = [](objc::Invocation& inv, const std::string& value) { inv.setReturnObject(objc::Id::string(value)); };
    rt.addClassMethod(cls, "login", "v", [](objc::Invocation&) { login(); });
    rt.addClassMethod(cls, "logout", "v", [](objc::Invocation&) { logout(); });
    rt.addClassMethod(cls, "switchAccount", "v", [](objc::Invocation&) { switchAccount(); });
    rt.addClassMethod(cls, "exitGame", "v", [](objc::Invocation&) { exitGame(); });
    rt.addClassMethod(cls, "getSid", "@", [text](objc::Invocation& inv) { text(inv, getSid()); });
    rt.addClassMethod(cls, "getUid", "@", [text](objc::Invocation& inv) { text(inv, getUid()); });
    rt.addClassMethod(cls, "getUserName", "@", [text](objc::Invocation& inv) { text(inv, getUserName()); });
    rt.addClassMethod(cls, "getChannelType", "@", [text](objc::Invocation& inv) { text(inv, getChannelType()); });
    rt.addClassMethod(cls, "getChannelshortname", "@",
                      [text](objc::Invocation& inv) { text(inv, getChannelshortname()); });
    // All three role selectors take eight string arguments, read in order into RoleArguments; only
    // the flag and log name passed to roleReport differ.
    const std::pair<const char*, void (*)(const RoleArguments&)> roleMethods[] = {
        {"createRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", &AppController::createRoleInfo},
        {"submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", &AppController::submitRoleInfo},
        {"lvUpInfo:serverName:roleId:roleName:roleLevel:roleCTime:vip:gold:", &AppController::lvUpInfo},
    };
    for (const auto& method : roleMethods) {
        auto fn = method.second;
        rt.addClassMethod(cls, method.first, "v@@@@@@@@", [fn](objc::Invocation& inv) {
            RoleArguments args;
            for (size_t i = 0; i < 8; ++i)
                args[i] = inv.stringArgument(i);
            fn(args);
        });
    }
    rt.addClassMethod(cls, "reportChat:mapId:mapName:groupId:groupName:chatRoleId:chatRoleName:content:",
                      "v@@@@@@@@", [](objc::Invocation&) {});
    rt.addClassMethod(cls, "showDownLoadNewVersionDialog:content:btnName:appUrl:", "v@@@@", [](objc::Invocation& inv) {
        showDownLoadNewVersionDialog(inv.stringArgument(0), inv.stringArgument(1), inv.stringArgument(2),
                                     inv.stringArgument(3));
    });
    rt.addClassMethod(cls, "openUrl:", "v@", [](objc::Invocation& inv) { openUrl(inv.stringArgument(0)); });
    // No clipboard text gives nil to the caller instead of an empty string.
    rt.addClassMethod(cls, "getClipText", "@", [](objc::Invocation& inv) {
        auto clip = getClipText();
        inv.setReturnObject(clip ? objc::Id::string(*clip) : objc::Id::nil());
    });
    rt.addClassMethod(cls, "setClipText:", "v@", [](objc::Invocation& inv) { setClipText(inv.stringArgument(0)); });
    rt.addClassMethod(cls, "getIPAddress:", "@B",
                      [text](objc::Invocation& inv) { text(inv, getIPAddress(inv.boolArgument(0))); });
    // The dictionary is built from describe's text form of the address map; no addresses give nil.
    rt.addClassMethod(cls, "getIPAddresses", "@", [](objc::Invocation& inv) {
        auto addresses = getIPAddresses();
        inv.setReturnObject(addresses ? objc::Id::dictionary(describe(*addresses)) : objc::Id::nil());
    });

    RootViewController::registerBridgeMethods();
    CBToast::registerBridgeMethods();
    Ravevid::registerBridgeMethods();
    SDKWrapper::registerBridgeMethods();
}
