// The window model of the headless host: the one full-screen window with its
// root view controller, and the overlays shown over the game (toasts,
// activity indicators, splash images) as records in front-to-back order.
// Alerts are presented by a view controller and kept as records, with their
// actions callable as if the user tapped them. Main thread only.
#pragma once

#include "base/Types.h"
#include "platform/linux/UIView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One overlay view, as a record.
struct UIOverlay {
    std::string kind;                 // "toastView", "toastLabel", "indicatorView", ...
    engine::FloatRect frame;
    std::string text;
    float alpha = 0.0f;
    // A running fade: alpha goes to fadeTarget over fadeSeconds; `fade` is
    // what the screen shows meanwhile.
    double fadeSeconds = 0.0;
    float fadeTarget = 0.0f;
    unsigned fadeId = 0;              // the run loop's perform id, 0 when none
    UIAlphaAnimation fade;
    float presentedAlpha(double now) const { return fade.valueAt(now, alpha); }
    // The activity indicator inside the overlay (tag 10) and the label (tag 11).
    bool indicatorAnimating = false;
    engine::Float2 indicatorCenter;
    engine::FloatRect labelFrame;
};

struct UIAlertAction {
    std::string title;
    int style = 0;                    // 0 default, 1 cancel, 2 destructive
    std::function<void()> handler;
};

struct UIAlertController {
    std::string title;
    std::string message;
    int preferredStyle = 1;           // 1 alert
    std::vector<UIAlertAction> actions;
};

class UIViewController {
public:
    virtual ~UIViewController() = default;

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

    void presentViewController(std::shared_ptr<UIAlertController> alert, bool animated);
    const std::shared_ptr<UIAlertController>& presentedViewController() const { return _presented; }
    void dismissPresentedViewController() { _presented.reset(); }

protected:
    void setView(UIView* view) { _view = view; }

private:
    UIView* _view = nullptr;
    bool _viewLoaded = false;
    std::shared_ptr<UIAlertController> _presented;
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

private:
    engine::FloatRect _frame;
    UIViewController* _rootViewController = nullptr;
    std::vector<std::shared_ptr<UIOverlay>> _subviews;
};
