// The event dispatcher: touches injected through the GL view reach the jsb
// handlers with their slot ids in one reused array, the tick reaches
// "gameTick" once it exists, and the life-cycle events reach native
// listeners and then jsb.onHide/onShow.
#include "AppTestSupport.h"

#include "platform/linux/EngineGLView.h"
#include "scripting/js-bindings/event/EventDispatcher.h"

#include <cmath>

namespace {

using apptest::AppTest;
using apptest::pumpUntil;

// Each handler logs the kind, the count and id@clientX,clientY per touch, adding ! where
// pageX/pageY differ from the client coordinates. It also keeps the array and its first touch to
// check reuse.
const char* const kTouchScript = R"(
var events = [];
var arrays = [];
var firstObjects = [];
function describe(kind, touches) {
    var parts = [];
    for (var i = 0; i < touches.length; i++)
        parts.push(touches[i].identifier + '@' + touches[i].clientX + ',' + touches[i].clientY +
                   (touches[i].pageX === touches[i].clientX && touches[i].pageY === touches[i].clientY ? '' : '!'));
    events.push(kind + ':' + touches.length + ':' + parts.join(' '));
    arrays.push(touches);
    firstObjects.push(touches[0]);
}
var jsb = {
    onTouchStart: function (t) { describe('start', t); },
    onTouchMove: function (t) { describe('move', t); },
    onTouchEnd: function (t) { describe('end', t); },
    onTouchCancel: function (t) { describe('cancel', t); }
};
)";

TEST_F(AppTest, TouchesReachJsbHandlersThroughOneReusedArray) {
    start(kTouchScript);
    // The loop is stopped so no frame runs between the injected touches and the checks.
    app->mainLoop()->stopMainLoop();
    EngineGLView* view = app->view();
    // Points times the content scale (3).
    view->touchesBegan({{101, 10, 20}, {102, 30, 40}});
    view->touchesMoved({{102, 31, 41}});
    view->touchesEnded({{101, 10, 20}, {102, 31, 41}});
    view->touchesBegan({{103, 1, 2}});
    view->touchesCancelled({{103, 1, 2}});

    // Native ids 101 and 102 become 0 and 1, and 103 begins after both ended and takes slot 0
    // again. Points are scaled, so 10,20 x 3 = 30,60, and the end reports 102 at its moved place,
    // 93,123.
    EXPECT_EQ(evalText("events.join('|')"),
              "start:2:0@30,60 1@90,120|move:1:1@93,123|end:2:0@30,60 1@93,123|start:1:0@3,6|cancel:1:0@3,6");
    // Every event gets the same array and the same first touch object, rewritten in place.
    EXPECT_EQ(evalText("arrays.every(function (a) { return a === arrays[0]; })"), "true");
    EXPECT_EQ(evalText("firstObjects.every(function (o) { return o === firstObjects[0]; })"), "true");
    EXPECT_EQ(evalText("Array.isArray(arrays[0])"), "true");
}

// The restart reran the script, so events starts empty. The new engine's array is a real Array
// holding one touch: id 3 at slot 0, with 4,5 x 3 = 12,15.
TEST_F(AppTest, AfterARestartTheFirstTouchGetsFreshObjects) {
    start(kTouchScript);
    app->view()->touchesBegan({{1, 1, 1}, {2, 2, 2}});
    app->view()->touchesEnded({{1, 1, 1}, {2, 2, 2}});
    app->relaunch();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 2; }));
    app->view()->touchesBegan({{3, 4, 5}});
    EXPECT_EQ(evalText("events.join('|')"), "start:1:0@12,15");
    EXPECT_EQ(evalText("arrays[0] instanceof Array && arrays[0].length"), "1");
}

// With a number in place of onTouchStart, no onTouchMove and no onHide, each event is passed over
// without raising a script exception.
TEST_F(AppTest, MissingOrUncallableHandlersAreSkipped) {
    start("var jsb = { onTouchStart: 5 };");
    int errors = 0;
    se::ScriptEngine::shared()->setExceptionListener([&](const char*, const char*, const char*) { ++errors; });
    app->view()->touchesBegan({{1, 1, 1}});
    app->view()->touchesMoved({{1, 2, 2}});
    app->enteredBackground();
    se::ScriptEngine::shared()->setExceptionListener(nullptr);
    EXPECT_EQ(errors, 0);
}

