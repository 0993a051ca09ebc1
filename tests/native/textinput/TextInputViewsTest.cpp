// The text controls and the keyboard as native views: what their pictures
// show (text, composition, caret, bullets, lines), that a picture is drawn
// again only when what it shows changes, where the keyboard lies, and which
// touches press a control's button.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/UITextInput.h"
#include "platform/linux/UITextInputViews.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIView.h"
#include "platform/linux/ViewDrawing.h"

// Drawing the controls' text starts fontconfig, which keeps its process-wide
// configuration and caches until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba at(const NativePicture& p, int x, int y)
{
    const uint8_t* q = p.pixels + p.stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
    return {q[2], q[1], q[0], q[3]}; // B, G, R, A premultiplied; opaque here
}

bool samePixels(const NativePicture& a, const NativePicture& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.pixels + a.stride * y, b.pixels + b.stride * y, static_cast<size_t>(a.width) * 4) != 0)
            return false;
    return true;
}

bool dark(const Rgba& c)
{
    return c.r < 100 && c.g < 100 && c.b < 100;
}

bool caretBlue(const Rgba& c)
{
    return c.b > 200 && c.r < 60;
}

// Rows of the picture (between columns x0 and x1, from row y0 to y1) with
// dark pixels, as runs: one run per line of text.
int inkedRuns(const NativePicture& p, int x0, int x1, int y0 = 0, int y1 = -1)
{
    int runs = 0;
    bool inked = false;
    for (int y = y0; y < (y1 < 0 ? p.height : y1); ++y) {
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x)
            ink = dark(at(p, x, y));
        runs += ink && !inked;
        inked = ink;
    }
    return runs;
}

int count(const NativePicture& p, const std::function<bool(const Rgba&)>& test)
{
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            n += test(at(p, x, y)) ? 1 : 0;
    return n;
}

class TextInputViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pictures are drawn at once only once a warm-up of the text
        // system (the box's, in another test of this process) has ended.
        ViewDrawing::fontMap();
        view.setContentScaleFactor(2);
        button.frame = engine::FloatRect(0, 0, 60, 38);
        button.title = "done";
        button.backgroundColor = engine::Color4F(31.0f / 255, 160.0f / 255, 20.0f / 255, 0.8f);
        button.titleColor = engine::Color4F(1, 1, 1, 1);
        button.touchUpInside = [this](UIButton*) { ++presses; };
    }
    void TearDown() override
    {
        UIKeyboard::setHeight(291);
        // The keyboard's notifications, posted to the main queue.
        while (RunLoop::main().runOnce(false)) {
        }
    }

    // A one-line field as the box makes it, placed in the view.
    std::unique_ptr<UITextField> field(const std::u16string& text, float width = 300)
    {
        auto f = std::make_unique<UITextField>(engine::FloatRect(0, 0, width, 40));
        f->borderStyle = UITextBorderStyleLine;
        f->backgroundColor = engine::Color4F(1, 1, 1, 1);
        f->setRightView(&button);
        f->rightViewMode = UITextFieldViewModeAlways;
        f->setText(text);
        f->addToSuperview(&view, "textInputField");
        return f;
    }
    std::unique_ptr<UITextView> textView(const std::u16string& text)
    {
        auto v = std::make_unique<UITextView>(engine::FloatRect(0, 0, 200, 120));
        v->setText(text);
        v->addToSuperview(&view, "textInputView");
        return v;
    }
    std::shared_ptr<NativeViewContent> contentOf(const char* kind)
    {
        for (const UISubviewRecord& record : view.subviews())
            if (record.kind == kind)
                return record.content.lock();
        return nullptr;
    }
    NativePicture pictureOf(const char* kind)
    {
        std::shared_ptr<NativeViewContent> content = contentOf(kind);
        return content ? content->currentPicture() : NativePicture();
    }

    UIView view{engine::FloatRect(0, 0, 300, 600)};
    UIButton button;
    int presses = 0;
};

