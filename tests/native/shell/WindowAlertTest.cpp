// Alerts in the window model: one view order with the toasts, one alert at a
// time, drawn over the dimmed game, and the touches the window hands out
// while one is shown (a touch stays with what it began on).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/UIWindow.h"
#include "platform/linux/WindowCompositor.h"
#include "shell/WindowTouches.h"

// Drawing the alert's text starts fontconfig, which keeps its process-wide
// configuration and caches until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

using Phase = WindowTouches::Phase;

std::shared_ptr<UIAlertController> makeAlert(const std::string& title, int* taps)
{
    auto alert = std::make_shared<UIAlertController>();
    alert->title = title;
    alert->message = "A new version is out.";
    alert->actions.push_back({"Update", 0, [taps] { ++*taps; }});
    return alert;
}

std::shared_ptr<UIOverlay> makeToast(const engine::FloatRect& frame)
{
    auto toast = std::make_shared<UIOverlay>(UITextToast{});
    toast->frame = frame;
    toast->alpha = 1;
    return toast;
}

engine::Float2 centre(const engine::FloatRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

class WindowAlertTest : public ::testing::Test {
protected:
    void SetUp() override { window.setRootViewController(&root); }

    // Delivers one touch; what reached the game is in `game`.
    void touch(Phase phase, uint64_t id, engine::Float2 at)
    {
        UITouch t;
        t.identity = id;
        t.x = at.x;
        t.y = at.y;
        touches.deliver(phase, {t}, &window, [this](Phase p, const std::vector<UITouch>& ts) {
            for (const UITouch& one : ts)
                game.emplace_back(p, one.identity);
        });
    }

    UIWindow window{engine::FloatRect(0, 0, 200, 300)};
    UIViewController root;
    WindowTouches touches;
    std::vector<std::pair<Phase, uint64_t>> game;
};

TEST_F(WindowAlertTest, OneAlertInTheToastsOrderDrawnOverTheDimmedGame)
{
    int taps = 0;
    window.addSubview(makeToast(engine::FloatRect(0, 0, 200, 20)));
    auto alert = makeAlert("Update ready", &taps);
    ASSERT_TRUE(root.presentViewController(alert, true));
    ASSERT_EQ(window.subviews().size(), 2u);
    EXPECT_EQ(window.subviews().back()->alert(), alert);
    // A second alert waits for nothing: it is not shown at all.
    EXPECT_FALSE(root.presentViewController(makeAlert("Other", &taps), true));
    EXPECT_EQ(root.presentedViewController(), alert);
    EXPECT_EQ(window.subviews().size(), 2u);
    // A toast shown later lies in front of the alert.
    window.addSubview(makeToast(engine::FloatRect(0, 280, 200, 20)));

    WindowCompositor::Picture frame;
    frame.width = 200;
    frame.height = 300;
    frame.rgba.assign(200 * 300 * 4, 0);
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        frame.rgba[i + 1] = 200;
        frame.rgba[i + 3] = 255;
    }
    WindowCompositor::composite(window, frame, 0.0);
    auto at = [&frame](int x, int y) {
        const uint8_t* p = &frame.rgba[(static_cast<size_t>(y) * 200 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const WindowCompositor::AlertLayout layout = WindowCompositor::layoutAlert(*alert, window.frame());
    ASSERT_EQ(layout.buttons.size(), 1u);
    EXPECT_GT(layout.title.height, 0);
    EXPECT_GT(layout.message.height, 0);
    EXPECT_LE(layout.buttons[0].y + layout.buttons[0].height, layout.box.y + layout.box.height + 0.01f);
    // Beside the box: the game's green, dimmed; the older toast is dimmed too.
    const std::vector<int> dimmed = at(5, 100);
    EXPECT_EQ(dimmed[0], 0);
    EXPECT_NEAR(dimmed[1], 120, 3);
    EXPECT_LT(at(5, 10)[0], 80);
    // The box is light where no text is, and the newer toast is grey over everything.
    const std::vector<int> box = at(static_cast<int>(layout.box.x) + 3, static_cast<int>(centre(layout.box).y));
    EXPECT_GT(box[0], 230);
    EXPECT_GT(box[2], 230);
    EXPECT_NEAR(at(100, 290)[0], 85, 2);
    EXPECT_NEAR(at(100, 290)[1], 85, 2);
    EXPECT_EQ(taps, 0);
}

TEST_F(WindowAlertTest, TouchesStayWithWhatTheyBeganOn)
{
    int taps = 0;
    touch(Phase::Began, 1, {5, 5});
    auto alert = makeAlert("Update ready", &taps);
    ASSERT_TRUE(root.presentViewController(alert, true));
    const WindowCompositor::AlertLayout layout = WindowCompositor::layoutAlert(*alert, window.frame());
    const engine::Float2 button = centre(layout.buttons[0]);
    const engine::Float2 title = centre(layout.title);

    // The dimmed window and the box take touches and do nothing; the touch
    // that began on the game before the alert still ends there.
    touch(Phase::Began, 2, {5, 5});
    touch(Phase::Ended, 1, {5, 5});
    touch(Phase::Ended, 2, {5, 5});
    // Down on the button, up beside it; down beside it, up on it.
    touch(Phase::Began, 3, button);
    touch(Phase::Ended, 3, {button.x, layout.box.y - 10});
    touch(Phase::Began, 4, title);
    touch(Phase::Ended, 4, button);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(root.presentedViewController(), alert);
    // Down and up on the button, wherever it went between: the alert goes, then its action runs.
    touch(Phase::Began, 5, button);
    touch(Phase::Moved, 5, {5, 5});
    touch(Phase::Ended, 5, button);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(root.presentedViewController());
    EXPECT_TRUE(window.subviews().empty());
    touch(Phase::Began, 6, {5, 5});
    EXPECT_EQ(game, (std::vector<std::pair<Phase, uint64_t>>{{Phase::Began, 1}, {Phase::Ended, 1}, {Phase::Began, 6}}));

    // Pressed through the host while a finger is down on the button: the
    // action runs once, the finger's end finds no alert.
    EXPECT_FALSE(pressAlertButton(&window));
    ASSERT_TRUE(root.presentViewController(makeAlert("Again", &taps), true));
    touch(Phase::Began, 7, button);
    EXPECT_TRUE(pressAlertButton(&window));
    touch(Phase::Ended, 7, button);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(touches.alertTouches(), 0u);
    EXPECT_EQ(game.size(), 3u);
}

// A touch whose end never came stays the alert's only while that alert is
// shown: a new touch with its identity then goes where any new touch goes.
TEST_F(WindowAlertTest, ATouchWhoseEndNeverCameDoesNotOutliveItsAlert)
{
    int taps = 0;
    auto alert = makeAlert("Update ready", &taps);
    ASSERT_TRUE(root.presentViewController(alert, true));
    const engine::Float2 button = centre(WindowCompositor::layoutAlert(*alert, window.frame()).buttons[0]);
    touch(Phase::Began, 1, button);
    touch(Phase::Began, 1, {5, 5}); // the same touch while its alert is there
    EXPECT_EQ(touches.alertTouches(), 1u);
    EXPECT_TRUE(pressAlertButton(&window));

    touch(Phase::Began, 1, {5, 5});
    touch(Phase::Ended, 1, {5, 5});
    EXPECT_EQ(game, (std::vector<std::pair<Phase, uint64_t>>{{Phase::Began, 1}, {Phase::Ended, 1}}));
    EXPECT_EQ(touches.alertTouches(), 0u);

    // Under the next alert the identity is that alert's, with its own button.
    ASSERT_TRUE(root.presentViewController(makeAlert("Again", &taps), true));
    touch(Phase::Began, 2, button);
    ASSERT_TRUE(pressAlertButton(&window));
    ASSERT_TRUE(root.presentViewController(makeAlert("Once more", &taps), true));
    touch(Phase::Began, 2, button);
    touch(Phase::Ended, 2, button);
    EXPECT_EQ(taps, 3);
    EXPECT_FALSE(root.presentedViewController());
    EXPECT_EQ(game.size(), 2u);
}

TEST_F(WindowAlertTest, AlertGoesWithItsController)
{
    int taps = 0;
    {
        UIWindow other(engine::FloatRect(0, 0, 100, 100));
        auto controller = std::make_unique<UIViewController>();
        // No window's root: nothing is shown.
        EXPECT_FALSE(controller->presentViewController(makeAlert("Lost", &taps), true));
        other.setRootViewController(controller.get());
        ASSERT_TRUE(controller->presentViewController(makeAlert("Shown", &taps), true));
        auto overlay = other.frontAlert();
        ASSERT_TRUE(overlay);
        controller.reset();
        EXPECT_TRUE(other.subviews().empty());
        EXPECT_EQ(overlay->alert()->presentingViewController, nullptr);
        other.setRootViewController(nullptr);
    }
    EXPECT_FALSE(pressAlertButton(&window));
    EXPECT_EQ(taps, 0);
}

} // namespace
