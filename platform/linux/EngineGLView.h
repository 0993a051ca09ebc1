// The one view the game draws on, over EGL on a headless Mesa driver. A
// surfaceless OpenGL ES context stands in for the layer-backed context: the
// default framebuffer is a framebuffer object whose colour renderbuffer is
// sized from the view's frame and content scale, with an optional depth (or
// depth-stencil) renderbuffer and an optional multisampled framebuffer that
// is resolved into it before presentation. Presenting draws the native views
// (movies, web pages, the text-input box and its keyboard: NativeViewLayer.h)
// over the game's frame, flushes GL and hands the frame to an optional
// read-back hook (the host's capture); the game's back buffer keeps only what
// the game drew. The views are drawn into the frame and the pixels they
// covered given back after, or, when they cover most of it, on a frame of
// their own that is presented instead. They are drawn in the view's own
// context, whose GL state the drawing leaves as it found it.
//
// Touches are injected by the host as platform touches (stable identity,
// location in points). Those that begin on a visible native view are that
// view's until they end; the view gives each of the others a slot id 0 to 9
// and delivers batches to the touch sink (the event dispatcher). While the
// text-input box holds the touches, a touch that begins on the game (not on
// the box, its keyboard or another native view) finishes the text input
// instead.
//
// Main thread only.
#pragma once

#include "platform/TouchEvent.h"
#include "platform/linux/NativeViewLayer.h"
#include "platform/linux/NativeViewStorage.h"
#include "platform/linux/UIView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Colour format names a view can be asked for.
extern const char* const kEAGLColorFormatRGB565;
extern const char* const kEAGLColorFormatRGBA8;

// A rendering context and the group it shares objects with (opaque: EGL
// stays inside the view's source).
struct EAGLContext;
struct EAGLSharegroup;

namespace engine {

// The application's surface choice (pixel format 1 RGB565, 2 RGBA8; depth
// format 0 to 6; multisampling count) as the view is built with it. Refused
// choices are logged and replaced.
struct GLSurfaceFormat {
    std::string pixelFormat;
    uint32_t depthFormat = 0;
    bool multisampling = false;
    uint32_t samples = 0;
};
GLSurfaceFormat resolveSurfaceFormat(int pixelFormat, int depthFormat, int multisamplingCount);

// Writes RGBA rows (top row first) as a PNG file. Answers whether it worked.
bool writeFramePng(const std::string& path, const uint8_t* rgba, int width, int height);

}  // namespace engine

class EngineGLView : public UIView {
public:
    using TouchSink = std::function<void(const engine::TouchBatch&)>;
    using PresentHook = std::function<void(EngineGLView&)>;

    static std::unique_ptr<EngineGLView> viewWithFrame(const engine::FloatRect& frame,
                                                       const std::string& pixelFormat,
                                                       uint32_t depthFormat, bool preserveBackbuffer,
                                                       EAGLSharegroup* sharegroup, bool multiSampling,
                                                       uint32_t numberOfSamples);

    EngineGLView(const engine::FloatRect& frame, const std::string& pixelFormat,
                 uint32_t depthFormat, bool preserveBackbuffer, EAGLSharegroup* sharegroup,
                 bool multiSampling, uint32_t numberOfSamples);
    ~EngineGLView() override;

    bool isReady() const { return _isReady; }
    // Resolves, discards and presents the frame.
    void swapBuffers();
    // Presents the last frame again, as the game left it, with the native
    // views as they are now: what a view changed since is shown without a
    // frame of the game.
    void presentAgain();
    void setPreventTouchEvent(bool prevent) { _needToPreventTouch = prevent; }
    bool preventTouchEvent() const { return _needToPreventTouch; }

    // Platform touch events.
    void touchesBegan(const std::vector<UITouch>& touches);
    void touchesMoved(const std::vector<UITouch>& touches);
    void touchesEnded(const std::vector<UITouch>& touches);
    void touchesCancelled(const std::vector<UITouch>& touches);

    // Where touch batches go (the event dispatcher's forwardTouches).
    void setTouchSink(TouchSink sink) { _touchSink = std::move(sink); }
    // The application's device-pixel-ratio divisor (1 when unset).
    void setPixelRatioDivisorSource(std::function<uint8_t()> source) {
        _divisorSource = std::move(source);
    }
    // What a touch that begins while touches are held calls: the text-input
    // box's finishTextInput, installed by the box.
    static void setFinishTextInputHook(std::function<void()> hook);