TEST_F(TextInputViewsTest, APictureIsDrawnAgainOnlyWhenWhatItShowsChanges)
{
    auto f = field(u"Player");
    auto content = std::dynamic_pointer_cast<TextControlContent>(contentOf("textInputField"));
    ASSERT_NE(content, nullptr);
    NativePicture first = content->currentPicture();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.width, 600);
    EXPECT_EQ(first.height, 80);
    EXPECT_TRUE(first.opaque);
    NativePicture again = content->currentPicture();
    EXPECT_EQ(again.serial, first.serial);
    EXPECT_EQ(again.pixels, first.pixels);
    EXPECT_EQ(content->drawings(), 1u);

    struct Change {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"typing", [&] { f->insertText(u"!"); }},
        {"composing", [&] { f->setMarkedText(u"n"); }},
        {"committing", [&] { f->unmarkText(); }},
        {"the focus", [&] { f->becomeFirstResponder(); }},
        {"the button's title", [&] { button.title = "go"; }},
        {"secure entry", [&] { f->secureTextEntry = true; }},
        {"the size", [&] { f->setFrame(engine::FloatRect(0, 10, 250, 40)); }},
        {"the scale", [&] { view.setContentScaleFactor(3); }},
    };
    uint64_t serial = first.serial;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const uint64_t drawings = content->drawings();
        c.change();
        NativePicture changed = content->currentPicture();
        EXPECT_NE(changed.serial, serial);
        EXPECT_EQ(content->drawings(), drawings + 1);
        serial = changed.serial;
        EXPECT_EQ(content->currentPicture().serial, serial);
    }
    // Moving without a new size, or the same frame again, draws nothing.
    f->setFrame(engine::FloatRect(5, 100, 250, 40));
    EXPECT_EQ(content->currentPicture().serial, serial);
    f->resignFirstResponder();
}

// A picture drawn again into the pixels of the last one (its text alone,
// or the keyboard's return key alone) shows exactly what a picture drawn
// whole for the same state shows.
TEST_F(TextInputViewsTest, APictureDrawnAgainInPlaceMatchesOneDrawnWhole)
{
    // A copy of the pixels: the next picture may be drawn into them.
    auto copyOf = [](const NativePicture& p) {
        std::vector<uint8_t> bytes(p.stride * static_cast<size_t>(p.height));
        std::memcpy(bytes.data(), p.pixels, bytes.size());
        return bytes;
    };
    auto samePixelsAs = [](const NativePicture& p, const std::vector<uint8_t>& bytes) {
        return bytes.size() == p.stride * static_cast<size_t>(p.height) &&
               std::memcmp(bytes.data(), p.pixels, bytes.size()) == 0;
    };

    struct Step {
        const char* what;
        std::function<void(UITextField&)> change;
    } steps[] = {
        {"typing", [](UITextField& f) { f.insertText(u"rs"); }},
        {"the focus (the caret)", [](UITextField& f) { f.becomeFirstResponder(); }},
        {"composing", [](UITextField& f) { f.setMarkedText(u"n"); }},
        {"committing", [](UITextField& f) { f.unmarkText(); }},
        {"deleting", [](UITextField& f) { f.deleteBackward(); }},
        {"a text wider than the field", [](UITextField& f) { f.setText(std::u16string(80, u'W')); }},
        {"emptied", [](UITextField& f) { f.setText(u""); }},
        {"the focus gone", [](UITextField& f) { f.resignFirstResponder(); }},
    };
    auto f = field(u"Playe");
    auto content = std::dynamic_pointer_cast<TextControlContent>(contentOf("textInputField"));
    ASSERT_NE(content, nullptr);
    content->currentPicture();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*f);
        const bool focused = f->isFirstResponder();
        const std::vector<uint8_t> inPlace = copyOf(content->currentPicture());
        // The same state drawn whole, by a field of its own.
        auto fresh = std::make_unique<UITextField>(f->frame());
        fresh->borderStyle = f->borderStyle;
        fresh->backgroundColor = f->backgroundColor;
        fresh->setRightView(&button);
        fresh->rightViewMode = UITextFieldViewModeAlways;
        const std::u16string& text = f->text();
        const size_t marked = f->markedLength();
        fresh->setText(text.substr(0, text.size() - marked));
        fresh->addToSuperview(&view, "freshField");
        if (focused)
            fresh->becomeFirstResponder();
        if (marked)
            fresh->setMarkedText(text.substr(text.size() - marked));
        EXPECT_TRUE(samePixelsAs(pictureOf("freshField"), inPlace));
        fresh->removeFromSuperview();
        if (focused)
            f->becomeFirstResponder();
    }

    // The keyboard's return key titled anew, against a keyboard drawn whole.
    f->becomeFirstResponder();
    auto keyboard = std::dynamic_pointer_cast<KeyboardContent>(contentOf("keyboard"));
    ASSERT_NE(keyboard, nullptr);
    keyboard->currentPicture();
    for (UIReturnKeyType kind : {UIReturnKeySearch, UIReturnKeyGo, UIReturnKeyDefault}) {
        f->returnKeyType = kind;
        const uint64_t drawings = keyboard->drawings();
        const std::vector<uint8_t> inPlace = copyOf(keyboard->currentPicture());
        EXPECT_EQ(keyboard->drawings(), drawings + 1);
        KeyboardContent whole;
        whole.place(&view, 300, 291);
        EXPECT_TRUE(samePixelsAs(whole.currentPicture(), inPlace)) << kind;
    }
    f->resignFirstResponder();
}

