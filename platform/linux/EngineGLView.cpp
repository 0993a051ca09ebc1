// GL view over EGL on a headless Mesa driver (see EngineGLView.h).
//
// Platform notes: the display comes from the surfaceless platform (there is
// no window system); extension entry points are looked up with
// eglGetProcAddress only after the extension (or the ES version) is found,
// because the loader returns non-null stubs for anything. Multisampling uses
// the ES 3 storage and blit calls, discarding GL_EXT_discard_framebuffer.
#include "platform/linux/EngineGLView.h"

#include "base/Log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>

const char* const kEAGLColorFormatRGB565 = "EAGLColorFormat565";
const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";

namespace {

// ES 3 names, spelled out so that only the ES 2 headers are needed.
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;
constexpr GLenum kReadFramebufferBinding = 0x8CAA;
constexpr GLenum kPixelPackBuffer = 0x88EB;
constexpr GLenum kPixelPackBufferBinding = 0x88ED;

using RenderbufferStorageMultisampleFn = void(GL_APIENTRYP)(GLenum, GLsizei, GLenum, GLsizei,
                                                            GLsizei);
using BlitFramebufferFn = void(GL_APIENTRYP)(GLint, GLint, GLint, GLint, GLint, GLint, GLint,
                                             GLint, GLbitfield, GLenum);

bool hasWord(const char* list, const char* word) {
    if (!list) return false;
    const size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool noConfigContext = false;
    bool robustness = false;
};

// One display for the process, initialised on first use and kept: EGL counts
// no initialisations, so terminating it would pull it from under other views.
const Display& sharedDisplay() {
    static Display d = [] {
        Display r;
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (hasWord(client, "EGL_MESA_platform_surfaceless") &&
            hasWord(client, "EGL_EXT_platform_base")) {
            auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (getPlatformDisplay)
                r.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                               reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
        }
        if (r.display == EGL_NO_DISPLAY) r.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (r.display == EGL_NO_DISPLAY || !eglInitialize(r.display, nullptr, nullptr)) {
            r.display = EGL_NO_DISPLAY;
            return r;
        }
        const char* ext = eglQueryString(r.display, EGL_EXTENSIONS);
        if (!hasWord(ext, "EGL_KHR_surfaceless_context")) {
            r.display = EGL_NO_DISPLAY;  // no way to make a context current without a surface
            return r;
        }
        r.noConfigContext = hasWord(ext, "EGL_KHR_no_config_context");
        r.robustness = hasWord(ext, "EGL_EXT_create_context_robustness");
        return r;
    }();
    return d;
}

void checkGLError(const char* where, int line) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        std::printf("OpenGL error 0x%04X in %s %d\n", error, where, line);
        std::fflush(stdout);
    }
}

std::function<void()>& finishTextInputHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

struct EAGLSharegroup {
    EGLContext context = EGL_NO_CONTEXT;
};

