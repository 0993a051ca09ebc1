// runWithLargeStack over EGL: the context is released here, made current on
// a new thread with a 256 MiB stack (address space only; pages are taken as
// the driver touches them), released there and made current here again.
// Compiling a shader takes tens of microseconds more this way.
#include "platform/GLLargeStack.h"

#include <EGL/egl.h>
#include <pthread.h>

#include "base/Log.h"

namespace engine {
namespace gl {

namespace {

constexpr size_t kStackBytes = size_t(256) << 20;

struct Hop {
    const std::function<void()>* work;
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
    bool ran = false;
};

void* runHop(void* data) {
    auto* hop = static_cast<Hop*>(data);
    if (eglMakeCurrent(hop->display, hop->draw, hop->read, hop->context)) {
        (*hop->work)();
        hop->ran = true;
        eglMakeCurrent(hop->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    return nullptr;
}

}  // namespace

void runWithLargeStack(const std::function<void()>& work) {
    Hop hop{&work, eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
            eglGetCurrentContext()};
    if (hop.context == EGL_NO_CONTEXT || hop.display == EGL_NO_DISPLAY) {
        work();
        return;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
            eglMakeCurrent(hop.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
            started = pthread_create(&thread, &attributes, &runHop, &hop) == 0;
            if (started) pthread_join(thread, nullptr);
            eglMakeCurrent(hop.display, hop.draw, hop.read, hop.context);
        }
        pthread_attr_destroy(&attributes);
    }
    // No thread (or the context would not move): the work runs here.
    if (!hop.ran) {
        if (started) printLog("GL: the context did not move to the large-stack thread");
        work();
    }
}

}  // namespace gl
}  // namespace engine
