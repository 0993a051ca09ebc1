// The host's touches as the window hands them out. While an alert is on
// screen its dimmed backdrop covers the window: a touch that begins then is
// the alert's, and never reaches the game or a native view. The alert's
// button runs its action when a touch begins and ends on it; a touch
// anywhere else on the alert does nothing. Every other touch goes to the
// game's view (which passes those that begin on a native view to that
// view). A touch stays with what it began on until it ends, as on the
// device: one that began on the game before an alert came keeps reaching
// the game. A touch whose end never came is the alert's only while that
// alert is shown; a new touch with its identity is then a new touch. Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/linux/UIView.h"

class UIWindow;
struct UIOverlay;

class WindowTouches {
public:
    enum class Phase { Began, Moved, Ended, Cancelled };
    // Where the game's touches go: the game's view.
    using GameTouches = std::function<void(Phase phase, const std::vector<UITouch>& touches)>;

    // `window` may be null (no alert then).
    void deliver(Phase phase, const std::vector<UITouch>& touches, UIWindow* window, const GameTouches& game);

    // The touches the alerts hold now.
    size_t alertTouches() const { return _alertTouches.size(); }

private:
    struct AlertTouch {
        std::weak_ptr<UIOverlay> alert;
        int button = -1;  // the button the touch began on, -1 when none
    };
    std::unordered_map<uint64_t, AlertTouch> _alertTouches;
};

// Presses action `index` of the frontmost alert of `window` (the alert goes,
// then the action runs); false when no alert is on screen or it has no such action.
bool pressAlertButton(UIWindow* window, size_t index = 0);