struct EAGLContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EAGLSharegroup group;
    bool es3 = false;
    RenderbufferStorageMultisampleFn renderbufferStorageMultisample = nullptr;
    BlitFramebufferFn blitFramebuffer = nullptr;
    PFNGLDISCARDFRAMEBUFFEREXTPROC discardFramebuffer = nullptr;

    static EAGLContext* create(EAGLSharegroup* sharegroup) {
        const Display& d = sharedDisplay();
        if (d.display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;

        EGLConfig config = EGL_NO_CONFIG_KHR;
        if (!d.noConfigContext) {
            const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0,
                                     EGL_NONE};
            EGLint count = 0;
            if (!eglChooseConfig(d.display, wanted, &config, 1, &count) || count < 1) return nullptr;
        }
        const EGLContext share = sharegroup ? sharegroup->context : EGL_NO_CONTEXT;
        EGLContext context = EGL_NO_CONTEXT;
        if (d.robustness) {
            // Robust buffer access keeps out-of-range reads by scripts inside
            // their buffers.
            const EGLint robust[] = {EGL_CONTEXT_CLIENT_VERSION, 2,
                                     EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE, EGL_NONE};
            context = eglCreateContext(d.display, config, share, robust);
        }
        if (context == EGL_NO_CONTEXT) {
            const EGLint plain[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
            context = eglCreateContext(d.display, config, share, plain);
        }
        if (context == EGL_NO_CONTEXT) return nullptr;

        auto* c = new EAGLContext();
        c->display = d.display;
        c->context = context;
        c->group.context = sharegroup ? sharegroup->context : context;
        return c;
    }

    bool makeCurrent() {
        if (eglGetCurrentContext() == context) return true;
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }

    bool isCurrent() const { return eglGetCurrentContext() == context; }

    // Entry points, resolved once the context is current.
    void resolveEntryPoints() {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        es3 = version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
        if (es3) {
            renderbufferStorageMultisample = reinterpret_cast<RenderbufferStorageMultisampleFn>(
                eglGetProcAddress("glRenderbufferStorageMultisample"));
            blitFramebuffer =
                reinterpret_cast<BlitFramebufferFn>(eglGetProcAddress("glBlitFramebuffer"));
        }
        if (hasWord(extensions, "GL_EXT_discard_framebuffer"))
            discardFramebuffer = reinterpret_cast<PFNGLDISCARDFRAMEBUFFEREXTPROC>(
                eglGetProcAddress("glDiscardFramebufferEXT"));
    }

    ~EAGLContext() {
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
};

// What drawing the native views needs: the compositor (in the view's own
// context) and one of two ways to keep the game's frame its own.
// - Drawn on the game's frame: a copy of the box the views cover ("under")
//   gives the game its pixels back once the frame is presented. Each
//   presentation copies the box twice and the pictures once.
// - Drawn on a frame of their own ("surface"), which is presented instead:
//   each presentation copies in the game's pixels that no opaque picture
//   covers, and the pictures only when what they show or where changed. A
//   static page over the whole screen then copies nothing at all.
// Each presentation takes whichever copies fewer pixels, a picture that
// changed at it or at the one before counted as drawn again each time.
struct EngineGLView::NativeViewPass {
    NativeViews::Compositor compositor;
    NativeViews::Compositor::Box box; // covered by the views in the last presentation
    GLuint underFramebuffer = 0;
    GLuint underColorBuffer = 0;
    int underWidth = 0;
    int underHeight = 0;
    bool underHeld = false; // the copy holds the game's pixels of `box`
    GLuint surfaceFramebuffer = 0;
    GLuint surfaceColorBuffer = 0;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    bool surfaceHolds = false; // the surface shows `surfaceShown` over the game
    std::vector<NativeViews::Compositor::Shown> surfaceShown;
    // What the last presentation showed, and whether a picture had changed.
    std::vector<NativeViews::Compositor::Shown> lastShown;
    bool changedBefore = false;
    bool presentedFromSurface = false; // the last presentation was the surface
    int64_t pixels = 0; // copied or drawn by the last presentation
};

namespace engine {

GLSurfaceFormat resolveSurfaceFormat(int pixelFormat, int depthFormat, int multisamplingCount) {
    GLSurfaceFormat format;
    if (pixelFormat == 2) {
        format.pixelFormat = kEAGLColorFormatRGBA8;
    } else {
        if (pixelFormat != 1)
            printLog("Unsupported pixel format is set, iOS only support RGB565 or RGBA8. Change to use RGB565");
        format.pixelFormat = kEAGLColorFormatRGB565;
    }
    switch (depthFormat) {
        case 0: format.depthFormat = 0; break;
        case 1:
        case 2:
        case 3: format.depthFormat = GL_DEPTH_COMPONENT24_OES; break;
        case 4:
        case 5: format.depthFormat = GL_DEPTH24_STENCIL8_OES; break;
        case 6: format.depthFormat = GL_DEPTH_STENCIL_OES; break;
        default:
            // Not a depth format at all: say so and keep the default choice.
            printLog("Unsupported depth format %d is set. Change to use DEPTH24_STENCIL8", depthFormat);
            format.depthFormat = GL_DEPTH24_STENCIL8_OES;
            break;
    }
    format.multisampling = multisamplingCount > 0;
    format.samples = multisamplingCount > 0 ? static_cast<uint32_t>(multisamplingCount) : 0;
    return format;
}

bool writeFramePng(const std::string& path, const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0) return false;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr);
    png_image_free(&image);
    return ok != 0;
}

}  // namespace engine

std::unique_ptr<EngineGLView> EngineGLView::viewWithFrame(const engine::FloatRect& frame,
                                                          const std::string& pixelFormat,
                                                          uint32_t depthFormat,
                                                          bool preserveBackbuffer,
                                                          EAGLSharegroup* sharegroup,
                                                          bool multiSampling,
                                                          uint32_t numberOfSamples) {
    return std::make_unique<EngineGLView>(frame, pixelFormat, depthFormat, preserveBackbuffer,
                                          sharegroup, multiSampling, numberOfSamples);
}

EngineGLView::EngineGLView(const engine::FloatRect& frame, const std::string& pixelFormat,
                           uint32_t depthFormat, bool preserveBackbuffer,
                           EAGLSharegroup* sharegroup, bool multiSampling, uint32_t numberOfSamples)
    : UIView(frame),
      _pixelformatString(pixelFormat),
      _pixelformat(pixelFormat == kEAGLColorFormatRGB565 ? GL_RGB565 : GL_RGBA8_OES),
      _depthFormat(depthFormat),
      _multisampling(multiSampling),
      _requestedSamples(static_cast<int32_t>(numberOfSamples)),
      _preserveBackbuffer(preserveBackbuffer),
      _sharegroup(sharegroup) {
    setContentScaleFactor(UIScreen::mainScreen().scale());
    _touchIds = 0;
    for (auto& t : _touches) t = 0;
    setupGLContext();
    // The first layout pass, which the platform runs before the first frame.
    layoutIfNeeded();
}

