// The application object and its main loop: the start sequence and its
// order, the window size the scripts see first, the frame trace, restarts
// from inside a frame, the host's frame limit, and the platform queries.
#include "AppTestSupport.h"

#include "base/Ref.h"
#include "base/Scheduler.h"
#include "platform/GLStateCache.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/NSLocale.h"
#include "platform/linux/UIDevice.h"

#include <cstdio>
#include <cstdlib>

namespace {

using apptest::AppTest;
using apptest::pumpUntil;
using apptest::TestApplication;

// The view is built 32 x 32 points, yet the first module registrar and the later script both read
// 1125x2436, the screen's size in pixels. A single entry in windowSizeSeenByFirstModule means the
// registrar recorded it in the one launch.
TEST_F(AppTest, ScriptsSeeTheWindowSizeInPixelsBeforeAnyModule) {
    start("");
    ASSERT_EQ(app->launches, 1);
    EXPECT_EQ(app->windowSizeSeenByFirstModule, std::vector<std::string>{"1125x2436"});
    EXPECT_EQ(evalText("window.innerWidth + 'x' + window.innerHeight"), "1125x2436");
}

// Records the order of the start sequence's visible effects.
std::vector<std::string>* gOrder = nullptr;

// It is released through dropRefLater, so its destructor logs "drain" at the moment the deferred
// releases are emptied, which places that step within the restart's order.
struct DrainProbe : engine::Ref {
    ~DrainProbe() override { gOrder->push_back("drain"); }
};

// Before the relaunch the test plants state that a restart must discard: a posted task, a
// zero-delay timer, a clean-up hook that posts more work, a deferred release and a cached GL
// binding.
TEST_F(AppTest, RestartResetsEverythingBeforeTheLaunchHook) {
    std::vector<std::string> order;
    gOrder = &order;
    start("");
    // With the loop stopped no frame runs before the relaunch, so the stale task and timer can
    // only run later if the restart keeps them.
    app->mainLoop()->stopMainLoop();

    auto scheduler = engine::Application::scheduler();
    bool stalePostedRan = false;
    bool staleTimerFired = false;
    bool cleanupPostedRan = false;
    scheduler->postToMainThread([&] { stalePostedRan = true; });
    scheduler->addTimer([&](float) { staleTimerFired = true; }, &order, 0, 0, 0, false, "stale");
    se::ScriptEngine::shared()->addPreCleanupHook([&] {
        order.push_back("cleanup");
        // Completion work queued during the clean-up must not reach the new scripts.
        scheduler->postToMainThread([&] { cleanupPostedRan = true; });
    });
    (new DrainProbe())->dropRefLater();
    // Buffer 7 goes into the GL state cache; the launch hook below checks that the restart cleared
    // it.
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 7);

    app->onLaunch = [&] {
        order.push_back("launch");
        EXPECT_NE(engine::glstate::boundArrayBuffer(), 7);  // forgotten by the reset
        return app->launchScripts();
    };
    app->relaunch();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 2; }));
    // The clean-up hook runs first, the deferred releases drain next, and the launch hook runs
    // only after both.
    EXPECT_EQ(order, (std::vector<std::string>{"cleanup", "drain", "launch"}));

    // Three more frames give any surviving task or timer a chance to run before the flags are
    // checked.
    const uint64_t frames = app->mainLoop()->framesDriven();
    ASSERT_TRUE(pumpUntil([&] { return app->mainLoop()->framesDriven() >= frames + 3; }));
    EXPECT_FALSE(stalePostedRan);
    EXPECT_FALSE(staleTimerFired);
    EXPECT_FALSE(cleanupPostedRan);
    // The restarted scripts again see the window size first.
    EXPECT_EQ(app->windowSizeSeenByFirstModule.back(), "1125x2436");
    // order lives on this test's stack, so the global is cleared before it goes away.
    gOrder = nullptr;
}

// The hook answers false, so the start sequence ends there and the loop never starts.
TEST_F(AppTest, LaunchHookAnsweringFalseDrivesNoFrames) {
    app = new TestApplication();
    app->onLaunch = [] { return false; };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 1; }));
    // A 0.1 s wait with a predicate that never holds only lets time pass, long enough for a
    // wrongly started loop to drive a frame.
    pumpUntil([] { return false; }, 0.1);
    EXPECT_FALSE(app->mainLoop()->isRunning());
    EXPECT_EQ(app->mainLoop()->framesDriven(), 0u);
}

