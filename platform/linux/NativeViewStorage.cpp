// GL storage of the native views, kept and made ahead (see NativeViewStorage.h).
#include "platform/linux/NativeViewStorage.h"

#include <GLES3/gl3.h>
#include <pthread.h>

#include <algorithm>

namespace {

// Makes one object of the size in the current context and writes every
// pixel of it (through `framebuffer`), so that its memory is the process's
// own before it is handed out; 0 when it cannot be made.
GLuint makeCleared(const NativeViewStorage::Size& size, GLuint framebuffer)
{
    // Drains errors left by earlier GL calls, so that the glGetError check below answers only for
    // this object's calls.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (size.kind == NativeViewStorage::Kind::Texture) {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexStorage2D(GL_TEXTURE_2D, 1, size.format, size.width, size.height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    } else {
        glGenRenderbuffers(1, &name);
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        glRenderbufferStorage(GL_RENDERBUFFER, size.format, size.width, size.height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name);
    }
    // The object is cleared only when it is complete as the framebuffer's only color attachment;
    // otherwise nothing is drawn and the name is deleted below.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Detaches the color attachment, texture or renderbuffer alike, so the shared framebuffer
    // holds no reference to the name once it is handed out.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // A GL error from any step, such as storage allocation failing for a large size, deletes the
    // name and answers 0, so a failed object is never kept.
    if (!complete || glGetError() != GL_NO_ERROR) {
        if (size.kind == NativeViewStorage::Kind::Texture)
            glDeleteTextures(1, &name);
        else
            glDeleteRenderbuffers(1, &name);
        return 0;
    }
    return name;
}

} // namespace

size_t NativeViewStorage::Size::bytes() const
{
    // Four bytes a pixel, except GL_RGB565 at two: 1920x1080 RGB565 is 1920*1080*2 = 4,147,200
    // bytes. The casts multiply in size_t, not int.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (format == GL_RGB565 ? 2 : 4);
}

NativeViewStorage::NativeViewStorage(ContextMaker makeContext, size_t capBytes)
    : _makeContext(std::move(makeContext)), _capBytes(capBytes)
{
}

// The worker is joined but kept names are not deleted here; that needs the view's context, which
// shutdown expects to be current.
NativeViewStorage::~NativeViewStorage()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    if (_worker.joinable())
        _worker.join();
}

void NativeViewStorage::deleteNames(const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        if (e.size.kind == Kind::Texture)
            glDeleteTextures(1, &e.name);
        else
            glDeleteRenderbuffers(1, &e.name);
    }
}

uint32_t NativeViewStorage::take(const Size& size)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The most recently kept of that size: its memory is the likeliest to
    // be in the caches.
    for (auto it = _kept.rbegin(); it != _kept.rend(); ++it) {
        // Only an exact match of kind, width, height and format is handed out; a larger object is
        // never used for a smaller size.
        if (it->size == size) {
            const uint32_t name = it->name;
            // The base of the next reverse iterator is the forward iterator to the same element,
            // so this erases the entry just matched.
            _kept.erase(std::next(it).base());
            return name;
        }
    }
    return 0;
}

void NativeViewStorage::trimLocked(std::vector<Entry>& drop)
{
    // The total is recounted on each call rather than tracked. With a cap of 8 MB and 4, 4 and 4
    // MB kept, the oldest 4 MB is dropped and 8 MB stays, since the loop runs only while strictly
    // over the cap.
    size_t bytes = 0;
    for (const Entry& e : _kept)
        bytes += e.size.bytes();
    while (bytes > _capBytes && !_kept.empty()) {
        bytes -= _kept.front().size.bytes();
        drop.push_back(_kept.front());
        _kept.pop_front();
    }
}

// A zero name is ignored. The names dropped by the trim are deleted after the lock is released, in
// the caller's context.
void NativeViewStorage::give(const Size& size, uint32_t name)
{
    if (!name)
        return;
    std::vector<Entry> drop;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _kept.push_back(Entry{size, name});
        trimLocked(drop);
    }
    deleteNames(drop);
}

void NativeViewStorage::startWorkerLocked()
{
    if (!_worker.joinable())
        _worker = std::thread([this] {
            pthread_setname_np(pthread_self(), "view storage");
            serve();
        });
}

