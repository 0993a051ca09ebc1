// The application's frame driver on the Linux run loop (see MainLoop.h).
#include "platform/linux/MainLoop.h"

#include "base/Ref.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/GLFunctions.h"
#include "platform/GLStateCache.h"
#include "platform/RenderTexture.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIView.h"
#include "scripting/js-bindings/event/EventDispatcher.h"
#include "scripting/script-engine/ScriptEngine.h"

#include <GLES2/gl2.h>

#include <cstdio>

namespace {

void drainCurrentPool() {
    if (engine::DeferredReleaseRegistry* registry = engine::DeferredReleaseRegistry::shared())
        if (engine::DeferredReleasePool* pool = registry->currentPool()) pool->drain();
}

// Gives the scripts the screen size in pixels before any module registers.
bool registerWindowSize(engine::Application* application, se::Object*) {
    const UIScreen& screen = UIScreen::mainScreen();
    const float scale = screen.scale();
    const float pixelWidth = static_cast<float>(screen.bounds().width * scale);
    const float pixelHeight = static_cast<float>(screen.bounds().height * scale);
    uint8_t divisor = application ? application->devicePixelRatioDivisor() : 1;
    if (divisor == 0) divisor = 1;
    const int width = static_cast<int>(pixelWidth / divisor);
    const int height = static_cast<int>(pixelHeight / divisor);

    char text[200];
    std::snprintf(text, sizeof(text), "window.innerWidth = %d; window.innerHeight = %d;", width, height);
    se::ScriptEngine::shared()->evalString(text, -1, nullptr, nullptr);

    engine::glstate::viewport(0, 0, width, height);
    glDepthMask(GL_TRUE);
    return true;
}

// What a new script context expects of GL, whatever the previous scripts
// left behind (a restart may come with their framebuffer still bound):
// drawing goes to the main framebuffer, nothing is bound or enabled but
// dithering, and masks, blending, depth test and pixel store are GL's
// initial ones. The GL state cache was reset just before.
void resetGLForNewScripts(engine::Application* application) {
    engine::glstate::bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(application->mainFramebuffer()));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glUseProgram(0);
    if (engine::gl::functions().bindVertexArray) engine::gl::functions().bindVertexArray(0);
    engine::glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
    engine::glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    if (units > engine::glstate::kMaxTextureUnits) units = engine::glstate::kMaxTextureUnits;
    for (GLint unit = units - 1; unit >= 0; --unit) {
        engine::glstate::activeTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        engine::glstate::bindTexture(GL_TEXTURE_CUBE_MAP, 0);
        engine::glstate::bindTexture(GL_TEXTURE_2D, 0);
    }
    for (GLuint index = 0; index < engine::glstate::kMaxVertexAttribs; ++index) glDisableVertexAttribArray(index);
    for (GLenum capability : {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST,
                              GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE})
        glDisable(capability);
    glEnable(GL_DITHER);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(~0u);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthFunc(GL_LESS);
    glClearColor(0, 0, 0, 0);
    engine::glstate::pixelStore(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

}  // namespace

MainLoop::MainLoop() = default;

MainLoop::~MainLoop() {
    RunLoop::main().cancelPerform(_pendingStart);
    _pendingStart = 0;
    stopMainLoop();
}

MainLoop* MainLoop::initWithApplication(engine::Application* application) {
    _fps = 60;
    _application = application;
    _scheduler = engine::Application::scheduler().get();
    return this;
}

std::chrono::steady_clock::time_point MainLoop::steadyNow() { return std::chrono::steady_clock::now(); }

bool MainLoop::viewIsReady(EngineGLView* view) { return view && view->isReady(); }

void MainLoop::performFirstStart(EngineGLView* view) {
    // One start is enough however often it is asked for before it runs.
    RunLoop::main().cancelPerform(_pendingStart);
    _pendingStart = RunLoop::main().performAfterDelay(
        [this, view] {
            _pendingStart = 0;
            firstStart(view);
        },
        0);
}

void MainLoop::firstStart(EngineGLView* view) {
    if (!_viewReady(view)) {
        performFirstStart(view);
        return;
    }

    _scheduler->dropPostedFunctions();
    _scheduler->removeAllTimers();
    se::ScriptEngine::shared()->cleanup();
    // Work finished during the clean-up (its hooks, collected wrappers) must
    // not reach the new context.
    _scheduler->dropPostedFunctions();
    drainCurrentPool();
    engine::EventDispatcher::init();
    engine::glstate::reset();
    resetGLForNewScripts(_application);
    engine::Application* application = _application;
    se::ScriptEngine::shared()->addBindingRegistrar(
        [application](se::Object* global) { return registerWindowSize(application, global); });

    // Frames of the new scripts start their own clock.
    _hasLastFrameStart = false;
    _frameDelta = 0.0f;
    // The scripts' first frame comes as soon as they are ready, as a display
    // link's comes with the next refresh: waiting a whole period would only
    // delay the first picture.
    if (_application->applicationDidFinishLaunching()) startMainLoop(true);
}

void MainLoop::startMainLoop(bool firstFrameAtOnce) {
    stopMainLoop();
    _displayLink.reset(new FrameTimer(&MainLoop::displayLinkFired, this));
    _displayLink->setPreferredFramesPerSecond(_fps);
    _displayLink->addToRunLoop(firstFrameAtOnce);
}

void MainLoop::stopMainLoop() {
    if (!_displayLink) return;
    _displayLink->invalidate();
    _displayLink.reset();
}

void MainLoop::setPreferredFPS(int fps) {
    // As a display link: never faster than the display (a script asking for
    // 2^31 or Infinity frames would otherwise spin the loop), and 0 or less
    // means the display's own rate. The host's --fps sets the rate directly.
    const int displayRate = UIScreen::mainScreen().maximumFramesPerSecond();
    _fps = fps <= 0 || fps > displayRate ? displayRate : fps;
    startMainLoop();
}

void MainLoop::displayLinkFired(void* self, FrameTimer* timer) { static_cast<MainLoop*>(self)->doCaller(timer); }

void MainLoop::doCaller(FrameTimer*) {
    const auto frameStart = _clock();
    if (_hasLastFrameStart) {
        const auto microseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(frameStart - _lastFrameStart).count() / 1000;
        _frameDelta = static_cast<float>(static_cast<float>(microseconds) / 1000000.0);
    } else {
        _frameDelta = 0.0f;
    }
    _lastFrameStart = frameStart;
    _hasLastFrameStart = true;

    engine::Application* application = _application;
    const bool downsample = application->downsampleEnabled();
    engine::RenderTexture* target = application->renderTexture();
    if (downsample && target) target->beginOffscreen();
    _scheduler->advance(_frameDelta);
    engine::EventDispatcher::forwardTick(_frameDelta);
    if (downsample && target) target->presentOffscreen();
    if (EngineGLView* view = application->view()) view->swapBuffers();
    drainCurrentPool();

    ++_framesDriven;
    if (_frameLimit != 0 && _framesDriven >= _frameLimit) {
        stopMainLoop();
        RunLoop::main().stop(0);
    }
}
