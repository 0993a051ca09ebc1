// View model of the headless host (see UIView.h).
#include "platform/linux/UIView.h"

#include <algorithm>
#include <chrono>
#include <utility>

// A function-local static, so there is one screen per process, built on first use; the host's
// options reach it through setBounds and setScale.
UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

double UIAnimationClock()
{
    using namespace std::chrono;
    // The steady clock never goes back, so a wall-clock change cannot make an animation run
    // backwards.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void UIAlphaAnimation::start(float fromAlpha, float toAlpha, double duration, double now)
{
    from = fromAlpha;
    to = toAlpha;
    startedAt = now;
    seconds = duration;
    running = true;
}

float UIAlphaAnimation::valueAt(double now, float model) const
{
    if (!running)
        return model;
    // A zero or negative duration jumps straight to the target, which also keeps the division
    // below from dividing by zero.
    if (seconds <= 0.0 || now >= startedAt + seconds)
        return to;
    // Example: started at 10 over 0.5 s, now 10.125 gives t 0.25, eased to 0.15625; from 0 to 1
    // that shows alpha 0.156.
    double t = now <= startedAt ? 0.0 : (now - startedAt) / seconds;
    // Ease in and out: slow at both ends, as the platform's default curve.
    t = t * t * (3.0 - 2.0 * t);
    return static_cast<float>(from + (to - from) * t);
}

UIView::UIView(const engine::FloatRect& frame) : _frame(frame) {}

UIView::~UIView() = default;

void UIView::setFrame(const engine::FloatRect& frame) {
    // Only a new size marks layout; a move alone keeps the current layout.
    if (frame.width != _frame.width || frame.height != _frame.height) setNeedsLayout();
    _frame = frame;
}

void UIView::setContentScaleFactor(float scale) {
    if (scale == _contentScaleFactor) return;
    _contentScaleFactor = scale;
    setNeedsLayout();
}

void UIView::layoutIfNeeded() {
    if (!_needsLayout) return;
    // The flag is cleared before layoutSubviews, so a subclass that marks itself again inside it
    // is laid out on the next call rather than lost.
    _needsLayout = false;
    layoutSubviews();
}

int UIView::addSubview(UISubviewRecord record) {
    // Tags count up from 1 and are never reused, so 0 names no record and a removed tag cannot
    // find a later one.
    record.tag = _nextTag++;
    _subviews.push_back(std::move(record));
    return _subviews.back().tag;
}

bool UIView::removeSubview(int tag) {
    auto it = std::find_if(_subviews.begin(), _subviews.end(),
                           [tag](const UISubviewRecord& r) { return r.tag == tag; });
    if (it == _subviews.end()) return false;
    _subviews.erase(it);
    return true;
}

UISubviewRecord* UIView::subview(int tag) {
    for (auto& r : _subviews)
        if (r.tag == tag) return &r;
    return nullptr;
}
