// The process-wide application object: it makes the scheduler, the GL view,
// the off-screen render target and the frame driver, starts the script side
// (script engine, event dispatcher), and answers the scripts' questions about
// the platform (language, system version, phone or pad). The shell subclasses
// it and overrides the launch hook, which boots the scripts.
//
// Construction calls pickSurfaceFormat while the object is still an
// Application, so the view is always built with the default surface choice.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class EngineGLView;
class MainLoop;

namespace engine {

class RenderTexture;
class Scheduler;

class Application {
public:
    // width and height in pixels.
    Application(const std::string& name, int width, int height);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The current instance, or null.
    static Application* shared();
    // The process-wide scheduler; each construction installs a new one.
    static std::shared_ptr<Scheduler> scheduler();

    EngineGLView* view() const { return _view.get(); }
    MainLoop* mainLoop() const { return _mainLoop.get(); }
    RenderTexture* renderTexture() const { return _renderTexture; }

    // Starts the scripts on the next turn of the run loop.
    void beginRunning();
    // Stops the frames at once and restarts the scripts from scratch on the
    // next turn of the run loop.
    void relaunch();
    // Deletes the application, then ends the process with exit status 0.
    [[noreturn]] void quit();
    void setFrameRateTarget(int fps);
    void enableMultitouch(bool enabled);
    bool multitouchEnabled() const { return _multitouch; }

    int mainFramebuffer() const { return _mainFramebuffer; }
    bool downsampleEnabled() const { return _downsample; }
    // Screen sizes given to the scripts and touch coordinates are divided by it.
    uint8_t devicePixelRatioDivisor() const { return _devicePixelRatioDivisor; }

    void openExternalUrl(const std::string& url);
    // The device's system version.
    static std::string osVersion();
    // The user's first preferred language as a tag ("zh-Hans-CN", "en-US").
    static std::string languageTag();
    // The language code of that tag by the engine's table (0 English when
    // the language is not in it).
    static int languageKind();
    // 5 on a pad, 4 otherwise.
    static int platformKind();

    // The host's options: the frame rate of the first start (without
    // starting frames), and a frame count after which the run loop stops
    // with exit status 0 (0: no limit).
    void setDefaultFrameRate(int fps);
    void setFrameLimit(uint64_t frames);

    // How the audio engine is ended when the application goes away; set by
    // the audio subsystem.
    static void setAudioEngineEndHook(std::function<void()> hook);

    // The launch hook: boots the scripts. Answering false drives no frames.
    virtual bool applicationDidFinishLaunching();
    virtual void enteredBackground();
    virtual void returningToForeground();
    // Pixel format 1 RGB565, 2 RGBA8; depth format 0 to 6; multisampling count.
    virtual void pickSurfaceFormat(int& pixelFormat, int& depthFormat, int& multisamplingCount);

    // Language codes of languageKind, in table order.
    static int languageKindOfCode(const std::string& code);

protected:
    void buildView(int width, int height);

private:
    std::unique_ptr<EngineGLView> _view;
    std::unique_ptr<MainLoop> _mainLoop;
    RenderTexture* _renderTexture = nullptr;
    int32_t _mainFramebuffer = 0;
    uint8_t _devicePixelRatioDivisor = 1;
    bool _multitouch = false;
    bool _downsample = false;
};

}  // namespace engine
