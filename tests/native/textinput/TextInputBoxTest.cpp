// The text-input box on a real GL view and script engine, typed into as the
// keyboard would: lengths in UTF-16 units, composition, the event orders,
// the keyboard layout and the return-key and keyboard choices.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "../app/AppTestSupport.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/UITextInput.h"
#include "platform/linux/UITextInputViews.h"
#include "platform/linux/ViewDrawing.h"
#include "ui/TextInputBox.h"

namespace {

// The script records every event as "name:text".
const char* kScript = "var events = []; var jsb = { onTextInput: function (e, t) { events.push(e + ':' + t); } };";

class TextInputBoxTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        installTextInputBox();
        // Room for the game above the tallest box and the keyboard.
        start(kScript, true, 120, 480);
    }
    void TearDown() override
    {
        closeTextInputBox();
        apptest::AppTest::TearDown();
    }

    void open(const std::string& text, int32_t maxLength, bool multiple, const std::string& confirmType = "done",
              const std::string& inputType = "text", bool confirmHold = false)
    {
        TextInputOptions options;
        options.defaultValue = text;
        options.maxLength = maxLength;
        options.multiple = multiple;
        options.confirmType = confirmType;
        options.inputType = inputType;
        options.confirmHold = confirmHold;
        openTextInputBox(options);
    }
    // The recorded events, then forgets them.
    std::string events()
    {
        std::string all = evalText("events.join('|')");
        evalText("events = []");
        return all;
    }
    UITextInputControl* focused() { return UITextInputControl::firstResponder(); }
    EngineGLView* view() { return app->view(); }
};

TEST_F(TextInputBoxTest, MaxLengthCutsInUtf16Units)
{
    struct Case {
        int32_t maxLength;
        std::u16string typed;
        const char* expected; // the events
    } cases[] = {
        {5, u"abcdefg", "input:abcde"},
        {-1, u"abcdefg", "input:abcdefg"},
        {0, u"abc", "input:"},
        // "a" and U+1F600 (two units): the limit 2 cuts inside the pair; the
        // half character left becomes U+FFFD in the event.
        {2, u"a\U0001F600", "input:a\xEF\xBF\xBD"},
        {3, u"a\U0001F600", "input:a\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLength);
        open("", c.maxLength, false);
        ASSERT_NE(focused(), nullptr);
        focused()->insertText(c.typed);
        EXPECT_EQ(events(), c.expected);
        closeTextInputBox();
    }
    // Each edit reports the text after the cut.
    open("abc", 5, false);
    for (char16_t ch : std::u16string(u"defg"))
        focused()->insertText(std::u16string(1, ch));
    EXPECT_EQ(events(), "input:abcd|input:abcde|input:abcde|input:abcde");
}

TEST_F(TextInputBoxTest, NoInputWhileComposing)
{
    open("", 10, false);
    focused()->setMarkedText(u"n");
    focused()->setMarkedText(u"ni");
    EXPECT_EQ(events(), "");
    focused()->unmarkText();
    EXPECT_EQ(events(), "input:ni");
    // Typing while composing commits the composition with the new text.
    focused()->setMarkedText(u"h");
    focused()->insertText(u"!");
    EXPECT_EQ(events(), "input:nih!");
}

TEST_F(TextInputBoxTest, EventOrders)
{
    // One-line box, return key: complete, then closed.
    open("hi", 10, false);
    focused()->insertReturn();
    EXPECT_EQ(events(), "complete:hi");
    EXPECT_FALSE(textInputBoxIsOpen());
    EXPECT_FALSE(view()->preventTouchEvent());

    // Confirm button without hold: confirm, complete, closed.
    open("a", 10, false);
    focused()->accessoryButton()->sendTouchUpInside();
    EXPECT_EQ(events(), "confirm:a|complete:a");
    EXPECT_FALSE(textInputBoxIsOpen());

    // With hold: confirm each time; the box stays.
    open("b", 10, false, "done", "text", true);
    focused()->accessoryButton()->sendTouchUpInside();
    focused()->accessoryButton()->sendTouchUpInside();
    EXPECT_EQ(events(), "confirm:b|confirm:b");
    EXPECT_TRUE(textInputBoxIsOpen());
    closeTextInputBox();

    // Multi-line: return adds a line break and sends input.
    open("x", 10, true);
    focused()->insertReturn();
    EXPECT_EQ(events(), "input:x\n");
    EXPECT_TRUE(textInputBoxIsOpen());

    // A touch on the game view: complete, closed, and the touch reaches
    // nobody.
    evalText("var touched = 0; jsb.onTouchStart = function () { touched++; };");
    view()->touchesBegan({UITouch{1, 5, 5}});
    EXPECT_EQ(events(), "complete:x\n");
    EXPECT_FALSE(textInputBoxIsOpen());
    EXPECT_EQ(evalText("touched"), "0");

    // hideInputBox and the keyboard's own dismissal close without an event.
    open("c", 10, false);
    closeTextInputBox();
    open("d", 10, false);
    UIKeyboard::dismiss();
    ASSERT_TRUE(apptest::pumpUntil([] { return !textInputBoxIsOpen(); }));
    EXPECT_EQ(events(), "");
}

TEST_F(TextInputBoxTest, BoxSitsOnTheKeyboardAndChangingModeLeavesNoBoxBehind)
{
    const engine::FloatRect glFrame = view()->frame();
    UIKeyboard::setHeight(100);
    open("", 10, false);
    EXPECT_EQ(focused()->frame().height, 40);
    EXPECT_EQ(focused()->frame().y, glFrame.height - 40);
    ASSERT_TRUE(apptest::pumpUntil([&] { return focused() && focused()->frame().y == glFrame.height - 140; }));
    EXPECT_EQ(focused()->frame().width, glFrame.width);

    open("", 10, true);
    ASSERT_TRUE(apptest::pumpUntil([&] { return focused() && focused()->frame().y == glFrame.height - 220; }));
    EXPECT_EQ(focused()->frame().height, 120);
    // Both kinds were shown; closing takes down both.
    closeTextInputBox();
    for (const auto& record : view()->subviews())
        EXPECT_EQ(record.kind.rfind("textInput", 0), std::string::npos) << record.kind;
    UIKeyboard::setHeight(291);
}

// Every restart of the scripts closes an open box and forgets the script
// function of the old context, not only the first one: the launch installs
// the box anew each time, as the shell's launch does.
TEST_F(TextInputBoxTest, EveryRestartClosesTheBoxAndForgetsItsFunction)
{
    app->onLaunch = [this] {
        installTextInputBox();
        return app->launchScripts();
    };
    for (int launch = 2; launch <= 4; ++launch) {
        SCOPED_TRACE(launch);
        open("", 10, false);
        focused()->insertText(u"a");
        EXPECT_EQ(events(), "input:a"); // the function of this context
        app->relaunch();
        ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches == launch; }));
        // Once the keyboard's notifications are in (later on a busy machine).
        EXPECT_TRUE(apptest::pumpUntil(
            [&] { return !textInputBoxIsOpen() && focused() == nullptr && !view()->preventTouchEvent(); }));
    }
}

