// runWithLargeStack over EGL: the context is released here, made current on
// a thread with a 256 MiB stack (address space only; pages are taken as the
// driver touches them), released there and made current here again.
//
// The thread is made at the first call and kept, asleep, for the process's
// life. A thread per call cost each shader a new stack mapping, its page
// faults and, at the join, the unmapping of a stack too large for glibc's
// cache (a TLB shoot-down on these virtual machines); each new thread also
// grew a fresh malloc arena page by page while the driver compiled. On a
// busy machine that put the example's three programs tens of milliseconds
// behind the same calls made in place.
#include "platform/GLLargeStack.h"

#include <EGL/egl.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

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

void runHop(Hop& hop)
{
    if (eglMakeCurrent(hop.display, hop.draw, hop.read, hop.context)) {
        (*hop.work)();
        hop.ran = true;
        eglMakeCurrent(hop.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

// The large-stack thread: runs one hop at a time for whichever thread asks.
// Never destroyed, so that a call during the process's exit still finds its
// mutex.
class LargeStackThread {
public:
    // Null when the thread cannot be made.
    static LargeStackThread* instance()
    {
        static LargeStackThread* const thread = make();
        return thread;
    }

    // Runs the hop there and returns when it has run.
    void run(Hop& hop)
    {
        std::lock_guard<std::mutex> caller(_callers);
        std::unique_lock<std::mutex> lock(_mutex);
        _hop = &hop;
        _wake.notify_one();
        _done.wait(lock, [this] { return _hop == nullptr; });
    }

private:
    static LargeStackThread* make()
    {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return nullptr;
        auto* thread = new LargeStackThread;
        pthread_t id;
        const bool started = pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                             pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                             pthread_create(&id, &attributes, &LargeStackThread::loop, thread) == 0;
        pthread_attr_destroy(&attributes);
        if (!started) {
            delete thread;
            return nullptr;
        }
        pthread_setname_np(id, "GL large stack");
        return thread;
    }

    static void* loop(void* self)
    {
        auto* thread = static_cast<LargeStackThread*>(self);
        std::unique_lock<std::mutex> lock(thread->_mutex);
        for (;;) {
            thread->_wake.wait(lock, [thread] { return thread->_hop != nullptr; });
            runHop(*thread->_hop);
            thread->_hop = nullptr;
            thread->_done.notify_one();
        }
        return nullptr;
    }

    std::mutex _callers;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    Hop* _hop = nullptr;
};

}  // namespace

void runWithLargeStack(const std::function<void()>& work) {
    Hop hop{&work, eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
            eglGetCurrentContext()};
    if (hop.context == EGL_NO_CONTEXT || hop.display == EGL_NO_DISPLAY) {
        work();
        return;
    }
    LargeStackThread* thread = LargeStackThread::instance();
    bool moved = false;
    if (thread && eglMakeCurrent(hop.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        moved = true;
        thread->run(hop);
        eglMakeCurrent(hop.display, hop.draw, hop.read, hop.context);
    }
    // No thread (or the context would not move): the work runs here.
    if (!hop.ran) {
        if (moved) printLog("GL: the context did not move to the large-stack thread");
        work();
    }
}

}  // namespace gl
}  // namespace engine