TEST_F(AppTest, GameTickIsLookedUpUntilDefinedThenKept) {
    start("var calls = []; var jsb = {};");
    app->mainLoop()->stopMainLoop();
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // gameTick does not exist yet, so this tick calls nothing.
    engine::EventDispatcher::forwardTick(0);
    evalText("function gameTick(ms) { calls.push(ms); }");

    const auto before = std::chrono::steady_clock::now();
    engine::EventDispatcher::forwardTick(0.5f);
    const auto after = std::chrono::steady_clock::now();
    se::Value ms;
    ASSERT_TRUE(engine->evalString("calls.length === 1 ? calls[0] : -1", -1, &ms));
    // The ms passed is the time since the engine's start, measured when the tick runs, not the 0.5
    // given to forwardTick. It must therefore lie between the times read before and after.
    const double low = std::chrono::duration<double, std::milli>(before - engine->startTime()).count();
    const double high = std::chrono::duration<double, std::milli>(after - engine->startTime()).count();
    EXPECT_GE(ms.asNumber(), low - 0.001);
    EXPECT_LE(ms.asNumber(), high);
    // Whole microseconds, as milliseconds.
    EXPECT_NEAR(ms.asNumber() * 1000, std::round(ms.asNumber() * 1000), 1e-6);

    // A replacement is not seen until the next shutdown.
    evalText("var replaced = 0; gameTick = function () { replaced++; };");
    // The first gameTick found is kept, so the old function runs and replaced stays 0.
    engine::EventDispatcher::forwardTick(0);
    EXPECT_EQ(evalText("calls.length + ':' + replaced"), "2:0");
    engine::EventDispatcher::shutdown();
    // shutdown dropped the kept function, so this tick looks it up again and finds the
    // replacement.
    engine::EventDispatcher::forwardTick(0);
    EXPECT_EQ(evalText("calls.length + ':' + replaced"), "2:1");
}

TEST_F(AppTest, BackgroundAndForegroundReachListenersThenJsbHooks) {
    start("var seen = []; var jsb = { onHide: function () { seen.push('hide'); },"
          " onShow: function () { seen.push('show'); } };");
    std::vector<std::string> native;
    // The native background listener reads seen.length as 0, so it runs before jsb.onHide.
    const uint32_t background = engine::EventDispatcher::addCustomEventListener(
        engine::EventDispatcher::kEventComeToBackground, [&](const engine::CustomEvent& e) {
            native.push_back(e.name + " before " + evalText("seen.length"));
        });
    const uint32_t foreground = engine::EventDispatcher::addCustomEventListener(
        "event_come_to_foreground", [&](const engine::CustomEvent& e) { native.push_back(e.name); });
    // A null callback is refused with id 0.
    EXPECT_EQ(engine::EventDispatcher::addCustomEventListener("x", nullptr), 0u);

    app->enteredBackground();
    app->returningToForeground();
    EXPECT_EQ(evalText("seen.join()"), "hide,show");
    EXPECT_EQ(native, (std::vector<std::string>{"event_come_to_background before 0", "event_come_to_foreground"}));

    engine::EventDispatcher::removeCustomEventListener(background);
    engine::EventDispatcher::removeCustomEventListener(foreground);
    // With both listeners removed and onHide no longer a function, the background event reaches
    // nobody.
    evalText("jsb.onHide = 'not a function';");
    app->enteredBackground();
    EXPECT_EQ(native.size(), 2u);
    EXPECT_EQ(evalText("seen.join()"), "hide,show");
}

TEST(EventDispatcherWithoutEngine, EventsAreDroppedSilently) {
    // With the engine cleaned up, touches, ticks, the background event and a repeated shutdown are
    // each dropped without error.
    se::ScriptEngine::shared()->cleanup();
    engine::TouchBatch batch;
    batch.points.push_back({1, 2, 0});
    engine::EventDispatcher::forwardTouches(batch);
    engine::EventDispatcher::forwardTick(0);
    engine::EventDispatcher::forwardBackground();
    engine::EventDispatcher::shutdown();
    engine::EventDispatcher::shutdown();
}

}  // namespace