    // Called at every presentation, after the frame reached the default
    // framebuffer (the host's capture).
    void setPresentHook(PresentHook hook) { _presentHook = std::move(hook); }
    // Reads the presented frame (the default framebuffer, with the native
    // views when any were drawn) into RGBA rows, top row first. Answers
    // false when there is nothing to read.
    bool readPresentedFrame(std::vector<uint8_t>& rgba, int& width, int& height);
    // Whether the last presentation drew native views.
    bool presentedNativeViews() const { return _presentedComposed; }
    // The tags of the subview records whose pictures the last presentation
    // drew.
    std::vector<int> nativeViewsPresented() const;
    // Native-view pictures uploaded so far (a read-out for tests).
    uint64_t nativePictureUploads() const;
    // Bytes of native-view pictures sent to textures by the last presentation.
    size_t nativePictureBytesLastPresented() const;
    // Pixels the last presentation copied or drew for native views: the
    // pictures drawn, the game's pixels set aside and given back, or copied
    // beside the pictures on a frame of their own (a read-out for tests).
    int64_t nativeViewPixelsLastPresented() const;
    // Native views of these frames (points of this view) are about to be
    // shown: the storage they will be drawn with (their pictures' boxes in
    // the frame's format, a frame of the views' own) is made ahead on a
    // worker thread, so that their first presentation does not make it.
    void prepareNativeViewStorage(const std::vector<engine::FloatRect>& frames);
    // The storage of the native views (null without ES 3).
    NativeViewStorage* nativeViewStorage() const { return _storage.get(); }

    EAGLContext* context() const { return _context; }
    EAGLSharegroup* sharegroup() const;
    // Makes this view's context current on the calling thread.
    bool makeCurrent();

    uint32_t defaultFramebuffer() const { return _defaultFramebuffer; }
    uint32_t defaultColorBuffer() const { return _defaultColorBuffer; }
    uint32_t defaultDepthBuffer() const { return _defaultDepthBuffer; }
    uint32_t msaaFramebuffer() const { return _msaaFramebuffer; }
    uint32_t msaaColorBuffer() const { return _msaaColorBuffer; }
    uint32_t msaaDepthBuffer() const { return _msaaDepthBuffer; }
    uint32_t pixelFormat() const { return _pixelformat; }
    uint32_t depthFormat() const { return _depthFormat; }
    bool multisampling() const { return _multisampling; }
    int backingWidth() const { return _backingWidth; }
    int backingHeight() const { return _backingHeight; }

    // Steps of the construction, callable again by the platform layer.
    void setupGLContext();
    bool createFrameBuffer();
    bool createAndAttachColorBuffer();
    bool createAndAttachDepthBuffer();

protected:
    void layoutSubviews() override;

private:
    struct NativeViewPass;

    void handleTouches(const std::vector<UITouch>& touches, uint8_t phase);
    bool gameHoldsTouch(uint64_t identity) const;
    void presentWithNativeViews();
    void composeNativeViews();
    bool presentThroughSurface();
    bool prepareSurface();
    int64_t renderNativeViews(uint32_t framebuffer, const std::vector<int>* only = nullptr,
                              const std::vector<NativeViews::Compositor::Shown>* showing = nullptr);
    int64_t saveUnderNativeViews();
    int64_t restoreUnderNativeViews();
    void releaseNativeViewPass(bool everything);
    void resetNativeViewPass();
    uint32_t passRenderbuffer(int width, int height);
    void releasePassRenderbuffer(uint32_t& name, int width, int height);
    engine::TouchPoint touchPoint(const UITouch& touch, int slot) const;
    bool presentRenderbuffer();

    std::string _pixelformatString;
    uint32_t _pixelformat = 0;
    uint32_t _depthFormat = 0;
    bool _multisampling = false;
    int32_t _requestedSamples = 0;
    bool _preserveBackbuffer = false;
    EAGLSharegroup* _sharegroup = nullptr;
    bool _isReady = false;
    bool _needToPreventTouch = false;
    bool _discardFramebufferSupported = true;
    uint32_t _touchIds = 0;
    uint64_t _touches[10] = {};
    uint32_t _defaultFramebuffer = 0;
    uint32_t _defaultColorBuffer = 0;
    uint32_t _defaultDepthBuffer = 0;
    uint32_t _msaaFramebuffer = 0;
    uint32_t _msaaColorBuffer = 0;
    uint32_t _msaaDepthBuffer = 0;
    EAGLContext* _context = nullptr;

    int _backingWidth = 0;
    int _backingHeight = 0;
    TouchSink _touchSink;
    NativeViews::TouchRouter _nativeTouches;
    std::unique_ptr<NativeViewStorage> _storage;
    std::unique_ptr<NativeViewPass> _nativePass;
    bool _presentedComposed = false;
    bool _presenting = false;
    std::function<uint8_t()> _divisorSource;
    PresentHook _presentHook;
};