EngineGLView::~EngineGLView() {
    if (_context) {
        // The names belong to this view's context: delete them there, then
        // leave whichever context was current before (none, if it was ours).
        const EGLContext previous = eglGetCurrentContext();
        _context->makeCurrent();
        releaseNativeViewPass(true);
        for (uint32_t* name : {&_defaultColorBuffer, &_defaultDepthBuffer}) {
            if (*name) glDeleteRenderbuffers(1, name);
            *name = 0;
        }
        if (_defaultFramebuffer) glDeleteFramebuffers(1, &_defaultFramebuffer);
        _defaultFramebuffer = 0;
        for (uint32_t* name : {&_msaaColorBuffer, &_msaaDepthBuffer}) {
            if (*name) glDeleteRenderbuffers(1, name);
            *name = 0;
        }
        if (_msaaFramebuffer) glDeleteFramebuffers(1, &_msaaFramebuffer);
        _msaaFramebuffer = 0;
        const EGLContext restore = previous == _context->context ? EGL_NO_CONTEXT : previous;
        eglMakeCurrent(_context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, restore);
    }
    _nativePass.reset();
    _storage.reset();
    delete _context;
    _context = nullptr;
}

// A renderbuffer of the views' pass the pass no longer holds: kept by the
// storage for the next use of its size, else deleted. Needs the view's
// context current.
void EngineGLView::releasePassRenderbuffer(uint32_t& name, int width, int height) {
    if (!name) return;
    if (_storage && width > 0 && height > 0)
        _storage->give({NativeViewStorage::Kind::Renderbuffer, width, height, _pixelformat}, name);
    else
        glDeleteRenderbuffers(1, &name);
    name = 0;
}

// A renderbuffer of the frame's format for the pass: one the storage kept or
// made ahead, else a new one. Needs the view's context current.
uint32_t EngineGLView::passRenderbuffer(int width, int height) {
    GLuint name = _storage ? _storage->take({NativeViewStorage::Kind::Renderbuffer, width, height, _pixelformat}) : 0;
    if (name) return name;
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, _pixelformat, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
    return name;
}

// Lets go of what the native views were drawn with once none is left: the
// storage keeps the renderbuffers and textures for the next views, the
// compositor its program. With `everything` (the view is going away), all
// of it is deleted. Needs the view's context current.
void EngineGLView::releaseNativeViewPass(bool everything) {
    if (_nativePass) {
        NativeViewPass& pass = *_nativePass;
        if (everything)
            pass.compositor.releaseAll();
        else
            pass.compositor.releasePictures();
        for (GLuint* name : {&pass.underFramebuffer, &pass.surfaceFramebuffer}) {
            if (*name) glDeleteFramebuffers(1, name);
            *name = 0;
        }
        releasePassRenderbuffer(pass.underColorBuffer, pass.underWidth, pass.underHeight);
        releasePassRenderbuffer(pass.surfaceColorBuffer, pass.surfaceWidth, pass.surfaceHeight);
        resetNativeViewPass();
    }
    if (everything && _storage) _storage->shutdown();
}

void EngineGLView::resetNativeViewPass() {
    NativeViewPass& pass = *_nativePass;
    pass.underWidth = pass.underHeight = 0;
    pass.underHeld = false;
    pass.surfaceWidth = pass.surfaceHeight = 0;
    pass.surfaceHolds = false;
    pass.surfaceShown.clear();
    pass.presentedFromSurface = false;
}

uint64_t EngineGLView::nativePictureUploads() const {
    return _nativePass ? _nativePass->compositor.uploads() : 0;
}

size_t EngineGLView::nativePictureBytesLastPresented() const {
    return _nativePass ? _nativePass->compositor.lastUploadBytes() : 0;
}

int64_t EngineGLView::nativeViewPixelsLastPresented() const { return _nativePass ? _nativePass->pixels : 0; }

void EngineGLView::prepareNativeViewStorage(const std::vector<engine::FloatRect>& frames) {
    if (!_storage || _multisampling || _backingWidth <= 0 || _backingHeight <= 0) return;
    std::vector<NativeViewStorage::Size> sizes;
    for (const engine::FloatRect& frame : frames) {
        const NativeViews::Compositor::Box box =
            NativeViews::Compositor::boxOf(frame, contentScaleFactor(), _backingWidth, _backingHeight);
        if (!box.isEmpty())
            sizes.push_back({NativeViewStorage::Kind::Texture, box.width, box.height, _pixelformat});
    }
    if (sizes.empty()) return;
    // The views' own frame, which most presentations of large views take.
    sizes.push_back({NativeViewStorage::Kind::Renderbuffer, _backingWidth, _backingHeight, _pixelformat});
    _storage->prepare(sizes);
    _storage->prepareStaging(NativeViews::Compositor::kStagingBytes);
}

