// The native text-input box the scripts open with "showInputBox" of "jsb":
// a one-line field or a multi-line view along the bottom of the GL view with
// a confirm button, lifted above the keyboard. Each edit, a tap on the
// confirm button and the end of input reach the script function
// "onTextInput" of "jsb" as "input", "confirm" and "complete" with the
// box's text. The box and the keyboard are drawn over the game, and
// touches that begin on them are theirs (a tap on the confirm button
// presses it); a touch on the game's view while the box is open completes
// the input. Main thread only.
#pragma once

#include <string>

#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/UITextInput.h"
#include "scripting/js-bindings/manual/jsb_text_input.h"

void openTextInputBox(const TextInputOptions& options);
// Hides the box without an event.
void closeTextInputBox();
// Sends "complete" with the box's text, then closes it.
void finishTextInput();
// Calls the scripts' onTextInput with (event name, text).
void sendTextInputEvent(const std::string& eventName, const std::string& text);

// Hands the box to "showInputBox"/"hideInputBox" and to the GL view's
// touch hook, and closes an open box when the script engine is cleaned up
// (a restart). Called at every launch of the scripts: the hooks are set
// once per process, the clean-up once per engine generation.
void installTextInputBox();

// The controls of the box, for the host that types into them and for tests
// (null until the first open of that kind).
UITextField* textInputBoxField();
UITextView* textInputBoxView();
// Whether a box is shown.
bool textInputBoxIsOpen();
// For a run ending with the box open, whose last frame must show it: lifts
// the box above the keyboard as the keyboard's notice, still on its way,
// would, waits for the text system they are drawn with, and presents the
// game's last frame again with them (no frame of the game follows). False
// when the box or its keyboard does not show in it; true when they do or no
// box is open.
bool presentOpenTextInputBox();

// The platform-side handlers of the box; they keep no state of their own.
class KeyboardEventHandler {
public:
    void keyboardWillShow(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);
};

class TextFieldDelegate : public UITextInputDelegate {
public:
    bool shouldChangeText(UITextInputControl*, size_t, size_t, const std::u16string&) override { return true; }
    void textDidChange(UITextInputControl* control) override; // textFieldDidChange:
    bool shouldReturn(UITextInputControl* control) override;  // textFieldShouldReturn:
};

class TextViewDelegate : public UITextInputDelegate {
public:
    bool shouldChangeText(UITextInputControl*, size_t, size_t, const std::u16string&) override { return true; }
    void textDidChange(UITextInputControl* control) override; // textViewDidChange:
};

class ButtonHandler {
public:
    void buttonTapped(UIButton* sender);
};
