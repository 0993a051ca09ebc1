// Text entry controls and the keyboard of the headless host (see
// UITextInput.h).
#include "platform/linux/UITextInput.h"

#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/UITextInputViews.h"
#include "platform/linux/UIView.h"
#include "scripting/script-engine/Utf.h"

// Names of the notifications that postKeyboard posts when focus arrives at a control or leaves it.
const char* const UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
const char* const UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
// The keyboard's end frame goes into userInfo as four separate numbers, one key per coordinate.
const char* const UIKeyboardFrameEndUserInfoKeyX = "UIKeyboardFrameEndUserInfoKey.x";
const char* const UIKeyboardFrameEndUserInfoKeyY = "UIKeyboardFrameEndUserInfoKey.y";
const char* const UIKeyboardFrameEndUserInfoKeyWidth = "UIKeyboardFrameEndUserInfoKey.width";
const char* const UIKeyboardFrameEndUserInfoKeyHeight = "UIKeyboardFrameEndUserInfoKey.height";

namespace {

// The one control holding focus across all text controls; it is set by becomeFirstResponder and
// cleared by resignFirstResponder or by the control's destructor.
UITextInputControl* gFirstResponder = nullptr;
// Keyboard height in points, shared by the notifications, the on-screen keyboard frame and
// UIKeyboard::height; setHeight keeps it at zero or above.
float gKeyboardHeight = 291.0f;

// The frame is in screen coordinates: y is the screen height less the shown height, while the
// height key always carries the full keyboard height. With a screen 844 tall and the default
// height, showing gives y 553 and height 291, and hiding gives y 844 and height 291.
void postKeyboard(const char* name, bool shown)
{
    const engine::FloatRect screen = UIScreen::mainScreen().bounds();
    const float height = shown ? gKeyboardHeight : 0.0f;
    NSNotification note;
    note.name = name;
    note.userInfo[UIKeyboardFrameEndUserInfoKeyX] = engine::Value(0.0);
    note.userInfo[UIKeyboardFrameEndUserInfoKeyY] = engine::Value(static_cast<double>(screen.height - height));
    note.userInfo[UIKeyboardFrameEndUserInfoKeyWidth] = engine::Value(static_cast<double>(screen.width));
    note.userInfo[UIKeyboardFrameEndUserInfoKeyHeight] = engine::Value(static_cast<double>(gKeyboardHeight));
    NSNotificationCenter::defaultCenter().postNotification(std::move(note));
}

// The keyboard on screen: a native view of the view the focused control is
// in, while one has the focus.
struct KeyboardView {
    UIView* superview = nullptr;
    int tag = 0;
    std::shared_ptr<KeyboardContent> content = std::make_shared<KeyboardContent>();
};

KeyboardView& keyboardView()
{
    // Allocated once and never deleted, so it survives static destruction and stays usable from
    // any destructor that runs then.
    static KeyboardView* keyboard = new KeyboardView();
    return *keyboard;
}

void hideKeyboardView()
{
    KeyboardView& keyboard = keyboardView();
    // The tag finds the record in the superview; clearing both afterwards marks the keyboard as
    // shown nowhere.
    if (keyboard.superview)
        keyboard.superview->removeSubview(keyboard.tag);
    keyboard.superview = nullptr;
    keyboard.tag = 0;
    keyboard.content->place(nullptr, 0, 0);
}

// Along the bottom of the view, in front of what it holds (the keyboard's
// window lies over the application's).
void showKeyboardView(UIView* view)
{
    // Hiding first keeps the keyboard in at most one view, and lets setHeight call this again with
    // the same view to rebuild the record at the new height.
    hideKeyboardView();
    if (!view)
        return;
    KeyboardView& keyboard = keyboardView();
    UISubviewRecord record;
    record.kind = "keyboard";
    // The frame and the placement both use the height in force now, so a later height change needs
    // another call.
    record.frame = UIKeyboard::frameIn(*view);
    record.content = keyboard.content;
    keyboard.content->place(view, record.frame.width, record.frame.height);
    keyboard.tag = view->addSubview(std::move(record));
    keyboard.superview = view;
}

} // namespace

