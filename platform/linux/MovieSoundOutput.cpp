// A movie's sound on the runtime's OpenAL device (see MovieSoundOutput.h).
#include "platform/linux/MovieSoundOutput.h"

#include "audio/AudioEngine.h"
#include "base/Log.h"

#include <pthread.h>
#include <AL/alext.h>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// How far the sound may drift from the clock before it is corrected.
constexpr double kTolerance = 0.04;
// The source is refilled once this many of its buffers have played out, so
// the feeding thread wakes once for several buffers (each wake-up is dear)
// while the others still hold about 100 ms of sound against a late wake.
constexpr size_t kRefillBatch = 3;
// Added to the wait for those buffers to play out: the device mixes in
// periods, and a buffer counts as played only once the period past its end
// is mixed.
constexpr double kRefillSlack = 0.005;
// Shortest and longest wait of the feeding thread (seconds); requests,
// the sink's next buffer when none is held and the end cut any wait short.
constexpr double kFeedRecheck = 0.005;
constexpr double kFeedRecheckMost = 1.0;
// How often a decoder held back before the sink looks whether its pad is
// flushing (a seek, or the pipeline stopping, waits for it to let go).
constexpr auto kProbeRecheck = std::chrono::milliseconds(20);

const char* nativeS16() { return G_BYTE_ORDER == G_LITTLE_ENDIAN ? "S16LE" : "S16BE"; }

std::chrono::microseconds toWait(double seconds)
{
    return std::chrono::microseconds(static_cast<int64_t>(std::clamp(seconds, kFeedRecheck, kFeedRecheckMost) * 1e6));
}

} // namespace

std::unique_ptr<MovieSoundOutput> MovieSoundOutput::open()
{
    // The game's own device: the audio engine opens it on first use.
    if (!engine::AudioEngine::lazyInit()) {
        engine::printLog("VideoPlayer: no audio device; movies play without sound");
        return nullptr;
    }
    ALCcontext* context = alcGetCurrentContext();
    if (!context) {
        engine::printLog("VideoPlayer: the audio device has no current context; the movie plays without sound");
        return nullptr;
    }
    std::unique_ptr<MovieSoundOutput> output(new MovieSoundOutput());
    output->_context = context;
    alGetError();
    alGenSources(1, &output->_source);
    if (alGetError() != AL_NO_ERROR) {
        engine::printLog("VideoPlayer: no OpenAL source for the movie's sound; it plays without sound");
        output->_context = nullptr;
        return nullptr;
    }
    alGenBuffers(kBufferCount, output->_buffers);
    if (alGetError() != AL_NO_ERROR) {
        engine::printLog("VideoPlayer: no OpenAL buffers for the movie's sound; it plays without sound");
        alDeleteSources(1, &output->_source);
        output->_context = nullptr;
        return nullptr;
    }
    output->_free.assign(output->_buffers, output->_buffers + kBufferCount);
    // Not placed in space: the movie's own mix, at its own level.
    alSourcei(output->_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(output->_source, AL_POSITION, 0, 0, 0);
    alSourcef(output->_source, AL_ROLLOFF_FACTOR, 0);
    alSourcef(output->_source, AL_GAIN, 1.0f);
    if (alIsExtensionPresent("AL_SOFT_source_latency"))
        output->_getSourcedv =
            reinterpret_cast<void (*)(ALuint, ALenum, ALdouble*)>(alGetProcAddress("alGetSourcedvSOFT"));

    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink) {
        engine::printLog("VideoPlayer: the GStreamer element appsink is missing; the movie plays without sound");
        return nullptr;
    }
    // Caps from text: the host loads GStreamer on first use and can forward
    // no variadic call to it.
    const std::string capsText = std::string("audio/x-raw, format=(string)") + nativeS16() +
                                 ", layout=(string)interleaved, channels=(int)[1, 2], rate=(int)[1, 384000]";
    GstCaps* caps = gst_caps_from_string(capsText.c_str());
    // Not synced: the sink hands sound over as soon as there is room in
    // the source's queue, so the source has it before it is due (a synced
    // sink would hand it over just when due, too late to be heard in time,
    // and playbin resets the timestamp offset that could move it earlier).
    // Its own queue is a margin only: each buffer is taken out on the
    // streaming thread as soon as it is in (onSample), and the decoder is
    // held back before the sink.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 4u, "drop", FALSE, "enable-last-sample", FALSE,
                 "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    output->_sink = GST_ELEMENT(gst_object_ref_sink(sink));
    return output;
}

