// The application's frame driver. It waits until the GL view is ready, runs
// the start sequence of the scripts (at the first start and at every
// restart), and then, at every tick of its frame timer (the display link's
// stand-in), advances the scheduler, lets the scripts draw through
// "gameTick", presents the frame and drains the deferred-release pool.
//
// The scheduler advances by the steady-clock time between successive frame
// starts, 0 on the first frame after a start, so timers follow real time
// whatever the frames cost. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class EngineGLView;
class FrameTimer;

namespace engine {
class Application;
class Scheduler;
}

class MainLoop {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    MainLoop();
    // Cancels its pending start and stops the frame timer.
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Keeps the application (not owned) and the current scheduler.
    MainLoop* initWithApplication(engine::Application* application);

    // The start sequence; re-posts itself until the view is ready.
    void firstStart(EngineGLView* view);
    // Asks the run loop to perform firstStart with the view on its next turn.
    void performFirstStart(EngineGLView* view);
    // Replaces the frame timer by a new one at the preferred rate.
    // Drives frames at the preferred rate; with firstFrameAtOnce the first
    // one comes on the run loop's next turn instead of one period later.
    void startMainLoop(bool firstFrameAtOnce = false);
    void stopMainLoop();
    // Stores the rate and starts the loop (also a stopped one).
    void setPreferredFPS(int fps);
    // One frame.
    void doCaller(FrameTimer* displayLink);

    int preferredFPS() const { return _fps; }
    bool isRunning() const { return _displayLink != nullptr; }
    // A start (the first one or after a restart) is asked for and has not run.
    bool startPending() const { return _pendingStart != 0; }

    // The host's options: the rate used by the next start (without starting),
    // and a frame count after which the run loop stops with status 0 (0: no
    // limit). Frames are counted across restarts.
    void setDefaultFPS(int fps) { _fps = fps; }
    void setFrameLimit(uint64_t frames) { _frameLimit = frames; }
    uint64_t framesDriven() const { return _framesDriven; }
    // The delta the latest frame gave the scheduler, in seconds.
    float frameDelta() const { return _frameDelta; }

    // Test seams: the clock frames are measured with, and the readiness check
    // of the view (by default EngineGLView::isReady).
    void setClock(Clock clock) { _clock = clock; }
    using ViewReadyCheck = bool (*)(EngineGLView* view);
    void setViewReadyCheck(ViewReadyCheck check) { _viewReady = check; }

private:
    static void displayLinkFired(void* self, FrameTimer* timer);
    static std::chrono::steady_clock::time_point steadyNow();
    static bool viewIsReady(EngineGLView* view);

    std::unique_ptr<FrameTimer> _displayLink;
    int _fps = 60;
    engine::Application* _application = nullptr;
    engine::Scheduler* _scheduler = nullptr;

    // Frame timing: the start of the previous frame (none after a start).
    std::chrono::steady_clock::time_point _lastFrameStart;
    bool _hasLastFrameStart = false;
    float _frameDelta = 0.0f;

    uint64_t _framesDriven = 0;
    uint64_t _frameLimit = 0;
    unsigned _pendingStart = 0;
    Clock _clock = &MainLoop::steadyNow;
    ViewReadyCheck _viewReady = &MainLoop::viewIsReady;
};
