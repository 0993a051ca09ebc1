// Text entry of the headless host: a one-line field and a multi-line view
// with their text (UTF-16 code units, as the platform counts them), the
// input method's marked (composing) text, return key, keyboard kind, secure
// entry and an attached button; and the on-screen keyboard, which posts
// UIKeyboardWillShowNotification / UIKeyboardWillHideNotification when a
// control takes or gives up the focus.
//
// On screen, a control placed in a view (the GL view) and the keyboard,
// while a control in that view has the focus, are native views of it
// (NativeViewLayer.h; their look and touches: UITextInputViews.h): drawn
// over the game in every presented frame, with touches that begin on them
// their own. The keyboard lies along the bottom of the view, in front of
// the controls.
//
// Nobody types on a headless machine: the host drives the focused control
// through the keyboard's calls below (its --control commands do), as a
// player's keyboard would. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Types.h"

class UIView;

extern const char* const UIKeyboardWillShowNotification;
extern const char* const UIKeyboardWillHideNotification;
// User-info keys of the keyboard notifications: the keyboard's final frame
// in screen points, as four numbers.
extern const char* const UIKeyboardFrameEndUserInfoKeyX;
extern const char* const UIKeyboardFrameEndUserInfoKeyY;
extern const char* const UIKeyboardFrameEndUserInfoKeyWidth;
extern const char* const UIKeyboardFrameEndUserInfoKeyHeight;

enum UIReturnKeyType : int {
    UIReturnKeyDefault = 0,
    UIReturnKeyGo = 1,
    UIReturnKeyNext = 4,
    UIReturnKeySearch = 6,
    UIReturnKeySend = 7,
    UIReturnKeyDone = 9,
};

enum UIKeyboardType : int {
    UIKeyboardTypeDefault = 0,
    UIKeyboardTypeURL = 3,
    UIKeyboardTypeEmailAddress = 7,
    UIKeyboardTypeDecimalPad = 8,
};

enum UITextBorderStyle : int { UITextBorderStyleNone = 0, UITextBorderStyleLine = 1 };
enum UITextFieldViewMode : int { UITextFieldViewModeNever = 0, UITextFieldViewModeAlways = 3 };

// A push button: title, colours and its touch-up-inside action.
class UIButton {
public:
    engine::FloatRect frame;
    std::string title;
    engine::Color4F backgroundColor;
    engine::Color4F titleColor;
    std::function<void(UIButton*)> touchUpInside;

    // What a tap does.
    void sendTouchUpInside();
};

class UITextInputControl;
class TextControlContent;

// The one-line field's and the multi-line view's delegate.
class UITextInputDelegate {
public:
    virtual ~UITextInputDelegate() = default;
    // Asked before a change of `length` units at `location` to `replacement`.
    virtual bool shouldChangeText(UITextInputControl* control, size_t location, size_t length,
                                  const std::u16string& replacement) = 0;
    // After every change of the text (the field's editing-changed event,
    // the view's textViewDidChange:).
    virtual void textDidChange(UITextInputControl* control) = 0;
    // The return key of a one-line field; answers whether it was handled.
    virtual bool shouldReturn(UITextInputControl* control) { return true; }
};

class UITextInputControl {
public:
    explicit UITextInputControl(const engine::FloatRect& frame);
    virtual ~UITextInputControl();
    UITextInputControl(const UITextInputControl&) = delete;
    UITextInputControl& operator=(const UITextInputControl&) = delete;

    virtual bool isMultiline() const = 0;

    const engine::FloatRect& frame() const { return _frame; }
    void setFrame(const engine::FloatRect& frame);

    // The whole text, marked text included.
    const std::u16string& text() const { return _text; }
    // Replaces the text without asking the delegate or telling it (as the
    // platform's own setter does), ending any composition.
    void setText(const std::u16string& text);
    // Whether an input method is composing (its marked text is the tail).
    bool hasMarkedText() const { return _markedLength > 0; }
    // Code units of the marked text at the end of the text.
    size_t markedLength() const { return _markedLength; }
    // Changes with every change of the text or of its marked part.
    uint64_t textRevision() const { return _textRevision; }

