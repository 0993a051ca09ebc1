// A small model of the UIKit view properties the engine reads, for a headless
// host: the main screen (size in points and scale, set from the host's
// options), a view's frame in points, content scale factor, safe-area insets,
// multiple-touch flag, and its subviews as plain records (native views such
// as video and web views, the text controls and the keyboard name the
// content that draws them and takes their touches, NativeViewLayer.h).
// A touch is a stable identity and a location in points in its view.
// Views and overlays carry an alpha and a running alpha animation, so what
// the screen shows at a given moment can be drawn (WindowCompositor.h).
// Main thread only.
#pragma once

#include "base/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NativeViewContent;

struct UIEdgeInsets {
    float top = 0, left = 0, bottom = 0, right = 0;
};

// The device screen. The host sets it from its options before any view is
// built; the default is a 375 x 812 point screen at scale 3.
class UIScreen {
public:
    static UIScreen& mainScreen();

    const engine::FloatRect& bounds() const { return _bounds; }
    void setBounds(const engine::FloatRect& bounds) { _bounds = bounds; }
    float scale() const { return _scale; }
    void setScale(float scale) { _scale = scale; }
    // The display's refresh rate: the most frames a display link delivers.
    int maximumFramesPerSecond() const { return _maximumFramesPerSecond; }

private:
    UIScreen() = default;
    engine::FloatRect _bounds{0, 0, 375, 812};
    float _scale = 3.0f;
    int _maximumFramesPerSecond = 60;
};

// Seconds on the clock that view animations run on (steady, arbitrary origin).
double UIAnimationClock();

// A running alpha animation: what is shown moves from `from` to `to` over
// `seconds` from `startedAt`, on the platform's default ease-in-ease-out
// curve. The model value (the view's alpha) is set by whoever started it.
struct UIAlphaAnimation {
    float from = 1.0f;
    float to = 1.0f;
    double startedAt = 0.0;
    double seconds = 0.0;
    bool running = false;

    void start(float fromAlpha, float toAlpha, double duration, double now = UIAnimationClock());
    // The alpha shown at `now`; `model` when no animation runs.
    float valueAt(double now, float model) const;
};

// One subview of a view, as a record.
struct UISubviewRecord {
    int tag = 0;            // assigned by addSubview, unique within the parent
    std::string kind;       // what it stands for, e.g. "textInput", "toast"
    engine::FloatRect frame;
    std::string text;
    bool hidden = false;
    // What draws the view and takes its touches, for a native view (a movie,
    // a web page; NativeViewLayer.h); empty for records that only describe.
    std::weak_ptr<NativeViewContent> content;
};

// One finger on the screen as the platform reports it.
struct UITouch {
    uint64_t identity = 0;  // stays the same from began to ended/cancelled
    float x = 0, y = 0;     // location in points in the touched view
};

class UIView {
public:
    explicit UIView(const engine::FloatRect& frame);
    virtual ~UIView();
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    const engine::FloatRect& frame() const { return _frame; }
    // A new size marks the view for layout.
    void setFrame(const engine::FloatRect& frame);
    engine::FloatRect bounds() const { return {0, 0, _frame.width, _frame.height}; }

    float contentScaleFactor() const { return _contentScaleFactor; }
    void setContentScaleFactor(float scale);

    const UIEdgeInsets& safeAreaInsets() const { return _safeAreaInsets; }
    void setSafeAreaInsets(const UIEdgeInsets& insets) { _safeAreaInsets = insets; }

    // The alpha the view was given, and the animation toward it if one runs.
    float alpha() const { return _alpha; }
    void setAlpha(float alpha)
    {
        _alpha = alpha;
        _alphaAnimation.running = false;
    }
    // Sets the alpha and shows the change over `seconds`, from what is shown now.
    void animateAlpha(float alpha, double seconds, double now = UIAnimationClock())
    {
        _alphaAnimation.start(presentedAlpha(now), alpha, seconds, now);
        _alpha = alpha;
    }
    float presentedAlpha(double now) const { return _alphaAnimation.valueAt(now, _alpha); }

    bool isMultipleTouchEnabled() const { return _multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool enabled) { _multipleTouchEnabled = enabled; }

    // Adds the record and answers its tag.
    int addSubview(UISubviewRecord record);
    // Answers whether a subview with that tag was there.
    bool removeSubview(int tag);
    UISubviewRecord* subview(int tag);
    const std::vector<UISubviewRecord>& subviews() const { return _subviews; }

    // The headless host has no layout pass of its own: whoever changes the
    // frame or the scale calls layoutIfNeeded to lay the view out.
    void setNeedsLayout() { _needsLayout = true; }
    bool needsLayout() const { return _needsLayout; }
    void layoutIfNeeded();

protected:
    virtual void layoutSubviews() {}

private:
    engine::FloatRect _frame;
    float _contentScaleFactor = 1.0f;
    float _alpha = 1.0f;
    UIAlphaAnimation _alphaAnimation;
    UIEdgeInsets _safeAreaInsets;
    bool _multipleTouchEnabled = false;
    std::vector<UISubviewRecord> _subviews;
    int _nextTag = 1;
    bool _needsLayout = true;
};