// Hiding and showing the box in one frame (a game moving from one of its
// fields to the next) leaves it open: the keyboard's will-hide of the first
// box, delivered after the second opened, is not about the keyboard now up.
TEST_F(TextInputBoxTest, HideThenShowInOneFrameLeavesTheBoxOpen)
{
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple);
        open("first", 10, multiple);
        apptest::pumpUntil([] { return false; }, 0.05);
        closeTextInputBox();
        open("second", 10, multiple);
        apptest::pumpUntil([] { return false; }, 0.05);
        EXPECT_TRUE(textInputBoxIsOpen());
        ASSERT_NE(focused(), nullptr);
        focused()->insertText(u"!");
        EXPECT_EQ(events(), "input:second!");
        UIKeyboard::dismiss(); // the player's own control still closes it
        ASSERT_TRUE(apptest::pumpUntil([] { return !textInputBoxIsOpen(); }));
    }
}

TEST_F(TextInputBoxTest, ReturnKeyKeyboardAndSecureEntry)
{
    open("", 10, false, "search", "password");
    UITextField* field = textInputBoxField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->returnKeyType, UIReturnKeySearch);
    EXPECT_TRUE(field->secureTextEntry);
    EXPECT_EQ(field->keyboardType, UIKeyboardTypeDefault);
    EXPECT_EQ(field->rightView()->title, "search");

    // An unlisted confirm type keeps the return key and titles the button.
    open("", 10, false, "ok", "email");
    EXPECT_EQ(field->returnKeyType, UIReturnKeySearch);
    EXPECT_EQ(field->rightView()->title, "ok");
    EXPECT_FALSE(field->secureTextEntry);
    EXPECT_EQ(field->keyboardType, UIKeyboardTypeEmailAddress);
}

// A warm-up a test's box started ends before the text libraries' exit
// handlers run, as in the host.
struct StopWarmUpAtEnd : ::testing::Environment {
    void TearDown() override { ViewDrawing::stopWarmUp(); }
};
::testing::Environment* const stopWarmUpAtEnd = ::testing::AddGlobalTestEnvironment(new StopWarmUpAtEnd);

