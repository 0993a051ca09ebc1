// The window model of the headless host.
#include "platform/linux/UIWindow.h"

#include <algorithm>

namespace {
UIWindow* gKeyWindow = nullptr;
std::vector<UIWindow*>& allWindows()
{
    static std::vector<UIWindow*> windows;
    return windows;
}
} // namespace

UIView* UIViewController::view()
{
    if (!_viewLoaded) {
        _viewLoaded = true;
        loadView();
        viewDidLoad();
    }
    return _view;
}

void UIViewController::presentViewController(std::shared_ptr<UIAlertController> alert, bool)
{
    _presented = std::move(alert);
}

UIWindow::UIWindow(const engine::FloatRect& frame) : _frame(frame)
{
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
    if (controller)
        controller->view();
}

void UIWindow::makeKeyAndVisible()
{
    gKeyWindow = this;
}

void UIWindow::addSubview(const std::shared_ptr<UIOverlay>& overlay)
{
    removeFromSuperview(overlay);
    _subviews.push_back(overlay);
}

void UIWindow::removeFromSuperview(const std::shared_ptr<UIOverlay>& overlay)
{
    for (UIWindow* window : allWindows()) {
        auto& views = window->_subviews;
        views.erase(std::remove(views.begin(), views.end(), overlay), views.end());
    }
}