int gReadyChecks = 0;

// The readiness check answers false three times and the launch follows the fourth call. The count
// of exactly 4 shows the check is not asked again once it answered true.
TEST_F(AppTest, StartWaitsUntilTheViewIsReady) {
    gReadyChecks = 0;
    app = new TestApplication();
    app->mainLoop()->setViewReadyCheck([](EngineGLView*) { return ++gReadyChecks > 3; });
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 1; }));
    EXPECT_EQ(gReadyChecks, 4);
}

// The second beginRunning must not queue another start; the 0.05 s wait gives such a start time to
// show up as a second launch.
TEST_F(AppTest, RepeatedBeginRunningStartsOnce) {
    app = new TestApplication();
    app->beginRunning();
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches >= 1; }));
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(app->launches, 1);
}

// The clock handed to setClock answers whatever gFakeNow holds, so the test sets each frame's
// start time.
std::chrono::steady_clock::time_point gFakeNow;
std::chrono::steady_clock::time_point fakeClock() { return gFakeNow; }

// The hook adds a repeating timer that records each delta and a one-second timer that records the
// frame it fired on. It then answers false, so no loop runs and every frame below is driven by
// hand through doCaller.
TEST_F(AppTest, SchedulerAdvancesByTheTimeBetweenFrameStarts) {
    app = new TestApplication();
    std::vector<float> timerDeltas;
    int oneSecondFiredAtFrame = 0;
    int frame = 0;
    app->onLaunch = [&] {
        auto scheduler = engine::Application::scheduler();
        scheduler->addRepeatingTimer([&](float dt) { timerDeltas.push_back(dt); }, &timerDeltas, 0, false, "trace");
        scheduler->addTimer([&](float) { oneSecondFiredAtFrame = frame; }, &frame, 1.0f, 0, 0, false, "second");
        return false;  // frames are driven by hand below
    };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 1; }));

    MainLoop* loop = app->mainLoop();
    loop->setClock(&fakeClock);
    // Time starts at 100 s on the steady clock; only the gaps between frames matter.
    gFakeNow = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    // Each step moves the clock by gap, counts the frame, then drives one frame, so that frame's
    // start time is the new gFakeNow.
    const auto step = [&](std::chrono::microseconds gap) {
        gFakeNow += gap;
        ++frame;
        loop->doCaller(nullptr);
    };
    step(std::chrono::microseconds(0));
    // The first frame has no earlier start to measure from, so its delta is 0.
    EXPECT_EQ(loop->frameDelta(), 0.0f);
    step(std::chrono::microseconds(16667));
    EXPECT_FLOAT_EQ(loop->frameDelta(), 0.016667f);
    // A frame that started 5 ms after the previous one advances by 5 ms.
    step(std::chrono::microseconds(5000));
    EXPECT_FLOAT_EQ(loop->frameDelta(), 0.005f);
    // Frame 1's zero delta never reaches the timers; they get only the deltas of frames 2 and 3.
    EXPECT_EQ(timerDeltas, (std::vector<float>{0.016667f, 0.005f}));

    while (frame < 120 && oneSecondFiredAtFrame == 0) step(std::chrono::microseconds(16667));
    // Frame 1 starts the timer's clock; about a second of frames later it fires.
    const double elapsed = 0.021667 + (oneSecondFiredAtFrame - 3) * 0.016667;
    // Trace: frames 2 and 3 add 0.021667 s, and each frame from frame 4 on adds 0.016667 s. At
    // frame 61 the sum is 0.021667 + 58 x 0.016667 = 0.988 s and at frame 62 it is 1.005 s, while
    // frame 63 would give 1.022 s, so only frame 62 passes both bounds.
    EXPECT_GT(elapsed, 1.0 - 0.001);
    EXPECT_LT(elapsed, 1.0 + 0.017);

    // A restart gives its first frame 0 again.
    app->onLaunch = [] { return false; };
    app->relaunch();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 2; }));
    // A 400 ms gap would give 0.4, but the relaunch forgot the previous frame's start, so the
    // delta is 0 again.
    step(std::chrono::microseconds(400000));
    EXPECT_EQ(loop->frameDelta(), 0.0f);
}