MovieSoundOutput::~MovieSoundOutput()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _wake.notify_all();
    _room.notify_all();
    if (_sink) {
        GstAppSinkCallbacks none = {};
        gst_app_sink_set_callbacks(GST_APP_SINK(_sink), &none, nullptr, nullptr);
    }
    if (_thread.joinable())
        _thread.join();
    // The one sign a player has of a machine too busy to feed the device in
    // time: the movie's sound has gaps, though its pictures kept step. (A
    // resume or a seek may cut a few hundredths of a second, unheard.)
    if (_secondsLeftOut >= 0.1)
        engine::printLog("VideoPlayer: %.2f s of the movie's sound came too late to be heard and was left out",
                         _secondsLeftOut);
    if (_sinkPad) {
        gst_pad_remove_probe(_sinkPad, _probe);
        gst_object_unref(_sinkPad);
    }
    dropTaken();
    if (contextAlive()) {
        alSourceStop(_source);
        alSourcei(_source, AL_BUFFER, 0);
        alDeleteSources(1, &_source);
        alDeleteBuffers(kBufferCount, _buffers);
    }
    if (_sink)
        gst_object_unref(_sink);
    if (_pipeline)
        gst_object_unref(_pipeline);
}

// A context destroyed and another made at the same address cannot be told
// apart; the audio engine ends only with the application, after which no
// movie plays.
bool MovieSoundOutput::contextAlive() const { return _context && alcGetCurrentContext() == _context; }

void MovieSoundOutput::waitForRoom(GstPad* pad)
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_quit && _taken.size() >= kTakenLimit) {
        GST_OBJECT_LOCK(pad);
        const bool flushing = GST_PAD_IS_FLUSHING(pad);
        GST_OBJECT_UNLOCK(pad);
        if (flushing)
            break; // the sink refuses the buffer itself
        // A sink on its way to a pause (or paused after a seek) waits for a
        // buffer to preroll with, and the pause completes only once it has
        // one: let it through. The sink holds it, and the next buffer waits
        // inside the sink until the movie plays again.
        GST_OBJECT_LOCK(_sink);
        const bool prerolling = GST_STATE_TARGET(_sink) != GST_STATE_PLAYING;
        GST_OBJECT_UNLOCK(_sink);
        if (prerolling)
            break;
        _room.wait_for(lock, kProbeRecheck);
    }
}

void MovieSoundOutput::onSample()
{
    // The buffer was just put in: this takes it without waiting.
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(_sink));
    if (!sample)
        return; // flushing
    std::lock_guard<std::mutex> lock(_mutex);
    if (_quit) {
        gst_sample_unref(sample);
        return;
    }
    _taken.push_back({sample, _flushSerial});
    if (_starved) {
        _starved = false;
        _wake.notify_all();
    }
}

struct MovieSoundProbe {
    static GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo*, gpointer self)
    {
        static_cast<MovieSoundOutput*>(self)->waitForRoom(pad);
        return GST_PAD_PROBE_OK;
    }
    static GstFlowReturn onSample(GstAppSink*, gpointer self)
    {
        static_cast<MovieSoundOutput*>(self)->onSample();
        return GST_FLOW_OK;
    }
};

bool MovieSoundOutput::start(GstElement* pipeline)
{
    if (_thread.joinable() || !pipeline)
        return _thread.joinable();
    _pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    _sinkPad = gst_element_get_static_pad(_sink, "sink");
    if (_sinkPad)
        _probe = gst_pad_add_probe(_sinkPad, GST_PAD_PROBE_TYPE_BUFFER, &MovieSoundProbe::onBuffer, this, nullptr);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &MovieSoundProbe::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(_sink), &callbacks, this, nullptr);
    try {
        _thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "movie sound");
            run();
        });
    } catch (const std::system_error& e) {
        engine::printLog("VideoPlayer: no thread for the movie's sound (%s); it plays without sound", e.what());
        return false;
    }
    return true;
}

