// GL storage for drawing the native views (NativeViewLayer.h): the
// textures that hold their pictures in the frame's format and the
// renderbuffers of the frames they are drawn on, kept for reuse and made
// ahead of need on a thread of its own.
//
// Why: on this platform a new texture or renderbuffer is memory the process
// touches for the first time (the driver clears it as it is made), and each
// fresh page costs a fault; under load a few megabytes of them take tens to
// hundreds of milliseconds. Made on the main thread as a view first shows,
// they stall the game's frame (the text-input box and its keyboard needed
// about 8 MB at their first opening). Storage that a view is known to need
// soon is therefore made ahead, in a context of its own that shares objects
// with the GL view's, on a worker thread; storage a view no longer uses is
// kept (up to a cap) for the next view of that size instead of being freed.
//
// Names handed out belong to the GL view's share group: the main thread
// binds and deletes them in the view's context. Every call but prepare
// needs that context current; all are main-thread calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class NativeViewStorage {
public:
    enum class Kind : uint8_t { Texture, Renderbuffer };
    struct Size {
        Kind kind = Kind::Texture;
        int width = 0;
        int height = 0;
        uint32_t format = 0; // sized internal format (GL_RGB565, GL_RGBA8)
        bool operator==(const Size& other) const
        {
            return kind == other.kind && width == other.width && height == other.height && format == other.format;
        }
        size_t bytes() const;
    };

    // Makes, on the calling thread, a context that shares objects with the
    // GL view's and makes it current; answers what releases it there, or
    // an empty function when no context could be made.
    using ContextMaker = std::function<std::function<void()>()>;

    // Kept storage beyond `capBytes` is deleted, oldest first.
    NativeViewStorage(ContextMaker makeContext, size_t capBytes);
    // Ends the worker. Kept names must have been deleted (shutdown) while
    // the view's context was current.
    ~NativeViewStorage();
    NativeViewStorage(const NativeViewStorage&) = delete;
    NativeViewStorage& operator=(const NativeViewStorage&) = delete;

    // A kept or made-ahead object of that size, or 0 (the caller makes its
    // own). Storage still being made is not waited for.
    uint32_t take(const Size& size);
    // Keeps an object the caller no longer uses for a later take.
    void give(const Size& size, uint32_t name);
    // Has the worker make objects of these sizes, one each, unless one is
    // kept or under way already.
    void prepare(const std::vector<Size>& sizes);
    // Memory for pixels on their way to a texture, of at least `bytes`,
    // written once by the worker so that its pages are the process's own:
    // made ahead by prepareStaging, handed out once by takeStaging (empty
    // when none is ready).
    void prepareStaging(size_t bytes);
    std::vector<uint8_t> takeStaging(size_t bytes);
    // Ends the worker (after its current piece of work) and deletes every
    // kept object; nothing is made ahead afterwards.
    void shutdown();

    // Objects made ahead by the worker so far, and kept now (read-outs for tests).
    uint64_t madeAhead() const;
    size_t keptCount() const;

private:
    struct Entry {
        Size size;
        uint32_t name = 0;
    };
    void startWorkerLocked();
    void serve();
    void trimLocked(std::vector<Entry>& drop);
    static void deleteNames(const std::vector<Entry>& entries);

    ContextMaker _makeContext;
    const size_t _capBytes;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Entry> _kept;      // oldest first
    std::vector<Size> _wanted;    // for the worker
    std::vector<Size> _making;    // by the worker now
    size_t _stagingWanted = 0;
    std::vector<uint8_t> _staging;
    bool _stop = false;
    uint64_t _madeAhead = 0;
    std::thread _worker;
};
