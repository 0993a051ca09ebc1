// The window model of the headless host: the one full-screen window with its
// root view controller, and the overlays shown over the game (toasts,
// activity indicators, splash images) as records in back-to-front order.
// An alert presented by the window's root view controller is one of those
// overlays too (an UIAlertOverlay covering the window), so it lies in the
// same order as the toasts: in front of what was shown before it, behind
// what is shown after. Its actions can be tapped as the user would. Main
// thread only.
#pragma once

#include "base/Types.h"
#include "platform/linux/UIView.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct UIAlertController;

// What each kind of overlay shows; positions are within the overlay's frame.

// An image of the bundle filling the frame (the splash).
struct UISplashImage {
    std::string imageName;
};

// The large white activity indicator (tag 10 of its toast); a stopped one
// hides itself.
struct UIActivityIndicator {
    bool animating = false;
    engine::Float2 center;
};

// A dark rounded box with an activity indicator.
struct UIActivityToast {
    UIActivityIndicator indicator;
};

// A grey rounded box with a text.
struct UITextToast {
    std::string text;
};

// A dark rounded box with an activity indicator and a text under it (the
// label, tag 11).
struct UIActivityTextToast {
    UIActivityIndicator indicator;
    std::string text;
    engine::FloatRect labelFrame;
};

// A presented alert: the window dimmed and the alert's box.
struct UIAlertOverlay {
    std::shared_ptr<UIAlertController> alert;
};

// One overlay view, as a record: where it lies, how opaque it is, and what
// it shows.
struct UIOverlay {
    using Content = std::variant<UISplashImage, UIActivityToast, UITextToast, UIActivityTextToast, UIAlertOverlay>;

    // An overlay showing `shown`, one of the kinds above.
    template <class Kind>
    explicit UIOverlay(Kind shown) : content(std::in_place_type<Kind>, std::move(shown))
    {
    }

    Content content;
    engine::FloatRect frame;
    float alpha = 0.0f;
    // A running fade: alpha goes to fadeTarget over fadeSeconds; `fade` is
    // what the screen shows meanwhile.
    double fadeSeconds = 0.0;
    float fadeTarget = 0.0f;
    unsigned fadeId = 0;              // the run loop's perform id, 0 when none
    UIAlphaAnimation fade;
    float presentedAlpha(double now) const { return fade.valueAt(now, alpha); }

    // The content when it is of kind T, else null.
    template <class T>
    T* as() { return std::get_if<T>(&content); }
    template <class T>
    const T* as() const { return std::get_if<T>(&content); }
    // The alert an alert overlay shows; null for the other kinds.
    const std::shared_ptr<UIAlertController>& alert() const;
};

struct UIAlertAction {
    std::string title;
    int style = 0;                    // 0 default, 1 cancel, 2 destructive
    std::function<void()> handler;
};

class UIViewController;

struct UIAlertController {
    std::string title;
    std::string message;
    int preferredStyle = 1;           // 1 alert
    std::vector<UIAlertAction> actions;
    // The controller that presents it, while it is on screen.
    UIViewController* presentingViewController = nullptr;
};

class UIViewController {
public:
    // Takes its alert off the screen.
    virtual ~UIViewController();

    // The view, loaded on first use.
    UIView* view();
    bool isViewLoaded() const { return _viewLoaded; }

    virtual void loadView() {}
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void didReceiveMemoryWarning() {}
    // Interface orientation mask (2 portrait, 8 landscape left, 16 landscape right).
    virtual unsigned supportedInterfaceOrientations() const { return 2; }
    virtual bool shouldAutorotate() const { return true; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual bool prefersHomeIndicatorAutoHidden() const { return false; }

    bool automaticallyAdjustsScrollViewInsets = true;
    bool extendedLayoutIncludesOpaqueBars = false;
    unsigned edgesForExtendedLayout = 15;

    // Shows the alert over the window whose root controller this is. As on
    // the device, a controller shows one alert at a time: while one is on
    // screen (or when this controller is no window's root) the alert is not
    // shown, with a log line, and false is answered. Shown and removed at
    // once, without the platform's fade.
    bool presentViewController(std::shared_ptr<UIAlertController> alert, bool animated);
    const std::shared_ptr<UIAlertController>& presentedViewController() const { return _presented; }
    void dismissPresentedViewController();
    // Taps action `index` of the presented alert: the alert goes, then the
    // action's handler runs. False when no alert or no such action.
    bool tapPresentedAction(size_t index);

protected:
    void setView(UIView* view) { _view = view; }

private:
    UIView* _view = nullptr;
    bool _viewLoaded = false;
    std::shared_ptr<UIAlertController> _presented;
    std::shared_ptr<UIOverlay> _presentedOverlay;
};

class UIWindow {
public:
    explicit UIWindow(const engine::FloatRect& frame);
    ~UIWindow();

    // The application's key window (the last one made key and visible), or null.
    static UIWindow* keyWindow();

    const engine::FloatRect& frame() const { return _frame; }
    UIViewController* rootViewController() const { return _rootViewController; }
    void setRootViewController(UIViewController* controller);
    void makeKeyAndVisible();
    bool isKeyWindow() const { return keyWindow() == this; }

    // Overlays over the root view, last added frontmost.
    void addSubview(const std::shared_ptr<UIOverlay>& overlay);
    // Removes the overlay from whatever window holds it.
    static void removeFromSuperview(const std::shared_ptr<UIOverlay>& overlay);
    const std::vector<std::shared_ptr<UIOverlay>>& subviews() const { return _subviews; }
    // The frontmost alert overlay, or null.
    std::shared_ptr<UIOverlay> frontAlert() const;

private:
    engine::FloatRect _frame;
    UIViewController* _rootViewController = nullptr;
    std::vector<std::shared_ptr<UIOverlay>> _subviews;
};