// A text view edited again and again, drawn again in place (only the rows
// that changed, when the text did not scroll), shows after each edit exactly
// what a view drawn whole for the same text shows; the rows a picture says
// changed hold every pixel that did.
TEST_F(TextInputViewsTest, AViewEditedManyTimesMatchesOneDrawnWhole)
{
    const std::u16string base = u"first line\nsecond line\nthird line\n";
    struct Step {
        const char* what;
        std::function<void(UITextView&)> change;
        bool scrolls; // the text moves up or down: drawn whole
    } steps[] = {
        {"typing at the end", [](UITextView& v) { v.insertText(u"x"); }, false},
        {"deleting at the end", [](UITextView& v) { v.deleteBackward(); }, false},
        {"inserting in the second line", [&](UITextView& v) { v.setText(u"first line\nsecond, longer line\nthird line\n"); }, false},
        {"deleting in the first line", [&](UITextView& v) { v.setText(u"firs line\nsecond, longer line\nthird line\n"); }, false},
        {"a wrap appears in the second line",
         [&](UITextView& v) { v.setText(u"firs line\nsecond, much much longer line that wraps\nthird line\n"); }, false},
        {"the wrap goes", [&](UITextView& v) { v.setText(u"firs line\nsecond line\nthird line\n"); }, false},
        {"composing", [](UITextView& v) { v.setMarkedText(u"ka"); }, false},
        {"committing", [](UITextView& v) { v.unmarkText(); }, false},
        {"the same text again", [&](UITextView& v) { v.setText(v.text()); }, false},
        {"lines enough to scroll", [](UITextView& v) { v.insertText(u"\nfive\nsix\nseven\neight"); }, true},
        {"typing while scrolled", [](UITextView& v) { v.insertText(u"y"); }, false},
        {"a wrap at the caret scrolls", [](UITextView& v) { v.insertText(u" and words enough to wrap it"); }, true},
        {"deleting in the middle while scrolled",
         [](UITextView& v) {
             std::u16string t = v.text();
             t.erase(t.find(u"six"), 2);
             v.setText(t);
         },
         false},
        {"scrolled back down", [&](UITextView& v) { v.setText(base); }, true},
        {"the focus gone", [](UITextView& v) { v.resignFirstResponder(); }, false},
    };
    auto v = textView(base);
    v->addButton(&button);
    v->becomeFirstResponder();
    auto content = std::dynamic_pointer_cast<TextControlContent>(contentOf("textInputView"));
    ASSERT_NE(content, nullptr);
    // Pictures are let go of before the next is asked for, as the
    // compositor does, so that the next is drawn over their pixels.
    auto bytesOf = [](const NativePicture& p) {
        return std::vector<uint8_t>(p.pixels, p.pixels + p.stride * static_cast<size_t>(p.height));
    };
    uint64_t lastSerial = 0;
    std::vector<uint8_t> before;
    {
        const NativePicture first = content->currentPicture();
        lastSerial = first.serial;
        before = bytesOf(first);
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*v);
        const bool focused = v->isFirstResponder();
        NativePicture inPlace = content->currentPicture();
        ASSERT_FALSE(inPlace.isEmpty());
        EXPECT_EQ(inPlace.changedSince != 0, !step.scrolls);
        if (inPlace.changedSince) {
            EXPECT_EQ(inPlace.changedSince, lastSerial);
            // Outside the rows it names, nothing changed.
            for (int y = 0; y < inPlace.height; ++y) {
                if (y < inPlace.changedTop || y >= inPlace.changedBottom) {
                    ASSERT_EQ(std::memcmp(before.data() + inPlace.stride * y, inPlace.pixels + inPlace.stride * y,
                                          inPlace.stride),
                              0)
                        << "row " << y;
                }
            }
        }
        lastSerial = inPlace.serial;
        before = bytesOf(inPlace);
        inPlace = NativePicture();
        // The same state drawn whole, by a view of its own.
        auto fresh = std::make_unique<UITextView>(v->frame());
        fresh->addButton(&button);
        const std::u16string& text = v->text();
        const size_t marked = v->markedLength();
        fresh->setText(text.substr(0, text.size() - marked));
        fresh->addToSuperview(&view, "freshView");
        if (focused)
            fresh->becomeFirstResponder();
        if (marked)
            fresh->setMarkedText(text.substr(text.size() - marked));
        EXPECT_TRUE(bytesOf(pictureOf("freshView")) == before);
        fresh->removeFromSuperview();
        if (focused)
            v->becomeFirstResponder();
        EXPECT_EQ(content->currentPicture().serial, lastSerial);
    }
    // Typing at the end of a line redraws its line, not the view.
    v->becomeFirstResponder();
    content->currentPicture();
    v->insertText(u"z");
    const NativePicture typed = content->currentPicture();
    ASSERT_NE(typed.changedSince, 0u);
    EXPECT_GT(typed.changedBottom, typed.changedTop);
    EXPECT_LT(typed.changedBottom - typed.changedTop, typed.height / 3);
    v->resignFirstResponder();
}