// At 200 frames a second the 12 frames pass quickly. run() returns 0 once the limit stops the
// loop, gameTick ran once per driven frame, and the preferred rate stays as set.
TEST_F(AppTest, RunLoopStopsAfterTheFrameLimitWithStatusZero) {
    app = new TestApplication();
    app->script = "var ticks = 0; function gameTick(ms) { ticks++; }";
    app->setDefaultFrameRate(200);
    app->setFrameLimit(12);
    app->beginRunning();
    EXPECT_EQ(RunLoop::main().run(), 0);
    EXPECT_EQ(app->mainLoop()->framesDriven(), 12u);
    EXPECT_FALSE(app->mainLoop()->isRunning());
    EXPECT_EQ(app->mainLoop()->preferredFPS(), 200);
    EXPECT_EQ(evalText("ticks"), "12");
}

// Real frames: the timer runs on measured frame times, so it never fires
// before a second has passed (how much later depends on the machine's load;
// the driven-clock test above pins the exact frame).
TEST_F(AppTest, OneSecondTimerFiresNoSoonerThanOneSecondOfRealFrames) {
    // Both times come from the real steady clock: launched is taken just before the timer is
    // added, and fired inside its callback.
    app = new TestApplication();
    std::chrono::steady_clock::time_point launched, fired;
    bool done = false;
    app->afterEngineLaunch = [&](se::Object*) {
        launched = std::chrono::steady_clock::now();
        engine::Application::scheduler()->addTimer(
            [&](float) {
                fired = std::chrono::steady_clock::now();
                done = true;
            },
            &done, 1.0f, 0, 0, false, "second");
    };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const double seconds = std::chrono::duration<double>(fired - launched).count();
    EXPECT_GT(seconds, 0.99);
}

// Restart asked for by the script from inside its tick.
struct RelaunchProbe {
    // It starts true, so the expectation fails if the native never ran.
    bool runningAfterRelaunch = true;
    uint64_t framesAtRelaunch = 0;
    uint64_t framesAtSecondLaunch = 0;
} gRelaunch;

// Called from the script's third tick, it asks for the restart and at once reads the loop state,
// which the test expects already stopped while the asking frame still runs.
bool js_test_relaunchNow(se::State&) {
    engine::Application* application = engine::Application::shared();
    application->relaunch();
    gRelaunch.runningAfterRelaunch = application->mainLoop()->isRunning();
    gRelaunch.framesAtRelaunch = application->mainLoop()->framesDriven();
    return true;
}
SE_FUNCTION(js_test_relaunchNow)

TEST_F(AppTest, RelaunchFromInsideATickRestartsCleanly) {
    gRelaunch = RelaunchProbe();
    app = new TestApplication();
    // Trace: ticks 1 and 2 pass, and tick 3 calls relaunchNow while framesDriven is still 2. The
    // asking frame then finishes as frame 3, so the second launch sees 3, and its fresh script
    // counts frames 4 through 8, so ticks reads 5.
    app->script =
        "var ticks = 0;"
        "function gameTick() { ticks++; if (ticks === 3 && !globalThis.restartedOnce) relaunchNow(); }";
    // This runs at every launch, so the native is registered again in each new engine. Only the
    // second launch records the frame count and sets restartedOnce, so its script never asks
    // again.
    app->afterEngineLaunch = [this](se::Object* global) {
        global->addFunction("relaunchNow", SE_ENTRY(js_test_relaunchNow));
        if (app->launches == 2) {
            gRelaunch.framesAtSecondLaunch = app->mainLoop()->framesDriven();
            global->writeProperty("restartedOnce", se::Value(true));
        }
    };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 2; }));
    EXPECT_FALSE(gRelaunch.runningAfterRelaunch);
    // The frame that asked finished; none ran until the start sequence was done.
    EXPECT_EQ(gRelaunch.framesAtRelaunch, 2u);
    EXPECT_EQ(gRelaunch.framesAtSecondLaunch, 3u);
    ASSERT_TRUE(pumpUntil([&] { return app->mainLoop()->framesDriven() >= 8; }));
    EXPECT_EQ(evalText("ticks"), "5");
}

