// The host's application delegate. It owns the window and the root view
// controller, builds the application object for the screen, wires the
// platform calls the scripts reach (restart, quit, frame rate, platform
// queries), starts the hosted services (service classes of "project.json",
// the channel account service) and the start-up statistics report, then
// starts the main loop. Afterwards every life-cycle move of the platform
// arrives here and goes, in a fixed order, to the service classes, the
// application object and the channel account service.
//
// Its class methods are what the scripts call through the bridge: channel
// login and logout, the channel user, role reports, clipboard, URLs, the
// update dialog and the device's IP addresses. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Value.h"
#include "shell/AppDelegate.h"

struct HostOptions;
struct NSNotification;
class RootViewController;
class UIWindow;

class AppController {
public:
    // Makes the application object for a screen in pixels. The default
    // makes the program's AppDelegate; tests install their own.
    using ApplicationFactory = std::function<engine::Application*(int width, int height)>;
    static void setApplicationFactory(ApplicationFactory factory);
    // What the game's close() asks of a host that ends its run itself: the
    // handler asks the run to end (the run ends once the script's current
    // call has returned), and the game ends as one the host stops does.
    // None: the application quits at once.
    using QuitHandler = std::function<void()>;
    static void setQuitHandler(QuitHandler handler);

    AppController();
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // The launch sequence. False when the GL view could not be built.
    bool didFinishLaunching(const HostOptions& options);

    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    // Deletes the application object (idempotent).
    void applicationWillTerminate();
    void applicationDidReceiveMemoryWarning() {}
    void didRegisterForRemoteNotifications(const std::string& deviceToken);
    void didFailToRegisterForRemoteNotifications(const std::string& error);
    void didReceiveRemoteNotification(const engine::ValueDict& userInfo);
    // Portrait (2), whatever the channel account service answers.
    unsigned supportedInterfaceOrientationsForWindow();
    bool openURL(const std::string& url, const engine::ValueDict& options);
    bool continueUserActivity(const std::string& activityType);

    // The channel account service's start-finished notification.
    void tolvinInitResult(const NSNotification& notification);

    engine::Application* application() const;
    UIWindow* window() const { return _window.get(); }
    RootViewController* viewController() const { return _viewController.get(); }

    // --- class methods the scripts call --------------------------------
    static void login();
    static void logout();
    static void switchAccount();
    static void exitGame() {}
    static std::string getSid();
    static std::string getUid();
    static std::string getUserName();
    static std::string getChannelType();
    static std::string getChannelshortname();
    // The eight role arguments: server id, server name, role id, role name,
    // role level, role creation time, VIP level, gold.
    using RoleArguments = std::optional<std::string>[8];
    static void createRoleInfo(const RoleArguments& args);
    static void submitRoleInfo(const RoleArguments& args);
    static void lvUpInfo(const RoleArguments& args);
    static void showDownLoadNewVersionDialog(const std::optional<std::string>& title,
                                             const std::optional<std::string>& content,
                                             const std::optional<std::string>& btnName,
                                             const std::optional<std::string>& appUrl);
    static void openUrl(const std::optional<std::string>& url);
    static std::optional<std::string> getClipText();
    static void setClipText(const std::optional<std::string>& text);
    // The address of the family of pdp_ip0, en2, en1 or en0 (the phone's
    // cellular and Wi-Fi interfaces, in that order), else of the interface
    // the family's default route leaves by, else of the first interface other
    // than the loopback; "0.0.0.0" when none has one.
    static std::string getIPAddress(bool preferIPv4);
    // "name/ipv4" or "name/ipv6" to the address; nullopt when empty.
    static std::optional<std::map<std::string, std::string>> getIPAddresses();

    // The channel account service's login and logout notifications.
    static void cpLoginResult(const NSNotification& notification);
    static void cpLogoutResult(const NSNotification& notification);

    // Adds the class methods of the shell (this class, RootViewController,
    // CBToast) to the script bridge's registry.
    static void registerBridgeMethods();

    // The login state (tests).
    struct LoginState {
        bool sdkInitDone = false;
        bool loginPending = false;
        bool loginInProgress = false;
    };
    static LoginState loginState();
    static void setLoginState(const LoginState& state);

private:
    std::unique_ptr<UIWindow> _window;
    std::unique_ptr<RootViewController> _viewController;
};
