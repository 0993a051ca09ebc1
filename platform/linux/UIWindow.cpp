// The window model of the headless host.
#include "platform/linux/UIWindow.h"

#include <algorithm>

#include "base/Log.h"

namespace {
// The key window, set by makeKeyAndVisible and cleared by that window's destructor; a raw pointer
// that owns nothing.
UIWindow* gKeyWindow = nullptr;
// Every live window in construction order: constructors add themselves and destructors remove
// themselves. A function-local static, so it exists before any window's constructor first uses it.
std::vector<UIWindow*>& allWindows()
{
    static std::vector<UIWindow*> windows;
    return windows;
}
} // namespace

const std::shared_ptr<UIAlertController>& UIOverlay::alert() const
{
    // A static empty pointer lets a reference be returned for the other overlay kinds; a temporary
    // would dangle.
    static const std::shared_ptr<UIAlertController> none;
    const UIAlertOverlay* shown = as<UIAlertOverlay>();
    return shown ? shown->alert : none;
}

UIView* UIViewController::view()
{
    // The flag is set before loadView, so a loadView or viewDidLoad that calls view() again gets
    // _view instead of loading a second time.
    if (!_viewLoaded) {
        _viewLoaded = true;
        loadView();
        viewDidLoad();
    }
    return _view;
}

UIViewController::~UIViewController()
{
    dismissPresentedViewController();
}

bool UIViewController::presentViewController(std::shared_ptr<UIAlertController> alert, bool)
{
    if (!alert)
        return false;
    if (_presented) {
        engine::printLog("UIViewController: an alert (\"%s\") is already on screen; \"%s\" is not shown",
                         _presented->title.c_str(), alert->title.c_str());
        return false;
    }
    UIWindow* window = nullptr;
    // If several windows have this controller as root, the last one in the list (the latest
    // constructed) is used.
    for (UIWindow* candidate : allWindows())
        if (candidate->rootViewController() == this)
            window = candidate;
    if (!window) {
        engine::printLog("UIViewController: not in a window; the alert \"%s\" is not shown", alert->title.c_str());
        return false;
    }
    // The overlay covers the whole window from its origin and is fully opaque; a 320×480 window
    // gives the frame (0, 0, 320, 480). The controller keeps the overlay so that dismissing can
    // take it off again.
    auto overlay = std::make_shared<UIOverlay>(UIAlertOverlay{alert});
    overlay->frame = engine::FloatRect(0, 0, window->frame().width, window->frame().height);
    overlay->alpha = 1;
    alert->presentingViewController = this;
    _presented = std::move(alert);
    _presentedOverlay = overlay;
    window->addSubview(overlay);
    return true;
}

void UIViewController::dismissPresentedViewController()
{
    // removeFromSuperview scans every window, so the overlay is removed wherever it lies.
    if (_presentedOverlay)
        UIWindow::removeFromSuperview(_presentedOverlay);
    if (_presented)
        _presented->presentingViewController = nullptr;
    _presentedOverlay.reset();
    _presented.reset();
}

bool UIViewController::tapPresentedAction(size_t index)
{
    if (!_presented || index >= _presented->actions.size())
        return false;
    // Copied first: the handler may present another alert, or drop this one.
    std::function<void()> handler = _presented->actions[index].handler;
    // Dismissing before the handler runs lets the handler present a new alert without the
    // one-at-a-time check in presentViewController refusing it.
    dismissPresentedViewController();
    if (handler)
        handler();
    return true;
}

UIWindow::UIWindow(const engine::FloatRect& frame) : _frame(frame)
{
    // Registering makes the window findable by presentViewController and removeFromSuperview.
    allWindows().push_back(this);
}

UIWindow::~UIWindow()
{
    auto& windows = allWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (gKeyWindow == this)
        gKeyWindow = nullptr;
}

UIWindow* UIWindow::keyWindow()
{
    return gKeyWindow;
}

void UIWindow::setRootViewController(UIViewController* controller)
{
    _rootViewController = controller;
    // Setting a root loads its view at this call, so its loadView and viewDidLoad run here if they
    // have not run yet.
    if (controller)
        controller->view();
}

void UIWindow::makeKeyAndVisible()
{
    gKeyWindow = this;
}

void UIWindow::addSubview(const std::shared_ptr<UIOverlay>& overlay)
{
    // Removing first makes adding a move to the front: an overlay already held by this or another
    // window ends up once, frontmost, here.
    removeFromSuperview(overlay);
    _subviews.push_back(overlay);
}

std::shared_ptr<UIOverlay> UIWindow::frontAlert() const
{
    // The scan goes from front to back, so the frontmost alert overlay is found first.
    for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it)
        if ((*it)->alert())
            return *it;
    return nullptr;
}

void UIWindow::removeFromSuperview(const std::shared_ptr<UIOverlay>& overlay)
{
    for (UIWindow* window : allWindows()) {
        auto& views = window->_subviews;
        // Removing an overlay that no window holds changes nothing.
        views.erase(std::remove(views.begin(), views.end(), overlay), views.end());
    }
}
