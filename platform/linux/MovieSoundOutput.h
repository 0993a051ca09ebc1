// The sound of a movie on the runtime's own audio device. The pipeline's
// audio sink is an appsink taking 16-bit PCM (mono or stereo; playbin
// converts and down-mixes), and a feeding thread queues it on one OpenAL
// streaming source in the audio engine's context, so whatever holds for the
// game's sounds holds for movies too: the wave-writer capture records them
// and the device's pause in the background silences them.
//
// The sound keeps step with the pipeline's clock, which the frames follow.
// The sink is not synced: it hands sound over as soon as it comes, so the
// source always has sound queued. Before a buffer is queued on the source,
// the time it would be heard (the clock's running time plus what is queued
// before it and the device's latency) is compared with its own running
// time: a buffer that would be heard more than 40 ms late is cut at its
// front (after an underrun or a stalled device), one that would be heard
// early waits. What was cut is counted, and said in a log line when the
// output goes: a machine too busy to feed the device leaves gaps in the
// sound, and nothing else tells why.
//
// Every buffer is taken out of the sink on the streaming thread as soon as
// it is in (the sink's new-sample callback), whatever the state, and at most
// kTakenLimit of them are held while the movie plays; the decoder is held
// back before the sink (a pad probe waiting for room), never inside it, and
// a sink that must preroll (a pause) gets its buffer at once: a sink whose render waits
// keeps the lock that every state change of the sink needs, and a pause or
// play would wait for a feeding thread that itself waits for the clock to
// run. Nothing is decoded further ahead than the source's eight buffers and
// the held ones. The feeding thread wakes to refill the source once several
// of its buffers have played out, or for a request, or, holding nothing, for
// the sink's next buffer: not for each buffer the sink gets. (An unsynced sink
// answers position queries with how far the decoder has got: the movie's
// position comes from its video sink, or from heardTime for a movie without
// pictures.)
//
// The object is made and destroyed on the main thread; setPlaying and flush
// may come from the thread that changes the pipeline's state, and only ask:
// the feeding thread changes the source. It only touches the source, the
// sink and its own queues, under one mutex. OpenAL names are used only while the context they were made in is
// still the current one (the audio engine may have ended first).
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;

class MovieSoundOutput {
public:
    static constexpr int kBufferCount = 8;
    static constexpr size_t kTakenLimit = 4;

    // Opens on the audio engine's device (starting the audio engine when it
    // has not started yet); null, with a log line, when no device, context
    // or source is usable: the movie then plays without sound.
    static std::unique_ptr<MovieSoundOutput> open();
    ~MovieSoundOutput();
    MovieSoundOutput(const MovieSoundOutput&) = delete;
    MovieSoundOutput& operator=(const MovieSoundOutput&) = delete;

    // The sink for playbin's "audio-sink" (this object keeps a reference).
    GstElement* element() const { return _sink; }
    // Starts feeding; the pipeline (held) gives the clock. False when no
    // thread could be made: the sink must not be used then (a sink nobody
    // empties would stall the whole movie).
    bool start(GstElement* pipeline);
    // Plays or pauses the source; while paused nothing is fed and the
    // queued sound waits where it is (the sink is still emptied).
    void setPlaying(bool playing);
    // Drops what is queued and what was taken before (a seek was made).
    void flush();

    // Read-outs for tests: the movie's time now being heard (seconds;
    // negative while nothing is queued), whether the source plays, and how
    // many buffers were queued so far.
    double heardTime() const;
    bool sourcePlaying() const;
    uint64_t buffersQueued() const;
    // Buffers taken from the sink and not yet queued on the source.
    size_t buffersTaken() const;

private:
    MovieSoundOutput() = default;

    enum class Outcome { Queued, Dropped, Early };
    struct Queued {
        ALuint buffer = 0;
        double streamStart = 0; // seconds of the movie
        double duration = 0;
    };

    struct Taken {
        GstSample* sample = nullptr;
        uint64_t flushSerial = 0;
    };

    void run();
    // Carries out on the source what setPlaying and flush asked for.
    void applyRequests();
    // Queues what was taken on the source while there is room and nothing
    // waits for its time; answers how long to wait before trying again.
    double feed();
    void dropTaken();
    // On the streaming thread, before a buffer reaches the sink: waits
    // while the held buffers are at their limit.
    void waitForRoom(GstPad* pad);
    // On the streaming thread, once a buffer is in the sink: takes it.
    void onSample();
    friend struct MovieSoundProbe;
    bool contextAlive() const;
    void reclaim();
    // Seconds of sound queued and not heard yet, the device's latency included.
    double pendingSeconds() const;
    double sourceOffset(double* latency) const;
    Outcome queue(GstSample* sample, double* waitSeconds);

    ALCcontext* _context = nullptr;
    ALuint _source = 0;
    ALuint _buffers[kBufferCount] = {};
    std::vector<ALuint> _free;
    std::deque<Queued> _queued;
    std::deque<Taken> _taken;
    void (*_getSourcedv)(ALuint, ALenum, ALdouble*) = nullptr;

    GstElement* _sink = nullptr;
    GstElement* _pipeline = nullptr;
    GstPad* _sinkPad = nullptr;
    unsigned long _probe = 0;

    std::thread _thread;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    // Signalled when taken buffers go (queued, dropped or flushed) or the
    // feeding ends.
    std::condition_variable _room;
    bool _quit = false;
    // The feeding thread waits holding nothing to queue: the next buffer
    // taken wakes it.
    bool _starved = false;
    bool _playing = false;
    bool _sourceStale = false;
    bool _flushSource = false;
    uint64_t _flushSerial = 0;
    uint64_t _buffersQueued = 0;
    // Seconds of sound cut because they came too late to be heard.
    double _secondsLeftOut = 0;
};