void EngineGLView::setFinishTextInputHook(std::function<void()> hook) {
    finishTextInputHook() = std::move(hook);
}

EAGLSharegroup* EngineGLView::sharegroup() const { return _context ? &_context->group : nullptr; }

bool EngineGLView::makeCurrent() { return _context && _context->makeCurrent(); }

void EngineGLView::setupGLContext() {
    _context = EAGLContext::create(_sharegroup);
    if (!_context || !_context->makeCurrent()) {
        engine::printLog("Can not crate GL context.");
        delete _context;
        _context = nullptr;
        return;
    }
    _context->resolveEntryPoints();
    // Without the extension there is nothing to discard through.
    if (!_context->discardFramebuffer) _discardFramebufferSupported = false;
    if (_context->es3 && _context->blitFramebuffer) {
        // Storage kept is capped at two frames' worth.
        const double pixels = std::max(0.0, static_cast<double>(frame().width) * contentScaleFactor()) *
                              std::max(0.0, static_cast<double>(frame().height) * contentScaleFactor());
        const double bytesPerPixel = _pixelformat == GL_RGB565 ? 2 : 4;
        const auto cap = static_cast<size_t>(std::min(2 * pixels * bytesPerPixel, 1.0e9));
        EAGLSharegroup* group = &_context->group;
        _storage = std::make_unique<NativeViewStorage>(
            [group]() -> std::function<void()> {
                EAGLContext* context = EAGLContext::create(group);
                if (!context) return {};
                if (!context->makeCurrent()) {
                    delete context;
                    return {};
                }
                return [context] {
                    eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                    delete context;
                };
            },
            cap);
    }

    if (createFrameBuffer() && createAndAttachColorBuffer()) createAndAttachDepthBuffer();
}

bool EngineGLView::createFrameBuffer() {
    if (!_context) return false;
    glGenFramebuffers(1, &_defaultFramebuffer);
    if (!_defaultFramebuffer) {
        engine::printLog("Can not create default frame buffer.");
        return false;
    }
    if (_multisampling) {
        // Multisampled storage and the resolve need the ES 3 calls.
        if (_context->renderbufferStorageMultisample && _context->blitFramebuffer)
            glGenFramebuffers(1, &_msaaFramebuffer);
        if (!_msaaFramebuffer) {
            engine::printLog("Can not create multi sampling frame buffer");
            _multisampling = false;
        }
    }
    return true;
}

bool EngineGLView::createAndAttachColorBuffer() {
    if (!_defaultFramebuffer) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    glGenRenderbuffers(1, &_defaultColorBuffer);
    if (!_defaultColorBuffer) {
        engine::printLog("Can not create default color buffer.");
        return false;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              _defaultColorBuffer);
    checkGLError("-[EngineGLView createAndAttachColorBuffer]", 317);

    if (_multisampling && _msaaFramebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
        glGenRenderbuffers(1, &_msaaColorBuffer);
        if (!_msaaColorBuffer) {
            engine::printLog("Can not create multi sampling color buffer.");
            return true;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, _msaaColorBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  _msaaColorBuffer);
        checkGLError("-[EngineGLView createAndAttachColorBuffer]", 333);
    }
    return true;
}

bool EngineGLView::createAndAttachDepthBuffer() {
    if (!_defaultFramebuffer || !_depthFormat) return false;
    const bool withStencil =
        _depthFormat == GL_DEPTH24_STENCIL8_OES || _depthFormat == GL_DEPTH_STENCIL_OES;

    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    glGenRenderbuffers(1, &_defaultDepthBuffer);
    if (!_defaultDepthBuffer) {
        engine::printLog("Can not create default depth buffer.");
        return false;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, _defaultDepthBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              _defaultDepthBuffer);
    checkGLError("-[EngineGLView createAndAttachDepthBuffer]", 352);
    if (withStencil) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  _defaultDepthBuffer);
        checkGLError("-[EngineGLView createAndAttachDepthBuffer]", 358);
    }

    if (_multisampling && _msaaFramebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
        glGenRenderbuffers(1, &_msaaDepthBuffer);
        if (!_msaaDepthBuffer) {
            engine::printLog("Can not create multi sampling depth buffer.");
            return true;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, _msaaDepthBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  _msaaDepthBuffer);
        checkGLError("-[EngineGLView createAndAttachDepthBuffer]", 372);
        if (withStencil) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      _msaaDepthBuffer);
            checkGLError("-[EngineGLView createAndAttachDepthBuffer]", 378);
        }
    }
    return true;
}