// The text system's warm-up (what the first opening needs), held on its
// worker until the test lets it go.
struct HeldWarmUp {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The hold ran out: something waited for the warm-up instead of going on.
    bool ranOut = false;
};

class TextInputBoxBeforePreparationTest : public TextInputBoxTest {
protected:
    void SetUp() override
    {
        // Started before the box is installed, so that neither the box's own
        // preparation nor an opening can start another.
        std::shared_ptr<HeldWarmUp> held = hold;
        holding = ViewDrawing::warmUp(3, [held] {
            std::unique_lock<std::mutex> lock(held->mutex);
            held->ranOut = !held->changed.wait_for(
                lock, std::chrono::duration<double>(apptest::kEventDeadlineSeconds), [&] { return held->released; });
        });
        TextInputBoxTest::SetUp();
    }
    void TearDown() override
    {
        release();
        // Ends the warm-up as the host does before it returns from main.
        ViewDrawing::stopWarmUp();
        EXPECT_FALSE(ViewDrawing::warmingUp()) << "stopWarmUp returned before the warm-up ended";
        TextInputBoxTest::TearDown();
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(hold->mutex);
            hold->released = true;
        }
        hold->changed.notify_all();
    }
    // Turns the run loop until the game has had `frames` more frames.
    bool moreFrames(uint64_t frames)
    {
        const uint64_t until = app->mainLoop()->framesDriven() + frames;
        return apptest::pumpUntil([&] { return app->mainLoop()->framesDriven() >= until; });
    }
    template <class Content>
    std::shared_ptr<Content> contentOf(const char* kind)
    {
        for (const UISubviewRecord& record : view()->subviews())
            if (record.kind == kind)
                return std::dynamic_pointer_cast<Content>(record.content.lock());
        return nullptr;
    }

    std::shared_ptr<HeldWarmUp> hold = std::make_shared<HeldWarmUp>();
    bool holding = false;
};

// A box opened before what its first opening needs is ready does not hold
// up the game's frames: it takes what is typed at once, its events come in
// order, and it and the keyboard show once the preparation is done.
TEST_F(TextInputBoxBeforePreparationTest, ABoxOpenedEarlyTakesTypingAtOnceAndShowsWhenReady)
{
    if (!holding)
        GTEST_SKIP() << "the text system was made ready earlier in this process";
    ASSERT_TRUE(ViewDrawing::warmingUp());

    // One-line, typed into right after the opening, then frames: the game's
    // frames go on while nothing of the box is drawn.
    open("Pla", 10, false);
    ASSERT_NE(focused(), nullptr);
    focused()->insertText(u"y");
    focused()->setMarkedText(u"e");
    focused()->unmarkText();
    ASSERT_TRUE(moreFrames(3));
    auto field = contentOf<TextControlContent>("textInputField");
    auto keyboard = contentOf<KeyboardContent>("keyboard");
    ASSERT_TRUE(field && keyboard);
    EXPECT_EQ(field->drawings(), 0u);
    EXPECT_EQ(keyboard->drawings(), 0u);
    focused()->insertText(u"r");
    focused()->insertReturn();
    EXPECT_EQ(events(), "input:Play|input:Playe|input:Player|complete:Player");
    EXPECT_FALSE(textInputBoxIsOpen());

    // Multi-line, still before the preparation ends: its button and a touch
    // on the game work as ever.
    open("x", 10, true, "send", "", true);
    focused()->insertReturn();
    focused()->accessoryButton()->sendTouchUpInside();
    ASSERT_TRUE(moreFrames(2));
    auto textView = contentOf<TextControlContent>("textInputView");
    ASSERT_TRUE(textView);
    EXPECT_EQ(textView->drawings(), 0u);
    focused()->insertText(u"y");
    EXPECT_EQ(events(), "input:x\n|confirm:x\n|input:x\ny");
    EXPECT_TRUE(textInputBoxIsOpen());

    // Once it is done, the box and keyboard show with the text typed so far.
    release();
    ASSERT_TRUE(apptest::pumpUntil([&] { return textView->drawings() > 0 && keyboard->drawings() > 0; }));
    EXPECT_FALSE(hold->ranOut) << "a frame waited for the preparation";
    EXPECT_EQ(field->drawings(), 0u); // closed before it could show
    focused()->insertText(u"z");
    ASSERT_TRUE(moreFrames(2));
    EXPECT_GE(textView->drawings(), 2u);
    view()->touchesBegan({UITouch{1, 5, 5}});
    EXPECT_EQ(events(), "input:x\nyz|complete:x\nyz");
    EXPECT_FALSE(textInputBoxIsOpen());
}

} // namespace
