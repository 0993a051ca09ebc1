// The application object (see Application.h). Construction and tear-down run
// in a fixed order: the view must exist (and its context be current) before
// the configuration and the main framebuffer are read, and the script engine
// goes before the view whose GL objects its wrappers may still name.
#include "platform/Application.h"

#include "base/Configuration.h"
#include "base/Scheduler.h"
#include "platform/GLFunctions.h"
#include "platform/GLStateCache.h"
#include "platform/RenderTexture.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/NSLocale.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIDevice.h"
#include "scripting/js-bindings/event/EventDispatcher.h"
#include "scripting/script-engine/ScriptEngine.h"

#include <cstdlib>

namespace engine {

namespace {

// The current instance: set by the constructor and cleared by the destructor only when it still
// points at the dying object, so a newer instance is never unset. The framebuffer redirect reads
// it and answers false and 0 once it is null.
Application* gInstance = nullptr;

// Allocated with new and never deleted, so the shared scheduler is never destroyed at process exit
// and stays reachable from code that runs during static tear-down.
std::shared_ptr<Scheduler>& processScheduler() {
    static std::shared_ptr<Scheduler>* scheduler = new std::shared_ptr<Scheduler>();
    return *scheduler;
}

// Kept alive the same way; an empty hook means the destructor ends no audio engine.
std::function<void()>& audioEngineEndHook() {
    static std::function<void()>* hook = new std::function<void()>();
    return *hook;
}

// The index in this table is the language kind, so the order must not change. "en" sits at 0,
// which is also the answer for any code not listed.
const char* const kLanguageCodes[] = {"en", "zh", "fr", "it", "de", "es", "nl", "ru", "ko", "ja",
                                      "hu", "pt", "ar", "nb", "pl", "tr", "uk", "ro", "bg"};

}  // namespace

Application::Application(const std::string&, int width, int height) {
    gInstance = this;
    // Each construction replaces the scheduler, so tasks queued on the previous one no longer run
    // through scheduler().
    processScheduler() = std::make_shared<Scheduler>();
    buildView(width, height);
    Configuration::shared();
    // Whatever framebuffer is bound just after the view and its context exist is recorded as the
    // main one.
    GLint framebuffer = 0;
    gl::functions().getIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    _mainFramebuffer = framebuffer;
    _renderTexture = new RenderTexture(width, height);
    glstate::FramebufferRedirect redirect;
    // The lambdas capture nothing and go through gInstance, so they never reach a destroyed
    // Application.
    redirect.downsampleEnabled = [] { return gInstance && gInstance->downsampleEnabled(); };
    redirect.mainFramebuffer = [] { return gInstance ? gInstance->mainFramebuffer() : 0; };
    glstate::setFramebufferRedirect(std::move(redirect));

    se::ScriptEngine::shared();
    EventDispatcher::init();
    _mainLoop.reset((new MainLoop())->initWithApplication(this));
}

Application::~Application() {
    // The audio engine ends first, then the event dispatcher, then the script engine, all before
    // the view whose GL objects script wrappers may still name.
    if (audioEngineEndHook()) audioEngineEndHook()();
    EventDispatcher::shutdown();
    se::ScriptEngine::destroyShared();
    // The frames stop before the main loop and the view go away.
    if (_mainLoop) _mainLoop->stopMainLoop();
    _mainLoop.reset();
    _view.reset();
    delete _renderTexture;
    _renderTexture = nullptr;
    if (gInstance == this) gInstance = nullptr;
}

Application* Application::shared() { return gInstance; }

std::shared_ptr<Scheduler> Application::scheduler() { return processScheduler(); }

void Application::buildView(int width, int height) {
    // These are the same defaults as pickSurfaceFormat. When a subclass calls buildView after
    // construction, its override applies instead.
    int pixelFormat = 1;
    int depthFormat = 4;
    int multisamplingCount = 0;
    pickSurfaceFormat(pixelFormat, depthFormat, multisamplingCount);
    const GLSurfaceFormat format = resolveSurfaceFormat(pixelFormat, depthFormat, multisamplingCount);
    _view = EngineGLView::viewWithFrame(FloatRect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                                        format.pixelFormat, format.depthFormat, false, nullptr,
                                        format.multisampling, format.samples);
    _view->setMultipleTouchEnabled(_multitouch);
    _view->setTouchSink(&EventDispatcher::forwardTouches);
    // The lambda holds this; the view is reset in the destructor before the object goes.
    _view->setPixelRatioDivisorSource([this] { return _devicePixelRatioDivisor; });
}

void Application::beginRunning() {
    if (_mainLoop) _mainLoop->performFirstStart(_view.get());
}

void Application::relaunch() {
    if (!_mainLoop) return;
    // The running loop is stopped before the first start is scheduled again, so frames cease at
    // once.
    _mainLoop->stopMainLoop();
    _mainLoop->performFirstStart(_view.get());
}

void Application::quit() {
    // The destructor runs in full before exit, so the instance must have been made with new.
    delete this;
    std::exit(0);
}

void Application::setFrameRateTarget(int fps) {
    if (_mainLoop) _mainLoop->setPreferredFPS(fps);
}

void Application::setDefaultFrameRate(int fps) {
    if (_mainLoop) _mainLoop->setDefaultFPS(fps);
}

void Application::setFrameLimit(uint64_t frames) {
    if (_mainLoop) _mainLoop->setFrameLimit(frames);
}

void Application::enableMultitouch(bool enabled) {
    if (enabled == _multitouch) return;
    _multitouch = enabled;
    if (_view) _view->setMultipleTouchEnabled(enabled);
}

void Application::openExternalUrl(const std::string& url) { UIApplication::sharedApplication().openURL(url); }

std::string Application::osVersion() { return UIDevice::currentDevice().systemVersion(); }

std::string Application::languageTag() {
    const std::vector<std::string> languages = NSLocale::preferredLanguages();
    return languages.empty() ? std::string() : languages.front();
}

int Application::languageKindOfCode(const std::string& code) {
    // Linear scan: for example, "fr" gives 2, and "xx" gives 0, the same as "en".
    for (int i = 0; i < static_cast<int>(sizeof(kLanguageCodes) / sizeof(kLanguageCodes[0])); ++i)
        if (code == kLanguageCodes[i]) return i;
    return 0;
}

int Application::languageKind() { return languageKindOfCode(NSLocale::languageCode(languageTag())); }

int Application::platformKind() {
    return UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiom::Pad ? 5 : 4;
}

void Application::setAudioEngineEndHook(std::function<void()> hook) { audioEngineEndHook() = std::move(hook); }

// The base answers true without booting any scripts.
bool Application::applicationDidFinishLaunching() { return true; }

void Application::enteredBackground() {}

void Application::returningToForeground() {}

void Application::pickSurfaceFormat(int& pixelFormat, int& depthFormat, int& multisamplingCount) {
    pixelFormat = 1;
    depthFormat = 4;
    multisamplingCount = 0;
}

}  // namespace engine