// Both come from the thread that changes the pipeline's state; they only
// record the request. The source itself is changed by the feeding thread
// (applyRequests), so OpenAL is used on two threads alone: the feeding
// thread and the main thread.
void MovieSoundOutput::setPlaying(bool playing)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _playing = playing;
    _sourceStale = true;
    _wake.notify_all();
    _room.notify_all(); // a pause lets the sink's preroll buffer through
}

void MovieSoundOutput::flush()
{
    std::lock_guard<std::mutex> lock(_mutex);
    ++_flushSerial;
    _flushSource = true;
    dropTaken();
    _wake.notify_all();
    _room.notify_all();
}

void MovieSoundOutput::applyRequests()
{
    if (!contextAlive())
        return;
    if (_flushSource) {
        _flushSource = false;
        alSourceStop(_source);
        alSourcei(_source, AL_BUFFER, 0);
        for (const Queued& q : _queued)
            _free.push_back(q.buffer);
        _queued.clear();
    }
    if (_sourceStale) {
        _sourceStale = false;
        reclaim();
        ALint state = AL_INITIAL;
        alGetSourcei(_source, AL_SOURCE_STATE, &state);
        if (_playing && !_queued.empty() && state != AL_PLAYING)
            alSourcePlay(_source);
        else if (!_playing && state == AL_PLAYING)
            alSourcePause(_source);
    }
}

void MovieSoundOutput::dropTaken()
{
    for (const Taken& t : _taken)
        gst_sample_unref(t.sample);
    _taken.clear();
}


double MovieSoundOutput::heardTime() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queued.empty() || !contextAlive())
        return -1;
    double offset = sourceOffset(nullptr);
    for (const Queued& q : _queued) {
        if (offset < q.duration)
            return q.streamStart + offset;
        offset -= q.duration;
    }
    return _queued.back().streamStart + _queued.back().duration;
}

bool MovieSoundOutput::sourcePlaying() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!contextAlive())
        return false;
    ALint state = AL_INITIAL;
    alGetSourcei(_source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

uint64_t MovieSoundOutput::buffersQueued() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _buffersQueued;
}

size_t MovieSoundOutput::buffersTaken() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _taken.size();
}

double MovieSoundOutput::sourceOffset(double* latency) const
{
    if (latency)
        *latency = 0;
    if (_getSourcedv) {
        ALdouble values[2] = {0, 0};
        _getSourcedv(_source, AL_SEC_OFFSET_LATENCY_SOFT, values);
        if (latency)
            *latency = std::max(0.0, static_cast<double>(values[1]));
        return std::max(0.0, static_cast<double>(values[0]));
    }
    ALfloat offset = 0;
    alGetSourcef(_source, AL_SEC_OFFSET, &offset);
    return std::max(0.0f, offset);
}

double MovieSoundOutput::pendingSeconds() const
{
    double total = 0;
    for (const Queued& q : _queued)
        total += q.duration;
    double latency = 0;
    const double offset = _queued.empty() ? 0 : sourceOffset(&latency);
    return std::max(0.0, total - offset) + latency;
}

void MovieSoundOutput::reclaim()
{
    ALint processed = 0;
    alGetSourcei(_source, AL_BUFFERS_PROCESSED, &processed);
    processed = std::min<ALint>(processed, static_cast<ALint>(_queued.size()));
    if (processed <= 0)
        return;
    ALuint names[kBufferCount];
    alSourceUnqueueBuffers(_source, processed, names);
    if (alGetError() != AL_NO_ERROR)
        return;
    // Buffers leave the queue in the order they entered it.
    for (ALint i = 0; i < processed; ++i) {
        _free.push_back(_queued.front().buffer);
        _queued.pop_front();
    }
}