// The launch hook leaves the loop stopped; setFrameRateTarget both stores 30 and starts the loop,
// which then drives frames.
TEST_F(AppTest, SetPreferredFpsStartsAStoppedLoop) {
    app = new TestApplication();
    app->onLaunch = [] { return false; };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 1; }));
    EXPECT_FALSE(app->mainLoop()->isRunning());
    app->setFrameRateTarget(30);
    EXPECT_TRUE(app->mainLoop()->isRunning());
    EXPECT_EQ(app->mainLoop()->preferredFPS(), 30);
    EXPECT_TRUE(pumpUntil([&] { return app->mainLoop()->framesDriven() >= 2; }));
}

// A rate above the display's (a script's 2^31, or Infinity saturated to the
// largest integer) or none at all gives the display's 60 frames a second.
TEST_F(AppTest, FrameRateTargetStopsAtTheDisplaysRate) {
    app = new TestApplication();
    app->onLaunch = [] { return false; };
    app->beginRunning();
    ASSERT_TRUE(pumpUntil([&] { return app->launches == 1; }));
    // 61, 120 and INT_MAX lie above the display's rate, while 0 and the negatives ask for none;
    // each gives 60, and 1 is kept. -2147483647 - 1 writes INT_MIN without a literal too large for
    // int.
    for (int asked : {61, 120, 2147483647, 0, -5, -2147483647 - 1}) {
        app->setFrameRateTarget(asked);
        EXPECT_EQ(app->mainLoop()->preferredFPS(), 60) << asked;
    }
    app->setFrameRateTarget(1);
    EXPECT_EQ(app->mainLoop()->preferredFPS(), 1);
}

// Constructing the application makes it the shared one, creates its view and takes the view's
// default framebuffer as the main one.
TEST_F(AppTest, ConstructionWiresViewFramebufferAndMultitouch) {
    app = new TestApplication();
    EXPECT_EQ(engine::Application::shared(), app);
    ASSERT_NE(app->view(), nullptr);
    EXPECT_EQ(app->mainFramebuffer(), static_cast<int>(app->view()->defaultFramebuffer()));
    EXPECT_FALSE(app->downsampleEnabled());
    EXPECT_EQ(app->devicePixelRatioDivisor(), 1);

    EXPECT_FALSE(app->view()->isMultipleTouchEnabled());
    app->enableMultitouch(true);
    EXPECT_TRUE(app->view()->isMultipleTouchEnabled());
    // The stored value already matches: the view is left alone.
    app->view()->setMultipleTouchEnabled(false);
    app->enableMultitouch(true);
    EXPECT_FALSE(app->view()->isMultipleTouchEnabled());
}

// The audio end hook must run once, while the script engine is still valid. Deleting the
// application clears shared() but leaves the scheduler object in place.
TEST_F(AppTest, TearDownEndsAudioFirstAndKeepsTheScheduler) {
    start("");
    bool engineValidAtAudioEnd = false;
    int audioEnds = 0;
    engine::Application::setAudioEngineEndHook([&] {
        ++audioEnds;
        engineValidAtAudioEnd = se::ScriptEngine::shared()->isValid();
    });
    auto scheduler = engine::Application::scheduler();
    delete app;
    app = nullptr;
    // The hook captures locals of this test, so it is removed before they go away.
    engine::Application::setAudioEngineEndHook(nullptr);
    EXPECT_EQ(audioEnds, 1);
    EXPECT_TRUE(engineValidAtAudioEnd);
    EXPECT_EQ(engine::Application::shared(), nullptr);
    EXPECT_EQ(engine::Application::scheduler(), scheduler);
}

TEST_F(AppTest, QuitDeletesTheApplicationAndExitsWithZero) {
    // The threadsafe style runs the child as a fresh run of the test binary rather than a fork of
    // this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // quit deletes the application, which runs the audio end hook and prints its line, then exits
    // with status 0; the death test checks both.
    EXPECT_EXIT(
        {
            engine::Application::setAudioEngineEndHook([] { std::fprintf(stderr, "audio engine ended\n"); });
            auto* application = new TestApplication();
            application->quit();
        },
        ::testing::ExitedWithCode(0), "audio engine ended");
}