void EngineGLView::layoutSubviews() {
    if (!_context) {
        // A view without a context has no buffers to size.
        _isReady = true;
        return;
    }
    _context->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);

    if (_defaultColorBuffer) {
        // Storage "from the layer": the frame in points at the content scale.
        glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
        const long width = std::lround(static_cast<double>(frame().width) * contentScaleFactor());
        const long height = std::lround(static_cast<double>(frame().height) * contentScaleFactor());
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
        bool stored = width > 0 && height > 0 && width <= maxSize && height <= maxSize;
        if (stored) {
            glRenderbufferStorage(GL_RENDERBUFFER, _pixelformat, static_cast<GLsizei>(width),
                                  static_cast<GLsizei>(height));
            GLint gotWidth = 0, gotHeight = 0;
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &gotWidth);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &gotHeight);
            stored = gotWidth == width && gotHeight == height;
        }
        if (!stored) {
            engine::printLog("failed to call context");
            return;
        }
    }
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);

    if (_defaultDepthBuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, _defaultDepthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, _depthFormat, _backingWidth, _backingHeight);
    }

    if (_multisampling) {
        glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
        if (_msaaColorBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, _msaaColorBuffer);
            _context->renderbufferStorageMultisample(GL_RENDERBUFFER, _requestedSamples, _pixelformat,
                                                     _backingWidth, _backingHeight);
        }
        if (_msaaDepthBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, _msaaDepthBuffer);
            _context->renderbufferStorageMultisample(GL_RENDERBUFFER, _requestedSamples, _depthFormat,
                                                     _backingWidth, _backingHeight);
        }
    } else {
        glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    }

    checkGLError("-[EngineGLView layoutSubviews]", 230);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        engine::printLog("Failed to make complete framebuffer object 0x%X", status);
    _isReady = true;
}

bool EngineGLView::presentRenderbuffer() {
    if (!_context || !_context->isCurrent()) return false;
    glFlush();
    if (_presentHook) _presentHook(*this);
    return true;
}

void EngineGLView::swapBuffers() {
    if (_multisampling && _context) {
        glBindFramebuffer(kReadFramebuffer, _msaaFramebuffer);
        glBindFramebuffer(kDrawFramebuffer, _defaultFramebuffer);
        _context->blitFramebuffer(0, 0, _backingWidth, _backingHeight, 0, 0, _backingWidth,
                                  _backingHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        checkGLError("-[EngineGLView swapBuffers]", 399);
    }

    if (_discardFramebufferSupported && _context) {
        if (_multisampling) {
            const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT};
            _context->discardFramebuffer(kReadFramebuffer, _depthFormat ? 2 : 1, attachments);
        } else if (_depthFormat) {
            const GLenum attachments[] = {GL_DEPTH_ATTACHMENT};
            _context->discardFramebuffer(GL_FRAMEBUFFER, 1, attachments);
        }
        checkGLError("-[EngineGLView swapBuffers]", 425);
    }

    presentWithNativeViews();
    if (_multisampling && _context) glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
}

void EngineGLView::presentAgain() {
    if (!_context || !_context->isCurrent()) return;
    // The default framebuffer holds the game's last frame: the views'
    // pixels were given back after it was presented (a multisampled game's
    // frame keeps them, and they are drawn over again in place).
    presentWithNativeViews();
    if (_multisampling) glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
}

void EngineGLView::presentWithNativeViews() {
    composeNativeViews();
    if (_context) glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    // The system log ends the line itself: the message's own trailing newline
    // is left to it, so the line is not followed by an empty one.
    _presenting = true;
    if (!presentRenderbuffer())
        engine::printLog("engine: Failed to swap renderbuffer in %s", "-[EngineGLView swapBuffers]");
    _presenting = false;
    if (_nativePass) _nativePass->pixels += restoreUnderNativeViews();
}

std::vector<int> EngineGLView::nativeViewsPresented() const {
    std::vector<int> tags;
    if (_presentedComposed && _nativePass)
        for (const NativeViews::Compositor::Shown& picture : _nativePass->compositor.shown())
            tags.push_back(picture.tag);
    return tags;
}

namespace {

// Binds both framebuffers for a copy and puts the old ones back after it;
// the scissor box would cut the copy.
class CopyBindings {
public:
    CopyBindings(GLuint read, GLuint draw) {
        glGetIntegerv(kReadFramebufferBinding, &_read);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &_draw);
        _scissor = glIsEnabled(GL_SCISSOR_TEST);
        if (_scissor) glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(kReadFramebuffer, read);
        glBindFramebuffer(kDrawFramebuffer, draw);
    }
    ~CopyBindings() {
        glBindFramebuffer(kReadFramebuffer, static_cast<GLuint>(_read));
        glBindFramebuffer(kDrawFramebuffer, static_cast<GLuint>(_draw));
        if (_scissor) glEnable(GL_SCISSOR_TEST);
    }
    CopyBindings(const CopyBindings&) = delete;
    CopyBindings& operator=(const CopyBindings&) = delete;

private:
    GLint _read = 0, _draw = 0;
    GLboolean _scissor = GL_FALSE;
};

}  // namespace