void NativeViewStorage::prepare(const std::vector<Size>& sizes)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Nothing is queued after shutdown, or when no context maker was given, since the worker
        // could not make anything.
        if (_stop || !_makeContext)
            return;
        for (const Size& size : sizes) {
            // Sizes with no area are skipped.
            if (size.width <= 0 || size.height <= 0)
                continue;
            // Deduplicated against kept objects, the queue and the batch the worker is making now,
            // so repeated prepare calls for one size make at most one object.
            const bool kept = std::any_of(_kept.begin(), _kept.end(), [&](const Entry& e) { return e.size == size; });
            const bool wanted = std::find(_wanted.begin(), _wanted.end(), size) != _wanted.end() ||
                                std::find(_making.begin(), _making.end(), size) != _making.end();
            if (!kept && !wanted)
                _wanted.push_back(size);
        }
        // Checks the whole queue, not just this call's sizes, so entries left from an earlier call
        // still start the worker and wake it.
        if (_wanted.empty())
            return;
        startWorkerLocked();
    }
    _wake.notify_all();
}

void NativeViewStorage::prepareStaging(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A staging buffer already ready or asked for that is at least as large makes this call a
        // no-op.
        if (_stop || _staging.size() >= bytes || _stagingWanted >= bytes)
            return;
        _stagingWanted = bytes;
        startWorkerLocked();
    }
    _wake.notify_all();
}

std::vector<uint8_t> NativeViewStorage::takeStaging(size_t bytes)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<uint8_t> staging;
    // A buffer smaller than asked is left in place and an empty vector answered; a large enough
    // one is handed out once, leaving none until prepareStaging is called again.
    if (_staging.size() >= bytes)
        staging.swap(_staging);
    return staging;
}

void NativeViewStorage::serve()
{
    std::function<void()> releaseContext;
    bool contextTried = false;
    GLuint framebuffer = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // Staging is served before sizes when both are waiting.
        _wake.wait(lock, [this] { return _stop || !_wanted.empty() || _stagingWanted > 0; });
        if (_stop)
            break;
        if (const size_t bytes = _stagingWanted) {
            _stagingWanted = 0;
            // The buffer is allocated and zero-filled without the lock, since touching fresh pages
            // is the slow part the worker exists for.
            lock.unlock();
            std::vector<uint8_t> staging(bytes); // every byte written
            lock.lock();
            // Kept only when larger than the buffer already waiting.
            if (_staging.size() < staging.size())
                _staging = std::move(staging);
            continue;
        }
        // _making is empty here because it is cleared at the end of each batch, so the swap moves
        // the queue into it and empties _wanted. The copy lets _making stay visible to prepare
        // while the lock is released.
        _making.swap(_wanted);
        const std::vector<Size> work = _making;
        lock.unlock();
        // The context is made once, lazily, on this thread. If it cannot be made, contextTried
        // stays true and every later batch is dropped without being made.
        if (!contextTried) {
            contextTried = true;
            releaseContext = _makeContext();
            if (releaseContext)
                glGenFramebuffers(1, &framebuffer);
        }
        std::vector<Entry> made;
        if (releaseContext) {
            for (const Size& size : work)
                if (GLuint name = makeCleared(size, framebuffer))
                    made.push_back(Entry{size, name});
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // Complete before another context uses them.
            glFinish();
        }
        std::vector<Entry> drop;
        lock.lock();
        for (const Entry& e : made)
            _kept.push_back(e);
        // Counts only objects that were made; failures and batches with no context add nothing.
        _madeAhead += made.size();
        _making.clear();
        trimLocked(drop);
        if (!drop.empty()) {
            // The GL deletes run without the lock, in the worker's context, which shares names
            // with the view's.
            lock.unlock();
            deleteNames(drop);
            lock.lock();
        }
    }
    lock.unlock();
    // The framebuffer and the context belong to this thread's context, so they are released here
    // before the thread ends.
    if (releaseContext) {
        if (framebuffer)
            glDeleteFramebuffers(1, &framebuffer);
        releaseContext();
    }
}

void NativeViewStorage::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    // The worker is joined first so it can no longer add to _kept; the names are then deleted in
    // the caller's context.
    if (_worker.joinable())
        _worker.join();
    std::vector<Entry> all;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        all.assign(_kept.begin(), _kept.end());
        _kept.clear();
        _wanted.clear();
    }
    deleteNames(all);
}

uint64_t NativeViewStorage::madeAhead() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _madeAhead;
}

size_t NativeViewStorage::keptCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _kept.size();
}