void UIButton::sendTouchUpInside()
{
    // A copy: the action may replace itself.
    auto action = touchUpInside;
    if (action)
        action(this);
}

UITextInputControl::UITextInputControl(const engine::FloatRect& frame)
    : _frame(frame), _content(std::make_shared<TextControlContent>(this))
{
}

// Clearing focus here hides the keyboard without posting the will-hide notification.
UITextInputControl::~UITextInputControl()
{
    if (gFirstResponder == this) {
        gFirstResponder = nullptr;
        hideKeyboardView();
    }
    removeFromSuperview();
    // A touch being delivered may still hold the content.
    _content->detach();
}

void UITextInputControl::setFrame(const engine::FloatRect& frame)
{
    _frame = frame;
    syncRecord();
}

void UITextInputControl::setText(const std::u16string& text)
{
    _text = text;
    _markedLength = 0;
    ++_textRevision;
    syncRecord();
}

void UITextInputControl::addToSuperview(UIView* view, const char* kind)
{
    // A control sits in at most one view; adding it to another view moves it.
    removeFromSuperview();
    if (!view)
        return;
    UISubviewRecord record;
    record.kind = kind;
    record.content = _content;
    _superview = view;
    // The record is added first and filled by syncRecord, which finds it by the returned tag.
    _recordTag = view->addSubview(record);
    syncRecord();
    // A focused control brings the keyboard along to its new view.
    if (isFirstResponder())
        showKeyboardView(view);
}

void UITextInputControl::removeFromSuperview()
{
    if (_superview)
        _superview->removeSubview(_recordTag);
    _superview = nullptr;
    _recordTag = 0;
}

// Pushes frame and text into the record, rebuilding the UTF-8 text from scratch each time; nothing
// happens while the control is in no view or its record is gone.
void UITextInputControl::syncRecord()
{
    if (!_superview)
        return;
    if (UISubviewRecord* record = _superview->subview(_recordTag)) {
        record->frame = _frame;
        record->text.clear();
        se::utf16ToUtf8(_text.data(), _text.size(), &record->text);
    }
}

UITextInputControl* UITextInputControl::firstResponder()
{
    return gFirstResponder;
}

bool UITextInputControl::becomeFirstResponder()
{
    // Repeated calls on the focused control post nothing.
    if (gFirstResponder == this)
        return true;
    // Focus passing from one control to another keeps the keyboard up.
    gFirstResponder = this;
    // The previous control is not resigned and no will-hide is posted; showKeyboardView moves the
    // keyboard over. With no superview the keyboard ends up hidden, yet will-show is still posted.
    showKeyboardView(_superview);
    postKeyboard(UIKeyboardWillShowNotification, true);
    return true;
}

bool UITextInputControl::resignFirstResponder()
{
    // Resigning a control without focus does nothing and still answers true.
    if (gFirstResponder != this)
        return true;
    gFirstResponder = nullptr;
    hideKeyboardView();
    postKeyboard(UIKeyboardWillHideNotification, false);
    return true;
}

bool UITextInputControl::replace(size_t location, size_t length, const std::u16string& replacement,
                                 size_t markedAfter)
{
    // Out-of-range values are clamped rather than refused: for text of 5 units, location 7 with
    // length 3 becomes location 5 with length 0, an append.
    if (location > _text.size())
        location = _text.size();
    if (length > _text.size() - location)
        length = _text.size() - location;
    // The delegate sees the clamped range and may veto the change; a veto leaves the text, the
    // marked length and the revision unchanged.
    if (_delegate && !_delegate->shouldChangeText(this, location, length, replacement))
        return false;
    _text.replace(location, length, replacement);
    // The marked (composing) text is always the last markedAfter units of the text.
    _markedLength = markedAfter;
    ++_textRevision;
    syncRecord();
    if (_delegate)
        _delegate->textDidChange(this);
    return true;
}

