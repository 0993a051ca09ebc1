// Touches handed out by the window (see WindowTouches.h).
#include "shell/WindowTouches.h"

#include "platform/linux/UIWindow.h"
#include "platform/linux/WindowCompositor.h"

namespace {

constexpr size_t kMaxTouches = 10;

bool contains(const engine::FloatRect& r, float x, float y)
{
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// The button of the alert under the point, -1 when none.
int buttonAt(const UIOverlay& overlay, float x, float y)
{
    const WindowCompositor::AlertLayout layout = WindowCompositor::layoutAlert(*overlay.alert(), overlay.frame);
    for (size_t i = 0; i < layout.buttons.size(); ++i)
        if (contains(layout.buttons[i], x, y))
            return static_cast<int>(i);
    return -1;
}

// Whether the overlay's alert is still the one its controller shows.
bool onScreen(const std::shared_ptr<UIOverlay>& overlay)
{
    if (!overlay || !overlay->alert())
        return false;
    const std::shared_ptr<UIAlertController>& alert = overlay->alert();
    return alert->presentingViewController && alert->presentingViewController->presentedViewController() == alert;
}

} // namespace

void WindowTouches::deliver(Phase phase, const std::vector<UITouch>& touches, UIWindow* window,
                            const GameTouches& gameTouches)
{
    std::vector<UITouch> game;
    std::shared_ptr<UIOverlay> front = phase == Phase::Began && window ? window->frontAlert() : nullptr;
    // What the alerts' touches set off runs after the game had its batch.
    std::vector<std::pair<std::shared_ptr<UIOverlay>, int>> presses;
    for (const UITouch& touch : touches) {
        auto held = _alertTouches.find(touch.identity);
        if (phase == Phase::Began && held != _alertTouches.end()) {
            if (onScreen(held->second.alert.lock()))
                continue;  // already down on the alert
            // The end of the touch that had this identity never came and its
            // alert is gone: this is a new touch.
            _alertTouches.erase(held);
            held = _alertTouches.end();
        }
        if (phase == Phase::Began) {
            if (front) {
                // Ten fingers at most, as the game's view keeps; more are dropped.
                if (_alertTouches.size() < kMaxTouches)
                    _alertTouches[touch.identity] = {front, buttonAt(*front, touch.x, touch.y)};
            }
            else
                game.push_back(touch);
            continue;
        }
        if (held == _alertTouches.end()) {
            game.push_back(touch);
            continue;
        }
        if (phase == Phase::Moved)
            continue;
        AlertTouch ended = held->second;
        _alertTouches.erase(held);
        std::shared_ptr<UIOverlay> overlay = ended.alert.lock();
        if (phase == Phase::Ended && ended.button >= 0 && onScreen(overlay) &&
            buttonAt(*overlay, touch.x, touch.y) == ended.button)
            presses.emplace_back(overlay, ended.button);
    }
    if (!game.empty() && gameTouches)
        gameTouches(phase, game);
    for (const auto& press : presses)
        if (onScreen(press.first))
            press.first->alert()->presentingViewController->tapPresentedAction(static_cast<size_t>(press.second));
}

bool pressAlertButton(UIWindow* window, size_t index)
{
    std::shared_ptr<UIOverlay> front = window ? window->frontAlert() : nullptr;
    if (!onScreen(front))
        return false;
    return front->alert()->presentingViewController->tapPresentedAction(index);
}