TEST_F(TextInputViewsTest, SecureEntryShowsABulletPerCharacter)
{
    auto pictureOfText = [this](const std::u16string& text, bool secure) {
        auto f = field(text);
        f->secureTextEntry = secure;
        NativePicture p = pictureOf("textInputField");
        f->removeFromSuperview();
        return p;
    };
    EXPECT_FALSE(samePixels(pictureOfText(u"abc", false), pictureOfText(u"xyz", false)));
    EXPECT_TRUE(samePixels(pictureOfText(u"abc", true), pictureOfText(u"xyz", true)));
    // A character of two code units is one bullet.
    EXPECT_TRUE(samePixels(pictureOfText(u"a\U0001F600", true), pictureOfText(u"ab", true)));
    EXPECT_FALSE(samePixels(pictureOfText(u"ab", true), pictureOfText(u"abc", true)));
}

TEST_F(TextInputViewsTest, TextAfterANulShows)
{
    auto withNul = field(std::u16string(u"a\0b", 3));
    NativePicture p = pictureOf("textInputField");
    withNul->removeFromSuperview();
    auto without = field(u"a");
    EXPECT_FALSE(samePixels(p, pictureOf("textInputField")));
}

TEST_F(TextInputViewsTest, TheCompositionIsUnderlinedAndTheCaretShowsWithTheFocus)
{
    auto f = field(u"ab");
    f->setMarkedText(u"cd");
    NativePicture composing = pictureOf("textInputField");
    f->unmarkText();
    NativePicture plain = pictureOf("textInputField");
    // The same letters; the difference is a line under the marked ones,
    // in the lower half of the field.
    int above = 0, below = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < 400; ++x)
            if (dark(at(composing, x, y)) != dark(at(plain, x, y)))
                ++(y < plain.height / 2 ? above : below);
    EXPECT_EQ(above, 0);
    EXPECT_GT(below, 20);

    EXPECT_EQ(count(plain, caretBlue), 0);
    f->becomeFirstResponder();
    NativePicture focused = pictureOf("textInputField");
    EXPECT_GT(count(focused, caretBlue), 40);
    f->resignFirstResponder();

    // The button: its colour over the white field, its title in white.
    const Rgba green = at(plain, 600 - 110, 10);
    EXPECT_NEAR(green.r, 76, 2);
    EXPECT_NEAR(green.g, 179, 2);
    EXPECT_NEAR(green.b, 67, 2);
    // The border, on every edge the button leaves free.
    EXPECT_TRUE(dark(at(plain, 100, 0)));
    EXPECT_TRUE(dark(at(plain, 0, 40)));
    EXPECT_TRUE(dark(at(plain, 100, 79)));
}

TEST_F(TextInputViewsTest, AViewBreaksAndWrapsItsLinesAFieldKeepsOne)
{
    auto v = textView(u"one\ntwo\nthree");
    NativePicture lines = pictureOf("textInputView");
    // Left of the button, which lies at the view's top right.
    EXPECT_EQ(inkedRuns(lines, 0, 270), 3);
    v->setText(u"a line of words long enough to wrap twice within the view's width");
    NativePicture wrapped = pictureOf("textInputView");
    EXPECT_GE(inkedRuns(wrapped, 0, 270), 3);
    // Nothing in the right inset below the button.
    for (int y = 80; y < wrapped.height; ++y)
        for (int x = 390; x < 400; ++x)
            ASSERT_FALSE(dark(at(wrapped, x, y))) << x << "," << y;
    v->removeFromSuperview();

    // Inside the border.
    auto f = field(u"one\ntwo");
    EXPECT_EQ(inkedRuns(pictureOf("textInputField"), 4, 400, 4, 76), 1);
}