void UITextInputControl::insertText(const std::u16string& text)
{
    // Typing while composing commits the composition with the new text.
    const size_t start = _text.size() - _markedLength;
    // With "abc" where "c" is marked (length 1), insertText("d") gives start 2 and committed "cd",
    // and replace(2, 1, "cd", 0) yields "abcd" with nothing marked.
    const std::u16string committed = _text.substr(start) + text;
    replace(start, _markedLength, committed, 0);
}

void UITextInputControl::setMarkedText(const std::u16string& text)
{
    // Replaces the marked tail with the new composition, all of it marked: "ab" with "b" marked,
    // then setMarkedText("xy"), gives "axy" with 2 marked.
    const size_t start = _text.size() - _markedLength;
    replace(start, _markedLength, text, text.size());
}

void UITextInputControl::unmarkText()
{
    if (_markedLength == 0)
        return;
    const size_t start = _text.size() - _markedLength;
    // Replaces the marked tail with itself, so the text stays the same, but the delegate is asked,
    // the revision rises and textDidChange fires.
    replace(start, _markedLength, _text.substr(start), 0);
}

void UITextInputControl::deleteBackward()
{
    // Deletes at the end of the text only; there is no cursor position.
    if (_text.empty())
        return;
    // A surrogate pair goes as one character.
    size_t count = 1;
    // A low surrogate at the end that follows a high surrogate is removed together with it; a lone
    // surrogate goes as one unit.
    if (_text.size() >= 2 && _text.back() >= 0xDC00 && _text.back() <= 0xDFFF &&
        _text[_text.size() - 2] >= 0xD800 && _text[_text.size() - 2] <= 0xDBFF)
        count = 2;
    // Goes through replace, so the delegate can veto the deletion and any marked length drops to
    // 0.
    replace(_text.size() - count, count, std::u16string(), 0);
}

engine::FloatRect UITextField::accessoryButtonFrame() const
{
    const UIButton* button = rightView();
    // Empty when there is no right view or its mode is never; any other mode shows the button.
    if (!button || rightViewMode == UITextFieldViewModeNever)
        return engine::FloatRect();
    const engine::FloatRect& f = frame();
    const float width = button->frame.width, height = button->frame.height;
    // Right-aligned and centred vertically in the field's own coordinates: a 200 by 40 field with
    // a 30 by 30 button gives (170, 5, 30, 30).
    return engine::FloatRect(f.width - width, (f.height - height) / 2, width, height);
}

engine::FloatRect UITextView::accessoryButtonFrame() const
{
    return accessoryButton() ? accessoryButton()->frame : engine::FloatRect();
}

void UITextField::insertReturn()
{
    // Return never changes a field's text; it only tells the delegate, whose answer is ignored.
    if (delegate())
        delegate()->shouldReturn(this);
}

void UITextView::insertReturn()
{
    // A text view takes return as a newline, which commits any composition as typed text does.
    insertText(u"\n");
}

float UIKeyboard::height()
{
    return gKeyboardHeight;
}

void UIKeyboard::setHeight(float points)
{
    // Negative or zero heights become 0; the keyboard is rebuilt in its current view at the new
    // size, but no notification is posted.
    gKeyboardHeight = points > 0 ? points : 0;
    if (UIView* view = keyboardView().superview)
        showKeyboardView(view);
}

engine::FloatRect UIKeyboard::frameIn(const UIView& view)
{
    const engine::FloatRect bounds = view.bounds();
    // A full-width strip along the bottom of the view's bounds; a keyboard taller than the view
    // gives a negative y.
    return engine::FloatRect(0, bounds.height - gKeyboardHeight, bounds.width, gKeyboardHeight);
}

void UIKeyboard::dismiss()
{
    // Resigning posts the will-hide notification; with no focused control nothing happens.
    if (UITextInputControl* control = UITextInputControl::firstResponder())
        control->resignFirstResponder();
}