// Each case describes one environment. nullptr leaves a variable unset, settings is the
// preferred-languages list, and tag and kind are the expected answers.
struct LanguageCase {
    const char* lcAll;
    const char* lang;
    const char* language;
    std::vector<std::string> settings;
    const char* tag;
    int kind;
};

TEST(ApplicationQueries, LanguageTagAndKindFromLocaleOrSettings) {
    // LC_ALL beats LANG, and LANGUAGE's first entry beats LANG. Under the C locale LANGUAGE is
    // ignored and the answer is en, as with no locale. The encoding and @modifier are dropped and
    // _ becomes -. A non-empty settings list beats the environment and gives its first entry as
    // written, so ZH-cn keeps its case and gets kind 0.
    const LanguageCase cases[] = {
        {nullptr, "zh_CN.UTF-8", nullptr, {}, "zh-CN", 1},
        {nullptr, "sv_SE.UTF-8", nullptr, {}, "sv-SE", 0},
        {nullptr, "C", "fr", {}, "en", 0},
        {nullptr, nullptr, nullptr, {}, "en", 0},
        {"ja_JP.UTF-8", "de_DE.UTF-8", nullptr, {}, "ja-JP", 9},
        {nullptr, "de_DE.UTF-8", "uk:de", {}, "uk", 16},
        {nullptr, "sr_RS@latin", nullptr, {}, "sr-RS", 0},
        {nullptr, "en_US.UTF-8", nullptr, {"zh-Hans-CN", "en-US"}, "zh-Hans-CN", 1},
        {nullptr, "en_US.UTF-8", nullptr, {"bg-BG"}, "bg-BG", 18},
        {nullptr, "en_US.UTF-8", nullptr, {"nb"}, "nb", 13},
        {nullptr, "en_US.UTF-8", nullptr, {"pt-BR"}, "pt-BR", 11},
        {nullptr, "en_US.UTF-8", nullptr, {"ZH-cn"}, "ZH-cn", 0},
    };
    const auto setOrUnset = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const LanguageCase& c : cases) {
        setOrUnset("LC_ALL", c.lcAll);
        // It is cleared in every case, so a value from the outer environment can't take part.
        setOrUnset("LC_MESSAGES", nullptr);
        setOrUnset("LANG", c.lang);
        setOrUnset("LANGUAGE", c.language);
        NSLocale::setPreferredLanguages(c.settings);
        EXPECT_EQ(engine::Application::languageTag(), c.tag) << (c.lang ? c.lang : "(no LANG)");
        EXPECT_EQ(engine::Application::languageKind(), c.kind) << c.tag;
    }
    // This puts back an empty list and a plain C.UTF-8 locale for later tests.
    NSLocale::setPreferredLanguages({});
    unsetenv("LANGUAGE");
    setenv("LANG", "C.UTF-8", 1);
}

// The phone idiom and Unspecified give the same kind, the name pad switches it, and the unknown
// name tablet is refused.
TEST(ApplicationQueries, PlatformKindAndOsVersionFromSettings) {
    UIDevice& device = UIDevice::currentDevice();
    EXPECT_EQ(engine::Application::platformKind(), 4);
    EXPECT_TRUE(device.setUserInterfaceIdiomName("pad"));
    EXPECT_EQ(engine::Application::platformKind(), 5);
    device.setUserInterfaceIdiom(UIUserInterfaceIdiom::Unspecified);
    EXPECT_EQ(engine::Application::platformKind(), 4);
    EXPECT_FALSE(device.setUserInterfaceIdiomName("tablet"));
    device.setUserInterfaceIdiom(UIUserInterfaceIdiom::Phone);

    // osVersion answers the device's system version as last set.
    EXPECT_EQ(engine::Application::osVersion(), UIDevice::kDefaultSystemVersion);
    device.setSystemVersion("16.4.1");
    EXPECT_EQ(engine::Application::osVersion(), "16.4.1");
    device.setSystemVersion(UIDevice::kDefaultSystemVersion);
}

}  // namespace
