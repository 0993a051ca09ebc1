// The text controls and the keyboard on screen, as native views of the view
// they are placed in (NativeViewLayer.h).
//
// A control shows its background, its line border (a field's), its text in
// the system font with the input method's composition underlined, a caret
// at the end of the text while it has the focus, and its button with the
// title centred. A field keeps its text on one line and scrolls it so that
// the caret shows; a view breaks its lines at line breaks and wraps long
// ones within its width, scrolling up to keep the caret's line in view. A
// field with secure entry shows a bullet for each character.
//
// The keyboard is the platform's light keyboard: rows of keys, or the
// decimal pad for a field that asks for it, with the return key titled
// after the focused field's return-key kind.
//
// Each is drawn again only when something it shows changes (a control's
// text, a keyboard's return key alone when only its title changes), into
// the same pixels, so that a new picture costs no new memory; when only a
// control's text changed, only the rows it changed are drawn again (a
// field's text area; a view's lines whose glyphs changed, and the caret),
// and the picture says which, so that they alone are sent on; meanwhile its
// last picture, with the same serial, is handed out at every presentation,
// so the GL view does not upload it again. The keyboard of a view can be
// drawn ahead, with the text system's warm-up (ViewDrawing.h), before it
// first shows.
//
// Touches: one that begins and ends on a control's button presses it
// (touch-up-inside); any other touch on a control or on the keyboard is
// theirs and does nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/NativeViewLayer.h"
#include "platform/linux/UITextInput.h"

// Everything a control's picture is drawn from but its text (which its
// revision stands for).
struct TextControlLook {
    float width = 0, height = 0, scale = 0;
    uint64_t textRevision = 0;
    bool focused = false;
    bool multiline = false;
    bool border = false;
    bool secure = false;
    engine::Color4F background;
    engine::FloatRect buttonFrame; // empty when no button shows
    std::string buttonTitle;
    engine::Color4F buttonColor;
    engine::Color4F titleColor;

    bool operator==(const TextControlLook& other) const;
    bool operator!=(const TextControlLook& other) const { return !(*this == other); }
};

class ViewCanvas;
struct ShownLines;

class TextControlContent : public NativeViewContent {
public:
    explicit TextControlContent(UITextInputControl* control) : _control(control) {}
    // The control is going away.
    void detach() { _control = nullptr; }

    NativePicture currentPicture() override;
    void touches(TouchPhase phase, const std::vector<UITouch>& touches) override;

    // Pictures drawn so far.
    uint64_t drawings() const { return _drawings; }

private:
    UITextInputControl* _control;
    bool _drawn = false;
    TextControlLook _look;
    std::shared_ptr<ViewCanvas> _canvas;
    NativePicture _picture;
    std::shared_ptr<ShownLines> _lines; // a view's text as drawn last
    std::set<uint64_t> _onButton; // touches that began on the button
    uint64_t _drawings = 0;
};

struct KeyboardLook {
    float width = 0, height = 0, scale = 0;
    bool decimalPad = false;
    int returnKey = 0; // UIReturnKeyType

    // The same keys in the same places (the return key's title aside).
    bool sameKeys(const KeyboardLook& other) const;
    bool operator==(const KeyboardLook& other) const;
    bool operator!=(const KeyboardLook& other) const { return !(*this == other); }
};

class KeyboardContent : public NativeViewContent {
public:
    // The keyboard shows in `view` (its scale) at the size given in points;
    // its keys follow the focused control.
    void place(const UIView* view, float width, float height)
    {
        _view = view;
        _width = width;
        _height = height;
    }

    NativePicture currentPicture() override;

    uint64_t drawings() const { return _drawings; }

private:
    bool takePrepared(const KeyboardLook& look);

    const UIView* _view = nullptr;
    float _width = 0, _height = 0;
    bool _drawn = false;
    KeyboardLook _look;
    std::shared_ptr<ViewCanvas> _canvas;
    NativePicture _picture;
    uint64_t _drawings = 0;
};

// Starts the text system's warm-up (ViewDrawing.h), which also draws the
// keyboard that will show in `view` at `keyboard` and makes the pictures'
// memory of controls of the given frames (points of the view), for the
// contents that first need them.
void prepareTextEntryAhead(const UIView& view, const std::vector<engine::FloatRect>& controls,
                           const engine::FloatRect& keyboard);
// Stops that warm-up after its current step and waits for its end
// (ViewDrawing::stopWarmUp): a program that may have started it calls this
// before it returns from main.
void stopTextEntryPreparation();
// While the text system's warm-up runs, controls and the keyboard show
// nothing new rather than wait for it. This waits for it to end; answers
// whether one was under way.
bool waitForTextEntryPreparation();