MovieSoundOutput::Outcome MovieSoundOutput::queue(GstSample* sample, double* waitSeconds)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstAudioInfo info;
    if (!buffer || !caps || !gst_audio_info_from_caps(&info, caps) || info.rate <= 0 ||
        (info.channels != 1 && info.channels != 2) || GST_AUDIO_INFO_WIDTH(&info) != 16)
        return Outcome::Dropped;
    const int bytesPerFrame = GST_AUDIO_INFO_BPF(&info);
    const double rate = info.rate;

    // Where the buffer stands on the movie's timeline and on the clock.
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    double streamStart = _queued.empty() ? 0 : _queued.back().streamStart + _queued.back().duration;
    GstClockTime runningTime = GST_CLOCK_TIME_NONE;
    if (segment && segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(stream))
            streamStart = static_cast<double>(stream) / GST_SECOND;
        runningTime = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    }

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return Outcome::Dropped;
    const size_t frames = map.size / static_cast<size_t>(bytesPerFrame);
    size_t skip = 0;
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    GstClock* clock = gst_element_get_clock(_pipeline);
    // Only a running pipeline's clock tells where the frames are.
    if (clock && GST_CLOCK_TIME_IS_VALID(runningTime) &&
        gst_element_get_state(_pipeline, &state, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
        state == GST_STATE_PLAYING) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(_pipeline);
        const double clockRunning = now >= base ? static_cast<double>(now - base) / GST_SECOND : 0.0;
        const double late = clockRunning + pendingSeconds() - static_cast<double>(runningTime) / GST_SECOND;
        if (late > kTolerance) {
            skip = static_cast<size_t>(std::min(static_cast<double>(frames), std::ceil(late * rate)));
        } else if (late < -kTolerance) {
            gst_object_unref(clock);
            gst_buffer_unmap(buffer, &map);
            *waitSeconds = -late - kTolerance / 2;
            return Outcome::Early;
        }
    }
    if (clock)
        gst_object_unref(clock);
    _secondsLeftOut += static_cast<double>(std::min(skip, frames)) / rate;
    if (skip >= frames) {
        gst_buffer_unmap(buffer, &map);
        return Outcome::Dropped;
    }
    const ALuint name = _free.back();
    const ALenum format = info.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    alGetError();
    alBufferData(name, format, map.data + skip * static_cast<size_t>(bytesPerFrame),
                 static_cast<ALsizei>((frames - skip) * static_cast<size_t>(bytesPerFrame)), info.rate);
    ALenum error = alGetError();
    if (error == AL_NO_ERROR) {
        alSourceQueueBuffers(_source, 1, &name);
        error = alGetError();
    }
    gst_buffer_unmap(buffer, &map);
    if (error != AL_NO_ERROR) {
        return Outcome::Dropped;
    }
    _free.pop_back();
    _queued.push_back({name, streamStart + static_cast<double>(skip) / rate, static_cast<double>(frames - skip) / rate});
    ++_buffersQueued;
    // A source that ran dry stopped; it starts again from what is queued now.
    ALint sourceState = AL_INITIAL;
    alGetSourcei(_source, AL_SOURCE_STATE, &sourceState);
    if (sourceState != AL_PLAYING)
        alSourcePlay(_source);
    return Outcome::Queued;
}

double MovieSoundOutput::feed()
{
    if (!_playing || !contextAlive())
        return kFeedRecheckMost;
    reclaim();
    bool took = false;
    double wait = -1;
    while (!_taken.empty() && !_free.empty()) {
        Taken& front = _taken.front();
        if (front.flushSerial == _flushSerial && queue(front.sample, &wait) == Outcome::Early)
            break;
        wait = -1;
        gst_sample_unref(front.sample);
        _taken.pop_front();
        took = true;
    }
    if (took)
        _room.notify_all();
    if (wait >= 0)
        return wait;
    // Nothing held: the sink's next buffer wakes the thread (run).
    if (_taken.empty())
        return kFeedRecheckMost;
    // The source is full: the next refill is due when kRefillBatch of its
    // buffers have played out, never sooner than kFeedRecheck (a device
    // that has stalled is not polled).
    double due = kRefillSlack - sourceOffset(nullptr);
    for (size_t i = 0; i < _queued.size() && i < kRefillBatch; ++i)
        due += _queued[i].duration;
    return std::max(due, kFeedRecheck);
}

// The feeding thread sleeps until a refill is due, a request comes, or,
// holding nothing to queue, until the sink's next buffer (onSample wakes
// it): about one wake-up for every kRefillBatch buffers queued. Every wait is
// on _wake, which setPlaying, flush and the end cut short.
void MovieSoundOutput::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_quit) {
        applyRequests();
        const double wait = feed();
        _starved = _playing && _taken.empty();
        _wake.wait_for(lock, toWait(wait));
        _starved = false;
    }
}
