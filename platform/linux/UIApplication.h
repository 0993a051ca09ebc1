// The application object of the platform as the engine asks it: the status
// bar's orientation (set by the host), the application's state, the
// idle-timer switch, and opening a URL with the desktop's opener. Main thread
// only.
#pragma once

#include <functional>
#include <string>

enum class UIInterfaceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

// Where the application is in its life cycle; set by the application
// delegate as the platform's life-cycle calls arrive.
enum class UIApplicationState : int {
    Active = 0,
    Inactive = 1,
    Background = 2,
};

// Life-cycle notifications, posted on the default notification centre by the
// application delegate as the application moves.
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

class UIApplication {
public:
    using UrlOpener = std::function<bool(const std::string& url)>;

    static UIApplication& sharedApplication();

    UIInterfaceOrientation statusBarOrientation() const { return _orientation; }
    void setStatusBarOrientation(UIInterfaceOrientation orientation) { _orientation = orientation; }

    UIApplicationState applicationState() const { return _state; }
    void setApplicationState(UIApplicationState state) { _state = state; }

    // True keeps the screen from dimming and locking.
    bool isIdleTimerDisabled() const { return _idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled) { _idleTimerDisabled = disabled; }

    // Opens the URL (which must carry a scheme) with the opener; answers
    // whether it was handed over. The default opener runs "xdg-open" with the
    // URL as its one argument, never through a shell.
    bool openURL(const std::string& url);
    void setUrlOpener(UrlOpener opener) { _opener = std::move(opener); }

private:
    UIApplication() = default;
    UIInterfaceOrientation _orientation = UIInterfaceOrientation::Portrait;
    bool _idleTimerDisabled = false;
    UIApplicationState _state = UIApplicationState::Active;
    UrlOpener _opener;
};
