// The text-input box (see TextInputBox.h).
#include "ui/TextInputBox.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UITextInputViews.h"
#include "scripting/script-engine/SeApi.h"
#include "scripting/script-engine/Utf.h"

namespace {

constexpr float kOneLineHeight = 40.0f;
constexpr float kMultiLineHeight = 120.0f;
constexpr float kButtonWidth = 60.0f;
constexpr float kButtonHeight = 38.0f;

struct Box {
    UITextInputControl* control = nullptr;
    std::unique_ptr<UIButton> button;
    std::unique_ptr<ButtonHandler> buttonHandler;
};

struct BoxState {
    int32_t maxLength = 0;
    bool confirmHold = false;
    bool multiple = false;
    bool open = false;

    se::Value callback; // undefined until looked up
    std::unique_ptr<KeyboardEventHandler> keyboardObserver;

    std::unique_ptr<UITextField> field;
    std::unique_ptr<TextFieldDelegate> fieldDelegate;
    Box fieldBox;

    std::unique_ptr<UITextView> view;
    std::unique_ptr<TextViewDelegate> viewDelegate;
    Box viewBox;

    bool installed = false;
    // The first opening's preparation has started (it runs once).
    bool prepared = false;
    // The engine's clean-up hooks run once: one is registered per engine
    // generation, and this says it is waiting for the next clean-up.
    bool cleanupHookPending = false;
};

BoxState& state()
{
    static BoxState* s = new BoxState();
    return *s;
}

const engine::Color4F kConfirmColour(31.0f / 255, 160.0f / 255, 20.0f / 255, 0.8f);

EngineGLView* glView()
{
    engine::Application* application = engine::Application::shared();
    return application ? application->view() : nullptr;
}

UITextInputControl* currentControl()
{
    BoxState& s = state();
    return s.multiple ? static_cast<UITextInputControl*>(s.view.get()) : s.field.get();
}

Box& currentBox()
{
    BoxState& s = state();
    return s.multiple ? s.viewBox : s.fieldBox;
}

std::string utf8Text(const UITextInputControl& control)
{
    // A lone surrogate (a cut inside a pair) becomes U+FFFD.
    std::string text;
    se::utf16ToUtf8(control.text().data(), control.text().size(), &text);
    return text;
}

void makeButton(Box& box, const std::string& title)
{
    box.button = std::make_unique<UIButton>();
    box.buttonHandler = std::make_unique<ButtonHandler>();
    ButtonHandler* handler = box.buttonHandler.get();
    box.button->touchUpInside = [handler](UIButton* sender) { handler->buttonTapped(sender); };
    box.button->frame = engine::FloatRect(0, 0, kButtonWidth, kButtonHeight);
    box.button->backgroundColor = kConfirmColour;
    box.button->title = title;
    box.button->titleColor = engine::Color4F(1, 1, 1, 1);
}

// The frame of a box of the kind along the bottom of the GL view, above a
// keyboard of the given height.
engine::FloatRect boxFrame(bool multiple, float keyboardHeight)
{
    EngineGLView* view = glView();
    const engine::FloatRect glFrame = view ? view->frame() : engine::FloatRect();
    const float height = multiple ? kMultiLineHeight : kOneLineHeight;
    return engine::FloatRect(glFrame.x, glFrame.height - height - keyboardHeight, glFrame.width, height);
}

// The current box's.
engine::FloatRect boxFrame(float keyboardHeight)
{
    return boxFrame(state().multiple, keyboardHeight);
}

// Opening the box for the first time would make its pictures and what they
// are drawn with on the main thread: the text libraries and the system
// font, the keyboard's picture, and the GL storage of both boxes, the
// keyboard and a frame of the views' own (about 8 MB of fresh memory on
// the default screen). Once the game's frames are under way, all of it is
// made on worker threads instead, so that the first opening costs a frame
// no more than a later one. A box opened before then starts it at once, and
// shows when it is done (its text and events do not wait for it).
void prepareFirstOpening()
{
    EngineGLView* view = glView();
    if (!view || state().prepared)
        return;
    state().prepared = true;
    const engine::FloatRect keyboard = UIKeyboard::frameIn(*view);
    const std::vector<engine::FloatRect> boxes = {boxFrame(false, keyboard.height), boxFrame(true, keyboard.height)};
    prepareTextEntryAhead(*view, boxes, keyboard);
    view->prepareNativeViewStorage({boxes[0], boxes[1], keyboard});
}

// After the first frame, and a little later still, so that a game's start
// (and a run of a single frame) does not share the machine with it.
constexpr double kPrepareDelay = 0.1;

std::u16string utf16(const std::string& text)
{
    std::u16string out;
    se::utf8ToUtf16(text.data(), text.size(), &out);
    return out;
}

// Everything the box holds of the scripts goes when the engine is cleaned
// up: the cached function, and an open box (a restart closes it).
void onEngineCleanup()
{
    state().cleanupHookPending = false;
    closeTextInputBox();
    state().callback.assignUndefined();
}

} // namespace