void EngineGLView::composeNativeViews() {
    _presentedComposed = false;
    if (!_context || !_context->isCurrent() || !_defaultColorBuffer || _backingWidth <= 0 ||
        _backingHeight <= 0)
        return;
    // Nothing to draw costs nothing: the pass runs once more after the last
    // view to let go of its pictures.
    const bool visible = NativeViews::anyVisible(*this);
    if (!visible && !(_nativePass && _nativePass->compositor.holdsTextures())) return;
    if (!_nativePass) {
        _nativePass = std::make_unique<NativeViewPass>();
        _nativePass->compositor.setStorage(_storage.get());
    }
    NativeViewPass& pass = *_nativePass;
    pass.underHeld = false;
    pass.presentedFromSurface = false;
    pass.pixels = 0;
    pass.box = pass.compositor.prepare(*this, _backingWidth, _backingHeight, contentScaleFactor(), _pixelformat);
    if (pass.box.isEmpty()) {
        pass.surfaceHolds = false;
        if (!visible) releaseNativeViewPass(false);
        return;
    }
    if (_multisampling) {
        // A multisampled game draws elsewhere and its frame is resolved into
        // the default framebuffer whole each time: nothing to give back there.
        pass.surfaceHolds = false;
        pass.pixels += renderNativeViews(_defaultFramebuffer);
    } else if (!presentThroughSurface()) {
        pass.surfaceHolds = false;
        pass.pixels += saveUnderNativeViews();
        pass.pixels += renderNativeViews(_defaultFramebuffer);
    }
    checkGLError("-[EngineGLView composeNativeViews]", __LINE__);
    _presentedComposed = true;
}