TEST_F(TextInputViewsTest, OnlyTheEndOfAVeryLongTextIsLaidOutAndItShowsTheSame)
{
    const std::u16string tail = std::u16string(2000, u'a') + u"XYZ";
    auto huge = field(std::u16string(1000000, u'a') + u"XYZ");
    NativePicture hugePicture = pictureOf("textInputField");
    huge->removeFromSuperview();
    auto shorter = field(tail);
    EXPECT_TRUE(samePixels(hugePicture, pictureOf("textInputField")));
    shorter->removeFromSuperview();

    std::u16string many, last;
    for (int i = 0; i < 100000; ++i) {
        std::u16string line = u"line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"\n";
        many += line;
        if (i >= 99700)
            last += line;
    }
    auto manyLines = textView(many + u"end");
    NativePicture manyPicture = pictureOf("textInputView");
    manyLines->removeFromSuperview();
    auto lastLines = textView(last + u"end");
    EXPECT_TRUE(samePixels(manyPicture, pictureOf("textInputView")));
}

TEST_F(TextInputViewsTest, ATouchThatBeginsAndEndsOnTheButtonPressesIt)
{
    using Phase = NativeViewContent::TouchPhase;
    auto f = field(u""); // 300 points wide: the button lies at x 240-300, y 1-39
    std::shared_ptr<NativeViewContent> content = contentOf("textInputField");
    ASSERT_NE(content, nullptr);
    struct Case {
        const char* what;
        std::vector<std::pair<Phase, std::vector<UITouch>>> events;
        int presses;
    } cases[] = {
        {"a tap", {{Phase::Began, {{1, 250, 20}}}, {Phase::Ended, {{1, 255, 22}}}}, 1},
        {"out and back", {{Phase::Began, {{1, 250, 20}}}, {Phase::Moved, {{1, 50, 20}}}, {Phase::Ended, {{1, 250, 20}}}}, 1},
        {"down on it, up beside it", {{Phase::Began, {{1, 250, 20}}}, {Phase::Ended, {{1, 200, 20}}}}, 0},
        {"down beside it, up on it", {{Phase::Began, {{1, 200, 20}}}, {Phase::Ended, {{1, 250, 20}}}}, 0},
        {"cancelled", {{Phase::Began, {{1, 250, 20}}}, {Phase::Cancelled, {{1, 250, 20}}}}, 0},
        {"on the text", {{Phase::Began, {{1, 20, 20}}}, {Phase::Ended, {{1, 20, 20}}}}, 0},
        {"two fingers, one event", {{Phase::Began, {{1, 250, 20}, {2, 260, 30}}}, {Phase::Ended, {{1, 250, 20}, {2, 260, 30}}}}, 1},
        // The first touch's end never came (the box closed under it).
        {"a new touch of an identity whose end was lost",
         {{Phase::Began, {{1, 250, 20}}}, {Phase::Began, {{1, 20, 20}}}, {Phase::Ended, {{1, 250, 20}}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presses = 0;
        for (const auto& event : c.events)
            content->touches(event.first, event.second);
        EXPECT_EQ(presses, c.presses);
    }
}

TEST_F(TextInputViewsTest, TheKeyboardShowsWithTheFocusInFrontOfTheControls)
{
    auto f = field(u"");
    EXPECT_EQ(contentOf("keyboard"), nullptr);
    f->becomeFirstResponder();
    ASSERT_NE(contentOf("keyboard"), nullptr);
    EXPECT_EQ(view.subviews().back().kind, "keyboard");
    const engine::FloatRect frame = view.subviews().back().frame;
    EXPECT_EQ(frame.y, 600 - 291);
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, 291);

    auto keyboard = std::dynamic_pointer_cast<KeyboardContent>(contentOf("keyboard"));
    NativePicture keys = keyboard->currentPicture();
    EXPECT_EQ(keys.width, 600);
    EXPECT_EQ(keys.height, 582);
    EXPECT_TRUE(keys.opaque);
    EXPECT_EQ(keyboard->currentPicture().serial, keys.serial);
    // The return key is titled after the field's.
    f->returnKeyType = UIReturnKeySearch;
    EXPECT_NE(keyboard->currentPicture().serial, keys.serial);

    // Placed again (the box opened again), the field goes behind the keyboard.
    f->addToSuperview(&view, "textInputField");
    EXPECT_EQ(view.subviews().back().kind, "keyboard");
    UIKeyboard::setHeight(100);
    EXPECT_EQ(view.subviews().back().frame.y, 500);

    f->resignFirstResponder();
    EXPECT_EQ(contentOf("keyboard"), nullptr);
}

} // namespace