void openTextInputBox(const TextInputOptions& options)
{
    BoxState& s = state();
    s.maxLength = options.maxLength;
    s.multiple = options.multiple;
    s.confirmHold = options.confirmHold;

    EngineGLView* view = glView();
    if (view)
        view->setPreventTouchEvent(true);

    if (!s.keyboardObserver)
        s.keyboardObserver = std::make_unique<KeyboardEventHandler>();
    KeyboardEventHandler* observer = s.keyboardObserver.get();
    NSNotificationCenter& centre = NSNotificationCenter::defaultCenter();
    // Registered afresh at every open; closing removes every registration.
    centre.removeObserver(observer);
    centre.addObserver(observer, UIKeyboardWillShowNotification,
                       [observer](const NSNotification& n) { observer->keyboardWillShow(n); });
    centre.addObserver(observer, UIKeyboardWillHideNotification,
                       [observer](const NSNotification& n) { observer->keyboardWillHide(n); });

    const engine::FloatRect frame = boxFrame(0);
    if (s.multiple) {
        if (!s.view) {
            s.view = std::make_unique<UITextView>(frame);
            s.viewDelegate = std::make_unique<TextViewDelegate>();
            s.view->setDelegate(s.viewDelegate.get());
            makeButton(s.viewBox, options.confirmType);
            s.viewBox.button->frame = engine::FloatRect(frame.width - kButtonWidth, 0, kButtonWidth, kButtonHeight);
            s.view->addButton(s.viewBox.button.get());
            s.viewBox.control = s.view.get();
        }
        s.view->setFrame(frame);
        s.view->setText(utf16(options.defaultValue));
    } else {
        if (!s.field) {
            s.field = std::make_unique<UITextField>(frame);
            s.field->borderStyle = UITextBorderStyleLine;
            s.field->backgroundColor = engine::Color4F(1, 1, 1, 1);
            s.fieldDelegate = std::make_unique<TextFieldDelegate>();
            s.field->setDelegate(s.fieldDelegate.get());
            makeButton(s.fieldBox, options.confirmType);
            s.field->setRightView(s.fieldBox.button.get());
            s.field->rightViewMode = UITextFieldViewModeAlways;
            s.fieldBox.control = s.field.get();
        }
        UITextField& field = *s.field;
        field.setFrame(frame);
        const std::string& confirm = options.confirmType;
        if (confirm == "done")
            field.returnKeyType = UIReturnKeyDone;
        else if (confirm == "next")
            field.returnKeyType = UIReturnKeyNext;
        else if (confirm == "search")
            field.returnKeyType = UIReturnKeySearch;
        else if (confirm == "go")
            field.returnKeyType = UIReturnKeyGo;
        else if (confirm == "send")
            field.returnKeyType = UIReturnKeySend;
        const std::string& input = options.inputType;
        if (input == "password") {
            field.secureTextEntry = true;
            field.keyboardType = UIKeyboardTypeDefault;
        } else {
            field.secureTextEntry = false;
            if (input == "email")
                field.keyboardType = UIKeyboardTypeEmailAddress;
            else if (input == "number")
                field.keyboardType = UIKeyboardTypeDecimalPad;
            else if (input == "url")
                field.keyboardType = UIKeyboardTypeURL;
            else if (input == "text")
                field.keyboardType = UIKeyboardTypeDefault;
        }
        field.setText(utf16(options.defaultValue));
    }

    // The bundle has no string tables: a key's localised text is the key.
    currentBox().button->title = options.confirmType;

    // Opened before the preparation started: it starts now, and the box
    // and keyboard are drawn once it is done rather than make the game's
    // frame wait.
    prepareFirstOpening();

    UITextInputControl* control = currentControl();
    control->addToSuperview(view, s.multiple ? "textInputView" : "textInputField");
    control->becomeFirstResponder();
    s.open = true;
}

void closeTextInputBox()
{
    BoxState& s = state();
    if (s.keyboardObserver)
        NSNotificationCenter::defaultCenter().removeObserver(s.keyboardObserver.get());
    // Both kinds: after a change of mode the other box may still be shown.
    for (UITextInputControl* control : {static_cast<UITextInputControl*>(s.field.get()),
                                        static_cast<UITextInputControl*>(s.view.get())}) {
        if (!control)
            continue;
        control->removeFromSuperview();
        control->resignFirstResponder();
    }
    if (EngineGLView* view = glView())
        view->setPreventTouchEvent(false);
    s.open = false;
}