    UITextInputDelegate* delegate() const { return _delegate; }
    void setDelegate(UITextInputDelegate* delegate) { _delegate = delegate; }

    // The button shown with the control (the field's right view, a subview
    // of the multi-line view); not owned.
    UIButton* accessoryButton() const { return _button; }
    // Where the button shows, in points of the control's bounds; empty when
    // it does not show.
    virtual engine::FloatRect accessoryButtonFrame() const = 0;

    // Placement as a subview of a view (the GL view), kept as its record.
    void addToSuperview(UIView* view, const char* kind);
    void removeFromSuperview();
    UIView* superview() const { return _superview; }
    // Its record's tag there (0 when it is in no view).
    int recordTag() const { return _superview ? _recordTag : 0; }

    // Focus: taking it brings the keyboard up, giving it up takes it down.
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    static UITextInputControl* firstResponder();

    // What the keyboard does to the focused control.
    void insertText(const std::u16string& text);   // typed text (ends a composition first)
    void setMarkedText(const std::u16string& text); // the composition so far
    void unmarkText();                             // the composition is committed
    void deleteBackward();
    virtual void insertReturn() = 0;

protected:
    // Replaces [location, location + length) when the delegate allows it,
    // then tells the delegate.
    bool replace(size_t location, size_t length, const std::u16string& replacement, size_t markedAfter);
    void setAccessoryButton(UIButton* button) { _button = button; }

private:
    void syncRecord();

    engine::FloatRect _frame;
    std::u16string _text;
    size_t _markedLength = 0;
    uint64_t _textRevision = 0;
    UITextInputDelegate* _delegate = nullptr;
    UIButton* _button = nullptr;
    UIView* _superview = nullptr;
    int _recordTag = 0;
    std::shared_ptr<TextControlContent> _content; // its picture and touches on screen
};

class UITextField : public UITextInputControl {
public:
    using UITextInputControl::UITextInputControl;
    bool isMultiline() const override { return false; }

    UITextBorderStyle borderStyle = UITextBorderStyleNone;
    engine::Color4F backgroundColor{0, 0, 0, 0};
    UIReturnKeyType returnKeyType = UIReturnKeyDefault;
    UIKeyboardType keyboardType = UIKeyboardTypeDefault;
    bool secureTextEntry = false;
    UITextFieldViewMode rightViewMode = UITextFieldViewModeNever;

    void setRightView(UIButton* button) { setAccessoryButton(button); }
    UIButton* rightView() const { return accessoryButton(); }
    // The right view at the field's right end, centred from top to bottom.
    engine::FloatRect accessoryButtonFrame() const override;

    // The return key asks the delegate; a field never holds a line break.
    void insertReturn() override;
};

class UITextView : public UITextInputControl {
public:
    using UITextInputControl::UITextInputControl;
    bool isMultiline() const override { return true; }

    engine::Color4F backgroundColor{1, 1, 1, 1};

    void addButton(UIButton* button) { setAccessoryButton(button); }
    // The button's own frame: it is a subview.
    engine::FloatRect accessoryButtonFrame() const override;

    // The return key adds a line break like any other character.
    void insertReturn() override;
};

// The on-screen keyboard: its height in points (set by the host; 291 by
// default, a phone's portrait keyboard) and its dismissal by the player.
// Its keys do nothing on their own: typing comes through the focused
// control's calls.
class UIKeyboard {
public:
    static float height();
    // A new height moves a keyboard on screen at once.
    static void setHeight(float points);
    // The platform's own "hide keyboard" control: the focused control
    // gives up its focus.
    static void dismiss();
    // Where the keyboard lies in a view while it shows there (points).
    static engine::FloatRect frameIn(const UIView& view);
};