// Presents the views on their own surface when that copies fewer pixels
// than drawing them on the game's frame (see NativeViewPass); false when it
// does not, or cannot be done.
bool EngineGLView::presentThroughSurface() {
    NativeViewPass& pass = *_nativePass;
    if (!_context->blitFramebuffer) return false;
    using Box = NativeViews::Compositor::Box;
    const std::vector<NativeViews::Compositor::Shown> shown = pass.compositor.shown();
    auto area = [](const Box& box) { return int64_t(box.width) * box.height; };
    std::vector<Box> covered;
    int64_t pictures = 0, translucent = 0;
    for (const auto& picture : shown) {
        pictures += area(picture.box);
        if (picture.opaque)
            covered.push_back(picture.box);
        else
            translucent += area(picture.box);
    }
    const std::vector<Box> game = NativeViews::uncovered(covered, _backingWidth, _backingHeight);
    int64_t gameArea = 0;
    for (const Box& box : game) gameArea += area(box);
    // Pictures whose pixels changed at this presentation or the one before
    // (a movie's, new at every other presentation) are counted as drawn
    // again at each: on the views' own frame they are, over the game's
    // pixels around them, so a movie over a third of the screen costs less
    // on the game's frame. A picture that stays the same costs nothing there.
    std::vector<int> changed;
    const bool changedNow = !NativeViews::Compositor::changedPictures(pass.lastShown, shown, &changed) ||
                            !changed.empty();
    const bool changing = changedNow || pass.changedBefore;
    pass.lastShown = shown;
    pass.changedBefore = changedNow;
    if (gameArea + translucent + (changing ? pictures : 0) >= 2 * area(pass.box) + pictures || !prepareSurface())
        return false;
    {
        CopyBindings bindings(_defaultFramebuffer, pass.surfaceFramebuffer);
        for (const Box& box : game)
            _context->blitFramebuffer(box.x, box.y, box.x + box.width, box.y + box.height, box.x, box.y,
                                      box.x + box.width, box.y + box.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    pass.pixels += gameArea;
    // Translucent pictures lie over game pixels just copied in: they are
    // drawn again, and so is every picture, in order. Opaque ones that stay
    // in place are drawn again only when what they show changed (text typed
    // into a box redraws the box, not the keyboard).
    if (!pass.surfaceHolds || translucent > 0)
        pass.pixels += renderNativeViews(pass.surfaceFramebuffer);
    else if (NativeViews::Compositor::changedPictures(pass.surfaceShown, shown, &changed))
        pass.pixels += changed.empty() ? 0 : renderNativeViews(pass.surfaceFramebuffer, &changed, &pass.surfaceShown);
    else
        pass.pixels += renderNativeViews(pass.surfaceFramebuffer);
    pass.surfaceShown = shown;
    pass.surfaceHolds = true;
    pass.presentedFromSurface = true;
    return true;
}

// The views' own surface at the frame's size and format; false when it
// cannot be made.
bool EngineGLView::prepareSurface() {
    NativeViewPass& pass = *_nativePass;
    if (pass.surfaceColorBuffer && pass.surfaceWidth == _backingWidth && pass.surfaceHeight == _backingHeight)
        return true;
    if (!pass.surfaceFramebuffer) glGenFramebuffers(1, &pass.surfaceFramebuffer);
    releasePassRenderbuffer(pass.surfaceColorBuffer, pass.surfaceWidth, pass.surfaceHeight);
    pass.surfaceHolds = false;
    pass.surfaceColorBuffer = passRenderbuffer(_backingWidth, _backingHeight);
    GLenum status = 0;
    {
        CopyBindings bound(pass.surfaceFramebuffer, pass.surfaceFramebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pass.surfaceColorBuffer);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    const bool complete = status == GL_FRAMEBUFFER_COMPLETE;
    pass.surfaceWidth = complete ? _backingWidth : 0;
    pass.surfaceHeight = complete ? _backingHeight : 0;
    return complete;
}

// Draws the prepared pictures into the framebuffer, leaving the game's
// framebuffer bindings as they were.
int64_t EngineGLView::renderNativeViews(uint32_t framebuffer, const std::vector<int>* only,
                                        const std::vector<NativeViews::Compositor::Shown>* showing) {
    const GLenum target = _context->es3 ? kDrawFramebuffer : GL_FRAMEBUFFER;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);  // the draw binding in ES 3
    glBindFramebuffer(target, framebuffer);
    const int64_t pixels = _nativePass->compositor.render(_backingWidth, _backingHeight, only, showing);
    glBindFramebuffer(target, static_cast<GLuint>(previous));
    return pixels;
}

// Copies the game's pixels of the box the views are about to cover (ES 3;
// without the copy call, the views stay in the game's back buffer).
int64_t EngineGLView::saveUnderNativeViews() {
    NativeViewPass& pass = *_nativePass;
    if (!_context->blitFramebuffer) return 0;
    const NativeViews::Compositor::Box& box = pass.box;
    if (pass.underWidth != box.width || pass.underHeight != box.height) {
        if (!pass.underFramebuffer) glGenFramebuffers(1, &pass.underFramebuffer);
        GLint renderbuffer = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
        if (!pass.underColorBuffer) {
            // A first box: storage kept from earlier views, if of its size.
            pass.underColorBuffer = passRenderbuffer(box.width, box.height);
        } else {
            // The box changed: the storage follows it in place (a view that
            // moves or grows would otherwise leave one behind per size).
            glBindRenderbuffer(GL_RENDERBUFFER, pass.underColorBuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, _pixelformat, box.width, box.height);
        }
        {
            // The game's read and draw bindings may differ: both come back.
            CopyBindings bound(pass.underFramebuffer, pass.underFramebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      pass.underColorBuffer);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
        pass.underWidth = box.width;
        pass.underHeight = box.height;
    }
    CopyBindings bindings(_defaultFramebuffer, pass.underFramebuffer);
    _context->blitFramebuffer(box.x, box.y, box.x + box.width, box.y + box.height, 0, 0, box.width,
                              box.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    pass.underHeld = true;
    return int64_t(box.width) * box.height;
}

int64_t EngineGLView::restoreUnderNativeViews() {
    if (!_nativePass || !_nativePass->underHeld || !_context || !_context->isCurrent()) return 0;
    NativeViewPass& pass = *_nativePass;
    const NativeViews::Compositor::Box& box = pass.box;
    CopyBindings bindings(pass.underFramebuffer, _defaultFramebuffer);
    _context->blitFramebuffer(0, 0, box.width, box.height, box.x, box.y, box.x + box.width,
                              box.y + box.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    pass.underHeld = false;
    return int64_t(box.width) * box.height;
}

bool EngineGLView::readPresentedFrame(std::vector<uint8_t>& rgba, int& width, int& height) {
    width = height = 0;
    if (!_context || !_context->isCurrent() || !_defaultFramebuffer || _backingWidth <= 0 ||
        _backingHeight <= 0)
        return false;

    const bool es3 = _context->es3;
    const GLenum target = es3 ? kReadFramebuffer : GL_FRAMEBUFFER;
    GLint previousFramebuffer = 0, previousAlignment = 4, previousPackBuffer = 0;
    glGetIntegerv(es3 ? kReadFramebufferBinding : GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    if (es3) {
        glGetIntegerv(kPixelPackBufferBinding, &previousPackBuffer);
        if (previousPackBuffer) glBindBuffer(kPixelPackBuffer, 0);
    }
    // A frame presented from the views' own surface is read there. Past its
    // presentation, a frame the views were drawn on gave the game its pixels
    // back: they are drawn again (the same pictures) for the read.
    const bool fromSurface = _presentedComposed && _nativePass && _nativePass->presentedFromSurface &&
                             _nativePass->surfaceWidth == _backingWidth &&
                             _nativePass->surfaceHeight == _backingHeight;
    const bool redraw = !fromSurface && !_presenting && _presentedComposed && !_multisampling && _nativePass &&
                        !_nativePass->box.isEmpty() && _context->blitFramebuffer;
    if (redraw) {
        saveUnderNativeViews();
        renderNativeViews(_defaultFramebuffer);
    }
    glBindFramebuffer(target, fromSurface ? _nativePass->surfaceFramebuffer : _defaultFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    const size_t rowBytes = static_cast<size_t>(_backingWidth) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * static_cast<size_t>(_backingHeight));
    glReadPixels(0, 0, _backingWidth, _backingHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());

    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindFramebuffer(target, static_cast<GLuint>(previousFramebuffer));
    if (redraw) restoreUnderNativeViews();
    if (previousPackBuffer) glBindBuffer(kPixelPackBuffer, static_cast<GLuint>(previousPackBuffer));

    // GL's rows start at the bottom; the frame is handed out top row first.
    rgba.resize(bottomUp.size());
    for (int y = 0; y < _backingHeight; ++y)
        std::memcpy(rgba.data() + rowBytes * static_cast<size_t>(y),
                    bottomUp.data() + rowBytes * static_cast<size_t>(_backingHeight - 1 - y),
                    rowBytes);
    width = _backingWidth;
    height = _backingHeight;
    return true;
}

engine::TouchPoint EngineGLView::touchPoint(const UITouch& touch, int slot) const {
    uint8_t divisor = _divisorSource ? _divisorSource() : 1;
    if (divisor == 0) divisor = 1;
    const double scale = static_cast<double>(static_cast<float>(contentScaleFactor()));
    engine::TouchPoint point;
    point.x = static_cast<float>(static_cast<double>(touch.x) * scale / divisor);
    point.y = static_cast<float>(static_cast<double>(touch.y) * scale / divisor);
    point.index = slot;
    return point;
}

bool EngineGLView::gameHoldsTouch(uint64_t identity) const {
    for (int i = 0; i < 10; ++i)
        if ((_touchIds & (1u << i)) && _touches[i] == identity) return true;
    return false;
}

void EngineGLView::touchesBegan(const std::vector<UITouch>& allTouches) {
    const std::vector<UITouch> touches = _nativeTouches.route(
        *this, NativeViewContent::TouchPhase::Began, allTouches,
        [this](uint64_t identity) { return gameHoldsTouch(identity); });
    // Touches that all went to native views are not the game's to see.
    if (touches.empty() && !allTouches.empty()) return;
    if (_needToPreventTouch) {
        if (auto& finish = finishTextInputHook()) finish();
        return;
    }
    engine::TouchBatch batch;
    batch.phase = engine::TouchBatch::Began;
    const uint32_t idsBefore = _touchIds;
    for (const UITouch& touch : touches) {
        // A touch that is already down does not begin again.
        if (gameHoldsTouch(touch.identity)) continue;
        int slot = -1;
        for (int i = 0; i < 10; ++i) {
            if (!(_touchIds & (1u << i))) {
                slot = i;
                break;
            }
        }
        // All ten slots taken: the whole event is dropped, and the touches of
        // this event that took a slot give it back (the scripts never saw
        // them begin, so they must not see them move or end).
        if (slot < 0) {
            for (int i = 0; i < 10; ++i)
                if ((_touchIds & ~idsBefore) & (1u << i)) _touches[i] = 0;
            _touchIds = idsBefore;
            return;
        }
        _touchIds |= 1u << slot;
        _touches[slot] = touch.identity;
        batch.points.push_back(touchPoint(touch, slot));
    }
    if (!batch.points.empty() && _touchSink) _touchSink(batch);
}

void EngineGLView::touchesMoved(const std::vector<UITouch>& touches) {
    handleTouches(_nativeTouches.route(*this, NativeViewContent::TouchPhase::Moved, touches, nullptr),
                  engine::TouchBatch::Moved);
}

void EngineGLView::touchesEnded(const std::vector<UITouch>& touches) {
    handleTouches(_nativeTouches.route(*this, NativeViewContent::TouchPhase::Ended, touches, nullptr),
                  engine::TouchBatch::Ended);
}

void EngineGLView::touchesCancelled(const std::vector<UITouch>& touches) {
    handleTouches(_nativeTouches.route(*this, NativeViewContent::TouchPhase::Cancelled, touches, nullptr),
                  engine::TouchBatch::Cancelled);
}

void EngineGLView::handleTouches(const std::vector<UITouch>& touches, uint8_t phase) {
    engine::TouchBatch batch;
    batch.phase = phase;
    for (const UITouch& touch : touches) {
        for (int i = 0; i < 10; ++i) {
            if (!(_touchIds & (1u << i)) || _touches[i] != touch.identity) continue;
            if (phase == engine::TouchBatch::Ended || phase == engine::TouchBatch::Cancelled) {
                _touches[i] = 0;
                _touchIds &= ~(1u << i);
            }
            batch.points.push_back(touchPoint(touch, i));
        }
    }
    if (!batch.points.empty() && _touchSink) _touchSink(batch);
}