void finishTextInput()
{
    UITextInputControl* control = currentControl();
    const std::string text = control ? utf8Text(*control) : std::string();
    sendTextInputEvent("complete", text);
    closeTextInputBox();
}

void sendTextInputEvent(const std::string& eventName, const std::string& text)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine || !engine->isValid() || !engine->globalObject())
        return;
    BoxState& s = state();
    if (s.callback.isUndefined()) {
        se::Value jsb;
        se::Value found;
        if (engine->globalObject()->readProperty("jsb", &jsb) && jsb.isObject() &&
            jsb.asObject()->readProperty("onTextInput", &found) && found.isObject())
            s.callback.assignObject(found.asObject(), true);
    }
    se::ScriptScope scope;
    // Without a function the event has nowhere to go.
    if (!s.callback.isObject() || !s.callback.asObject()->isCallable())
        return;
    se::ValueList args{se::Value(eventName), se::Value(text)};
    s.callback.asObject()->invoke(args, nullptr);
}

void installTextInputBox()
{
    BoxState& s = state();
    if (!s.installed) {
        s.installed = true;
        jsb_set_text_input_box([](const TextInputOptions& options) { openTextInputBox(options); },
                               [] { closeTextInputBox(); });
        EngineGLView::setFinishTextInputHook([] { finishTextInput(); });
        RunLoop::main().performAfterNextTick(
            [] { RunLoop::main().performAfterDelay(prepareFirstOpening, kPrepareDelay); });
    }
    // A clean-up runs its hooks once and forgets them: every generation
    // needs its own, or the next restart leaves the box open and the old
    // context's function cached.
    if (!s.cleanupHookPending) {
        s.cleanupHookPending = true;
        se::ScriptEngine::shared()->addPreCleanupHook(onEngineCleanup);
    }
}

UITextField* textInputBoxField()
{
    return state().field.get();
}

UITextView* textInputBoxView()
{
    return state().view.get();
}

bool textInputBoxIsOpen()
{
    return state().open;
}

bool presentOpenTextInputBox()
{
    EngineGLView* view = glView();
    UITextInputControl* control = currentControl();
    if (!state().open || !view || !control)
        return true;
    // The keyboard's notices come on the main queue, after the frame that
    // opened the box (or let the keyboard go), and no turn of the loop
    // follows: what they would do is done here.
    if (!control->isFirstResponder()) {
        closeTextInputBox();
        view->presentAgain();
        return true;
    }
    control->setFrame(boxFrame(UIKeyboard::height()));
    waitForTextEntryPreparation();
    view->presentAgain();
    std::vector<int> wanted = {control->recordTag()};
    for (const UISubviewRecord& record : view->subviews())
        if (record.kind == "keyboard")
            wanted.push_back(record.tag);
    const std::vector<int> shown = view->nativeViewsPresented();
    for (int tag : wanted)
        if (tag == 0 || std::find(shown.begin(), shown.end(), tag) == shown.end())
            return false;
    return wanted.size() == 2;
}

void KeyboardEventHandler::keyboardWillShow(const NSNotification& notification)
{
    UITextInputControl* control = currentControl();
    if (!control)
        return;
    auto it = notification.userInfo.find(UIKeyboardFrameEndUserInfoKeyHeight);
    const float keyboardHeight = it == notification.userInfo.end() ? 0.0f : it->second.floatValue();
    control->setFrame(boxFrame(keyboardHeight));
}

void KeyboardEventHandler::keyboardWillHide(const NSNotification&)
{
    // Notifications arrive on the main queue, after the fact: a will-hide
    // posted when an earlier box let go of the keyboard can come after the
    // box was opened again in the same frame. The keyboard is up for the
    // box while it has the focus, so such a notice is not about it.
    UITextInputControl* control = currentControl();
    if (control && control->isFirstResponder())
        return;
    closeTextInputBox();
}

// The edit steps of both kinds of box.
static void textChanged(UITextInputControl* control)
{
    if (control->hasMarkedText())
        return;
    BoxState& s = state();
    // Compared as unsigned 64-bit: a negative limit never cuts.
    const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(s.maxLength));
    if (static_cast<uint64_t>(control->text().size()) > limit)
        control->setText(control->text().substr(0, static_cast<size_t>(limit)));
    sendTextInputEvent("input", utf8Text(*control));
}

void TextFieldDelegate::textDidChange(UITextInputControl* control)
{
    textChanged(control);
}

bool TextFieldDelegate::shouldReturn(UITextInputControl*)
{
    finishTextInput();
    return true;
}

void TextViewDelegate::textDidChange(UITextInputControl* control)
{
    textChanged(control);
}

void ButtonHandler::buttonTapped(UIButton*)
{
    UITextInputControl* control = currentControl();
    sendTextInputEvent("confirm", control ? utf8Text(*control) : std::string());
    if (!state().confirmHold)
        finishTextInput();
}
